// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace stglib::shared {
class CExtFibIdentity;
class IStgFile;
}  // namespace stglib::shared

// What the export of a legacy storage writes into the metadata of a new current-format storage,
// and the check of the result: the legacy format reaches the current format's metadata through
// these alone. Records point at blocks where they lie in the legacy file; nothing is copied.
// Digests are the legacy records' own bytes.
namespace stglib::tstg {

class CMeta;

// The blocks of one FIB, appended in order between BeginUpdate and FinishUpdate.
class ILegacyExportContent {
 public:
  virtual ~ILegacyExportContent() = default;
  virtual void BeginUpdate() = 0;
  virtual void AppendSparseBlock(std::uint64_t index, std::uint32_t length,
                                 const std::vector<std::uint8_t>& digest) = 0;
  virtual void AppendStoredBlock(std::uint64_t index, std::uint32_t length, const std::vector<std::uint8_t>& digest,
                                 std::uint64_t storageBlockId) = 0;
  virtual void FinishUpdate() = 0;
};

// The blocks of one patch, each set at its index in the patched file; the patch refuses a block
// that ends beyond the patched file.
class ILegacyExportPatch {
 public:
  virtual ~ILegacyExportPatch() = default;
  virtual void SetSparseBlock(std::uint64_t index, std::uint32_t length, const std::vector<std::uint8_t>& digest) = 0;
  virtual void SetStoredBlock(std::uint64_t index, std::uint32_t length, const std::vector<std::uint8_t>& digest,
                              std::uint64_t storageBlockId) = 0;
};

class ILegacyExportFolder {
 public:
  virtual ~ILegacyExportFolder() = default;
  virtual std::shared_ptr<ILegacyExportContent> CreateIntFib(const std::string& name) = 0;
  // The record takes the given state.
  virtual std::shared_ptr<ILegacyExportContent> CreateExtFib(const std::string& name,
                                                             const shared::CExtFibIdentity& identity,
                                                             std::int8_t state) = 0;
  // patchedSize: the size of the file the patch is made for.
  virtual std::shared_ptr<ILegacyExportPatch> CreatePatch(const std::string& name, std::uint64_t patchedSize) = 0;
};

// A block descriptor as the export compares it with a legacy record.
struct SLegacyExportBlock {
  std::vector<std::uint8_t> digest;
  std::uint64_t offset = 0;
};

class ILegacyExportTarget {
 public:
  virtual ~ILegacyExportTarget() = default;

  // Of the target's format.
  virtual std::uint64_t GetStdBlockSize() const = 0;
  virtual bool IsZeroBlock(std::uint64_t length, const std::vector<std::uint8_t>& digest) const = 0;

  // The folder chain under the root, created where missing.
  virtual std::shared_ptr<ILegacyExportFolder> CreateFolder(const std::vector<std::string>& path) = 0;

  // The de-duplication index: the block id stored for a digest, if any.
  virtual bool FindDedupBlock(const std::vector<std::uint8_t>& digest, std::uint64_t& blockId) = 0;
  virtual void AddDedupBlock(const std::vector<std::uint8_t>& digest, std::uint64_t blockId) = 0;
  virtual SLegacyExportBlock GetBlock(std::uint64_t blockId) = 0;
  // The id of a new descriptor of a legacy block at the offset.
  virtual std::uint64_t AppendBlock(bool dedup, std::uint32_t usage, std::uint64_t offset, std::uint32_t allocSize,
                                    const std::vector<std::uint8_t>& digest) = 0;
  // A block of a legacy patch, whose allocation size the descriptor leaves to the block itself.
  virtual std::uint64_t AppendPatchBlock(std::uint64_t offset, const std::vector<std::uint8_t>& digest) = 0;
  // A reusable descriptor, queued in the free blocks index.
  virtual void AppendFreeBlock(std::uint64_t offset, std::uint32_t allocSize) = 0;

  // Commits the metadata, logged with the reason.
  virtual void Flush(const std::string& reason) = 0;
  // The storage's end of file as the metadata records it.
  virtual void SetEof(std::uint64_t size) = 0;
};

// The target over the metadata of a new storage, which it keeps.
std::shared_ptr<ILegacyExportTarget> MakeLegacyExportTarget(std::shared_ptr<CMeta> meta);

// Opens the format page of the storage file and loads the metadata it points to, failing on any
// damage: "The format page of the storage is not initialized." for a page never written.
void LoadStgMetaOf(const std::shared_ptr<shared::IStgFile>& file);

}  // namespace stglib::tstg
