// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

namespace stglib::tstg {

class CMetaRoots;

// The storage end: the first byte behind everything the storage uses. Kept
// in the metadata roots, committed with every snapshot.
class IStgEof {
 public:
  virtual void Advance(std::uint64_t delta) = 0;
  // No check: a value below the current end moves it back.
  virtual void Set(std::uint64_t value) = 0;
  virtual std::uint64_t Get() = 0;
  virtual ~IStgEof() = default;
};

// Reads and writes the storage end field of the metadata roots; no lock of its own.
class CStgEofImpl final : public IStgEof {
 public:
  explicit CStgEofImpl(std::shared_ptr<CMetaRoots> roots) : m_roots(std::move(roots)) {}
  void Advance(std::uint64_t delta) override;
  void Set(std::uint64_t value) override;
  std::uint64_t Get() override;

 private:
  std::shared_ptr<CMetaRoots> m_roots;
};

}  // namespace stglib::tstg
