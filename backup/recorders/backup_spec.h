// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/kolvafs_link.h"
#include "backup/recorders/fib_recording_item.h"
#include "core/io/binary_stream.h"
#include "io/block/crypto_policy.h"

namespace io {
class IInOut;
class CRepositoryThrottlingCtx;
}  // namespace io
namespace restore {
class CRPSpec;
}
namespace stglib::cache {
class CStgsCache;
}

namespace backup {

class IBRecorder;

// What one backup run writes for one item and how: the target FIB, the earlier backups it may
// read, deduplication, encryption, compression and metadata flushing. Each kind makes the recorder
// that writes it. Held by shared pointers; after construction only the
// update-existing flag and the initial size change.
class IBackupSpec {
 public:
  enum EBackupType : std::uint32_t { ESynthetic = 0, ETraditional = 1 };

  virtual ~IBackupSpec() = default;

  virtual std::string GetItemName() const = 0;
  virtual std::string GetDescription() const = 0;
  virtual SFibRecordingItem MakeRecordingItem(std::uint64_t itemSize) const = 0;
  // Empty when the backup reads no earlier version.
  virtual std::shared_ptr<restore::CRPSpec> GetPrevRestorePointSpec() const = 0;
  virtual std::shared_ptr<restore::CRPSpec> GetNewRestorePointSpec() const = 0;
  // The main fields, one info line each.
  virtual void Dump() const = 0;
  // 0 when the specification sets none.
  virtual std::uint32_t GetMaxFreeBlocksCount() const = 0;
  virtual std::uint32_t GetBackupType() const = 0;
  virtual bool IsPrevRestorePointEmpty() const = 0;
  virtual void SetUpdateExistingItem(bool update) = 0;
  virtual bool IsUpdateExistingItem() const = 0;
  virtual void SetInitialSize(std::uint64_t size) = 0;
  virtual void Serialize(io::binary_stream_tt& stream) const = 0;
  virtual io::block::crypto_policy_t GetCryptoPolicy() const = 0;
  // The recorder that writes this specification, its storages opened through the cache; the
  // console, when given, must outlive it. A kind without a recorder of its own fails with
  // "Unsupported type of the backup specification.".
  virtual std::shared_ptr<IBRecorder> MakeRecorder(
      const std::shared_ptr<stglib::cache::CStgsCache>& cache, io::IInOut* console,
      const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling) const;
};

using backup_spec_ptr_t = std::shared_ptr<IBackupSpec>;

// The compression a link asks for. An external FIB is stored exactly as the replicated file holds
// it, whatever the link's own compression settings say.
io::block::compression_spec_t MakeLinkCompressionSpec(const stglib::CKolvafsLink& link);
// The storage and the link's folder, with a copy of the link's options.
stglib::CStgItemPath MakeLinkItemPath(const stglib::CKolvafsLink& link);

// Pieces of the specifications' binary forms: booleans are u32 0 or 1 (any non-zero reads as
// true), links are their text form as a u32 byte count and the bytes.
namespace spec_form {
void WriteFlag(io::binary_stream_tt& stream, bool flag);
bool ReadFlag(io::binary_stream_tt& stream);
void WriteLink(io::binary_stream_tt& stream, const stglib::CKolvafsLink& link);
stglib::CKolvafsLink ReadLink(io::binary_stream_tt& stream);
}  // namespace spec_form

}  // namespace backup
