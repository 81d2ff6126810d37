// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

namespace digest {
class digests_array_t;
class file_signature_t;
}  // namespace digest

namespace restore {

// Tells which blocks of a file differ between its signature in the backup and a signature the
// caller gives (the target's), so that a restore writes only those. Blocks that only one side
// has count as changed. Nothing changes after construction; digest reads take the arrays' own
// locks, so any thread may ask.
class CIncRestoreFilter {
 public:
  // Fails when the block sizes of the two signatures differ.
  CIncRestoreFilter(std::shared_ptr<digest::file_signature_t> backupSignature,
                    std::shared_ptr<digest::file_signature_t> specifiedSignature);
  CIncRestoreFilter(const CIncRestoreFilter&) = delete;
  CIncRestoreFilter& operator=(const CIncRestoreFilter&) = delete;

  bool IsBlockChanged(std::uint64_t blockIndex) const;
  std::uint64_t GetComparedBlocks() const { return m_comparedBlocks; }

 private:
  std::shared_ptr<digest::file_signature_t> m_backupSignature;
  std::shared_ptr<digest::file_signature_t> m_specifiedSignature;
  std::shared_ptr<digest::digests_array_t> m_backupDigests;
  std::shared_ptr<digest::digests_array_t> m_specifiedDigests;
  std::uint64_t m_comparedBlocks = 0;
};

}  // namespace restore
