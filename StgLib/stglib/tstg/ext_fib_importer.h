// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "core/io/binary_stream.h"
#include "io/block/content_buf.h"
#include "io/pool/pooled_buffer.h"

namespace alglib::calc {
class CDigestCalcImpl;
}
namespace digest {
class digests_array_t;
}
namespace progress {
class progress_base_t;
}
namespace stglib::shared {
class CExtFibIdentity;
class IExtFile;
}  // namespace stglib::shared

namespace stglib::tstg {

class CExtFibMeta;
class CStgInternal;

// Import modes of an external FIB.
inline constexpr std::uint32_t kExtFibImportSignedChanges = 0;
inline constexpr std::uint32_t kExtFibImportZeroFilled = 1;
inline constexpr std::uint32_t kExtFibImportIndex = 2;

// The mode's text; a value without one as decimal text.
std::string ExtFibImportModeToString(std::uint32_t mode);

// What to create or attach as an external FIB. Wire form: u32 import mode, the identity in its
// own form, u64 file size (the size of a replicated file to be created).
struct SExtFibAttachSpec {
  std::uint32_t importMode = kExtFibImportSignedChanges;
  std::shared_ptr<shared::CExtFibIdentity> identity;
  std::uint64_t fileSize = 0;

  void Serialize(io::binary_stream_tt& stream) const;
  // Replaces the identity with a new object.
  void Deserialize(io::binary_stream_tt& stream);
};

// Reads `size` bytes at `offset` of a replicated file into a new pooled buffer. A range that
// the file does not hold whole is refused before the read, naming the file, the offset and both
// counts; the file itself refuses a read that comes back short.
io::block::content_ref_t ReadExtFileBlock(shared::IExtFile& file, const std::string& fileName, std::uint64_t offset,
                                          std::uint64_t size);

// Keeps the block descriptors of an external FIB in step with its replicated file: from the
// file's bytes, from digests computed elsewhere, and to a file that grew or shrank. Block i of a
// range of length L covers [i x B, min((i + 1) x B, L)). An all-zero digest gives a sparse
// descriptor; any other a stored one whose storage block id is the block index (the data stays
// in the file). One thread at a time; a failure leaves the descriptors written before it.
class CExtFibImporter {
 public:
  CExtFibImporter(std::shared_ptr<CExtFibMeta> record, std::shared_ptr<CStgInternal> internals);
  ~CExtFibImporter();
  CExtFibImporter(const CExtFibImporter&) = delete;
  CExtFibImporter& operator=(const CExtFibImporter&) = delete;

  // Applies the digests of one part of the file; the part must start on a block and end on one
  // unless it reaches the FIB's end. Commits the metadata.
  void ImportPart(std::uint64_t offset, std::uint64_t size, const std::shared_ptr<digest::digests_array_t>& digests);
  // Ends a part-wise import: pending marks committed, update mark cleared.
  void Complete();
  // Reads and appends every block of the file from the FIB's current end.
  void IndexFile(const std::shared_ptr<shared::IExtFile>& file,
                 const std::shared_ptr<progress::progress_base_t>& progress);
  // Reads one block again; it must exist or directly follow the last one.
  void IndexBlock(const std::shared_ptr<shared::IExtFile>& file, std::uint64_t blockId);
  void Expand(const std::shared_ptr<shared::IExtFile>& file, bool castAsZero);
  void Shrink(const std::shared_ptr<shared::IExtFile>& file);
  void Sync(const std::shared_ptr<shared::IExtFile>& file, bool castAsZero);

 private:
  std::uint64_t BlockSize(std::uint64_t length, std::uint64_t blockId) const;
  void ReadDigest(shared::IExtFile& file, std::uint64_t blockId, std::uint64_t size, pool::pooled_buffer_t& digest);
  bool IsZeroDigest(std::uint64_t size, const void* digest, std::uint64_t length) const;
  void AppendByRule(std::uint64_t blockId, std::uint64_t size, const void* digest, std::uint64_t length);
  void ReplaceByRule(std::uint64_t blockId, std::uint64_t size, const void* digest, std::uint64_t length);

  std::shared_ptr<CExtFibMeta> m_record;
  std::shared_ptr<CStgInternal> m_internals;
  std::uint64_t m_blockSize;
  std::unique_ptr<alglib::calc::CDigestCalcImpl> m_calc;
};

void SyncExtFibWithFile(const std::shared_ptr<CExtFibMeta>& record, const std::shared_ptr<shared::IExtFile>& file,
                        const std::shared_ptr<CStgInternal>& internals, bool castAsZero);
// IndexBlock for each listed block, in list order.
void IndexExtFibBlocks(const std::list<std::uint64_t>& blockIds, const std::shared_ptr<CExtFibMeta>& record,
                       const std::shared_ptr<shared::IExtFile>& file, const std::shared_ptr<CStgInternal>& internals);
void IndexExtFibFile(const std::shared_ptr<CExtFibMeta>& record, const std::shared_ptr<shared::IExtFile>& file,
                     const std::shared_ptr<CStgInternal>& internals,
                     const std::shared_ptr<progress::progress_base_t>& progress);
// Descriptors for a FIB of `fibSize` bytes from the digest of every block (indexed by block
// number), from the FIB's current end on; then the update is finished.
void ImportExtFibDigests(const std::shared_ptr<CExtFibMeta>& record, std::uint64_t fibSize,
                         const std::shared_ptr<digest::digests_array_t>& digests,
                         const std::shared_ptr<CStgInternal>& internals);

}  // namespace stglib::tstg
