// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_disk.h"

#include <algorithm>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "disks/vhdx/vhdx_async_task.h"
#include "io/cnt/props_dictionary.h"
#include "logging/channels.h"
#include "logging/options/options.h"

namespace disklib::vhdx {
namespace {

// One synchronous call moves at most this much: the cursor counts in 32 bits.
constexpr std::uint64_t kMaxCall = 1u << 30;

std::string Narrow(const std::wstring& text) { return util::wstr_to_utf8_safe(text); }

std::string FileNameOf(const std::wstring& path) {
  std::wstring folder;
  std::wstring name;
  util::fs_split_last_w(path, folder, name);
  return Narrow(name);
}

// Compares by subtraction because offset + length could wrap around 64 bits and pass. With size
// 100 and offset 90, a length of 10 fits and 20 does not. The first test keeps size - offset from
// going below zero; an offset equal to the size passes only with length 0.
bool FitsIn(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

}  // namespace

// The mutex is recursive because a thread that holds it may call members that lock again, as
// DiskDataBlockCount does through LockedDiskSize.
CVhdxDisk::CVhdxDisk() : m_lock(std::make_shared<std::recursive_mutex>()) {}

// No exception may leave a destructor. When the flush or header store in DiskClose throws, its
// Release is not reached, so it is made up for here, after the log line, because Release clears
// the path that line prints.
CVhdxDisk::~CVhdxDisk() {
  try {
    DiskClose();
  } catch (const std::exception& e) {
    logging::channels::vhd().error_exc(util::str_format("Failed to close VHDX [%1].", Narrow(m_fullPath)), e);
    Release();
  }
}

// Tests the metadata flag rather than m_opened, so the cached getters depend on the metadata
// alone. The getter's name goes into the error text.
void CVhdxDisk::RequireMetadata(const char* getter) const {
  if (!m_metadataLoaded)
    throw exc::runtime_exc_t(std::string("VHDx:CVhdxDisk.") + getter + ": Metadata is not loaded");
}

std::uint64_t CVhdxDisk::DiskSize() {
  RequireMetadata("DiskSize");
  // Read from the metadata once and then kept, so whatever changes the property must call
  // ForgetSizes, as Resize does.
  if (!m_size) m_size = m_metadata->Uint64Property("VirtualDiskSize.VirtualDiskSize");
  return *m_size;
}

std::uint64_t CVhdxDisk::LockedDiskSize() {
  std::lock_guard<std::recursive_mutex> guard(*m_lock);
  return DiskSize();
}

std::uint32_t CVhdxDisk::DiskLogicalSectorSize() {
  RequireMetadata("DiskLogicalSectorSize");
  if (!m_logicalSectorSize) m_logicalSectorSize = m_metadata->Uint32Property("LogicalSectorSize.LogicalSectorSize");
  return *m_logicalSectorSize;
}

std::uint32_t CVhdxDisk::DiskPhysicalSectorSize() {
  RequireMetadata("DiskPhysicalSectorSize");
  if (!m_physicalSectorSize)
    m_physicalSectorSize = m_metadata->Uint32Property("PhysicalSectorSize.PhysicalSectorSize");
  return *m_physicalSectorSize;
}

std::uint32_t CVhdxDisk::DiskBlockSize() {
  RequireMetadata("DiskBlockSize");
  if (!m_blockSize) m_blockSize = m_metadata->Uint32Property("FileParameters.BlockSize");
  return *m_blockSize;
}

std::uint64_t CVhdxDisk::DiskChunkRatio() {
  RequireMetadata("DiskChunkRatio");
  if (!m_chunkRatio) {
    const std::uint64_t block = DiskBlockSize();
    if (block == 0) throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskChunkRatio: Block size is zero");
    // The product needs 64 bits: with 512-byte sectors it is already 2^32. Divided by a block of
    // 32 MiB (2^25) that gives a ratio of 128 payload blocks to one sector bitmap block.
    m_chunkRatio = std::uint64_t{0x800000} * DiskLogicalSectorSize() / block;
  }
  return *m_chunkRatio;
}

std::uint64_t CVhdxDisk::DiskDataBlockCount() {
  RequireMetadata("DiskDataBlockCount");
  if (!m_dataBlockCount) {
    const std::uint64_t size = LockedDiskSize();
    const std::uint64_t block = DiskBlockSize();
    if (block == 0) throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskDataBlockCount: Block size is zero");
    // Rounds up so that a partly used last block counts: 100 MiB in blocks of 32 MiB gives 3 + 1 =
    // 4. Testing the remainder avoids the overflow that adding block - 1 to the size could cause.
    m_dataBlockCount = size / block + (size % block != 0 ? 1 : 0);
  }
  return *m_dataBlockCount;
}

std::uint64_t CVhdxDisk::DiskBitmapBlockCount() {
  RequireMetadata("DiskBitmapBlockCount");
  if (!m_bitmapBlockCount) {
    const std::uint64_t blocks = DiskDataBlockCount();
    const std::uint64_t ratio = DiskChunkRatio();
    if (ratio == 0) throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskBitmapBlockCount: Chunk ratio is zero");
    // Rounded up as well: with a ratio of 128, 4 data blocks need 1 bitmap block and 129 need 2.
    m_bitmapBlockCount = blocks / ratio + (blocks % ratio != 0 ? 1 : 0);
  }
  return *m_bitmapBlockCount;
}

int CVhdxDisk::DiskType() {
  RequireMetadata("DiskType");
  if (!m_type) {
    // A parent decides first: an image with HasParent set is type 3 whatever LeaveBlocksAllocated
    // says. Only without a parent does that flag separate fixed (1) from dynamic (2).
    if (m_metadata->BooleanProperty("FileParameters.HasParent"))
      m_type = 3;
    else
      m_type = m_metadata->BooleanProperty("FileParameters.LeaveBlocksAllocated") ? 1 : 2;
  }
  return *m_type;
}

vhdx_guid_t CVhdxDisk::DiskPage83() {
  RequireMetadata("DiskPage83");
  if (!m_page83) m_page83 = m_metadata->GuidProperty("Page83.DataGuid");
  return *m_page83;
}

// Common lookup behind the IR getters. A closed disk and an absent region both throw, so callers
// get a non-null entry; the name serves only the error text.
region::region_entry_ptr_t CVhdxDisk::RegionEntry(const char* getter, const std::string& guid, const char* name) {
  if (!m_opened) throw exc::runtime_exc_t(std::string("VHDx:CVhdxDisk.") + getter + ": Disk is not opened");
  auto entry = m_regionTable->FindEntry(guid);
  if (!entry)
    throw exc::runtime_exc_t(std::string("VHDx:CVhdxDisk.") + getter + ": No " + name + " region in region table");
  return entry;
}

// A detached entry gives offset 0, and IRBatLength then gives 0 too, so the pair reads as an empty
// range. The metadata pair below follows the same rule.
std::uint64_t CVhdxDisk::IRBatOffset() {
  const auto entry = RegionEntry("IRBatOffset", guids::kBatRegion, "BAT");
  return entry->IsDetached() ? 0 : entry->GetFileOffset();
}
std::uint32_t CVhdxDisk::IRBatLength() {
  const auto entry = RegionEntry("IRBatLength", guids::kBatRegion, "BAT");
  return entry->IsDetached() ? 0 : entry->GetLength();
}
std::uint64_t CVhdxDisk::IRMetadataOffset() {
  const auto entry = RegionEntry("IRMetadataOffset", guids::kMetadataRegion, "metadata");
  return entry->IsDetached() ? 0 : entry->GetFileOffset();
}
std::uint32_t CVhdxDisk::IRMetadataLength() {
  const auto entry = RegionEntry("IRMetadataLength", guids::kMetadataRegion, "metadata");
  return entry->IsDetached() ? 0 : entry->GetLength();
}

std::string CVhdxDisk::GetName4Log() {
  if (!m_name4Log) m_name4Log = FileNameOf(m_fullPath);
  return *m_name4Log;
}

std::string CVhdxDisk::GetBaseName4Log() {
  // Plain pointers are enough for the walk, since each disk owns its parent through m_parent. A
  // disk without a parent gives its own name.
  const CVhdxDisk* disk = this;
  while (disk->m_parent) disk = disk->m_parent.get();
  return FileNameOf(disk->m_fullPath);
}

std::string CVhdxDisk::ToString() const { return Narrow(m_fullPath); }
std::string CVhdxDisk::GetPath4Log() { return Narrow(m_fullPath); }

// For log lines, which must not fail because the metadata is not loaded: the exception becomes a
// size of 0.
std::uint64_t CVhdxDisk::SafeGetDiskSize4Log() {
  try {
    return LockedDiskSize();
  } catch (const std::exception&) {
    return 0;
  }
}

void CVhdxDisk::DiskRead(std::uint64_t offset, void* buffer, std::uint32_t length) {
  std::lock_guard<std::recursive_mutex> guard(*m_lock);
  try {
    if (!m_opened) throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskRead: Disk is not opened");
    if (!FitsIn(offset, length, DiskSize()))
      throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskRead: Failed to read data (too much data requested)");
    data::SVhdxDataCursor cursor(DiskBlockSize(), offset, static_cast<std::uint8_t*>(buffer), length);
    m_reader->Read(cursor);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read data from VHDX [%1].", GetName4Log(), e);
  }
}

void CVhdxDisk::DiskWrite(std::uint64_t offset, const void* buffer, std::uint32_t length) {
  std::lock_guard<std::recursive_mutex> guard(*m_lock);
  try {
    if (!m_opened) throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskWrite: Disk is not opened.");
    // A disk without a writer is a read-only one, and is refused before the header or the file is
    // touched.
    if (!m_writer)
      throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskWrite: Failed to write into disk (disk opened in read-only mode).");
    // Bytes past the size would land in the tail of the last block, where
    // no read can reach them: a silent loss.
    if (!FitsIn(offset, length, DiskSize()))
      throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskWrite: Failed to write data (write beyond the end of the disk)");
    // The GUID marks a change of the image's contents, so the header carrying the new one is
    // stored before the first payload write. The flag lives in the header object and keeps later
    // writes from storing it again.
    if (!m_header->dataWriteGuidRenewed) {
      m_header->SetDataWriteGuid(vhdx_guid_t::Generate());
      m_header->dataWriteGuidRenewed = true;
      m_header->Store();
    }
    // Checked before the write, with the count of earlier ones: with a threshold of 1 GiB and
    // writes of 512 MiB, the third write flushes first. DiskFlush sets the count back to 0.
    if (m_writtenSinceFlush >= m_flushThreshold) DiskFlush();
    // Readers and writers share one cursor type with a non-const buffer pointer; the cast is only
    // there to fit it.
    data::SVhdxDataCursor cursor(DiskBlockSize(), offset,
                                 const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(buffer)), length);
    m_writer->Write(cursor);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write data into VHDX [%1].", GetName4Log(), e);
  }
  m_writtenSinceFlush += length;
}

// Unlike ReadAsync, this throws to its caller when the submission fails. The lock covers the
// submission only, so the buffer must stay valid until the task has completed.
void CVhdxDisk::DiskReadAsync(std::uint64_t offset, void* buffer, std::uint32_t length,
                              const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task) {
  // Held while the parts are submitted: the reader, the BAT and the bitmap
  // cache (whose hit counts a read changes) have no lock of their own.
  std::lock_guard<std::recursive_mutex> guard(*m_lock);
  try {
    if (!m_opened) throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskReadAsync: Disk is not opened");
    if (!FitsIn(offset, length, DiskSize()))
      throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskReadAsync: Failed to read data (too much data requested)");
    data::SVhdxDataCursor cursor(DiskBlockSize(), offset, static_cast<std::uint8_t*>(buffer), length);
    m_reader->ReadAsync(cursor, task);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read data from VHDX [%1].", GetName4Log(), e);
  }
}

// Takes no lock itself: DiskWrite and Resize call it with the lock held, and DiskClose goes
// through Flush, which takes it.
void CVhdxDisk::DiskFlush() {
  if (m_readOnly || !m_opened) return;
  try {
    // Bitmaps leave the cache first, then the pending structure changes are flushed, and the
    // file's flush comes last so that it covers both. The count is cleared only after all three,
    // so a failed flush does not pass for a completed one.
    m_bitmapCache->FlushCache();
    m_loggedPartition->Flush();
    m_file->Flush();
    m_writtenSinceFlush = 0;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to flush VHDX [%1].", GetName4Log(), e);
  }
}

void CVhdxDisk::Flush() {
  std::lock_guard<std::recursive_mutex> guard(*m_lock);
  DiskFlush();
}

void CVhdxDisk::DiskClose() {
  // A disk that is not opened may still hold parts of an open that failed midway, so it is
  // released too, without writing.
  if (!m_opened) {
    Release();
    return;
  }
  if (!m_readOnly) {
    Flush();
    // An empty log GUID says there is nothing to replay. It may be stored only after the flush has
    // put the structures in place; earlier, a crash would lose changes held only in the log.
    m_header->SetLogGuid(vhdx_guid_t());
    m_header->Store();
    m_file->Flush();
  }
  Release();
}

// Works on a disk in any state, as the resets accept empty pointers. The objects that use the file
// are dropped before it is closed, and the flags and cached values are cleared so that the next
// open starts afresh.
void CVhdxDisk::Release() {
  m_bitmapCache.reset();
  m_header.reset();
  m_regionTable.reset();
  m_metadata.reset();
  m_bat.reset();
  m_log.reset();
  m_identifier.reset();
  m_reader.reset();
  m_writer.reset();
  m_resizer.reset();
  m_fullPath.clear();
  m_name4Log.reset();
  m_browser.reset();
  m_loggedPartition.reset();
  if (m_file) m_file->Close();
  m_file.reset();
  m_parent.reset();
  m_pathHold.reset();
  m_writtenSinceFlush = 0;
  ForgetCachedValues();
  m_opened = false;
  m_metadataLoaded = false;
}

// Sector sizes, block size, chunk ratio and type do not depend on the disk's size, so a resize
// keeps them.
void CVhdxDisk::ForgetSizes() {
  m_size.reset();
  m_dataBlockCount.reset();
  m_bitmapBlockCount.reset();
}

void CVhdxDisk::ForgetCachedValues() {
  m_size.reset();
  m_logicalSectorSize.reset();
  m_physicalSectorSize.reset();
  m_blockSize.reset();
  m_chunkRatio.reset();
  m_dataBlockCount.reset();
  m_bitmapBlockCount.reset();
  m_type.reset();
  m_page83.reset();
  m_scheme.reset();
}

void CVhdxDisk::Resize(std::uint64_t newSize) {
  std::lock_guard<std::recursive_mutex> guard(*m_lock);
  try {
    if (!m_opened) throw exc::runtime_exc_t("VHDx:CVhdxDisk.Resize: Disk is not opened");
    if (!m_resizer) throw exc::runtime_exc_t("VHDx:CVhdxDisk.Resize: Disk is opened in read-only mode");
    // An unchanged size ends here, before anything is flushed or the bitmap cache is reset.
    if (newSize == DiskSize()) return;
    // An open refuses sizes off the sector grid, and a size of 0.
    if (newSize == 0) throw exc::runtime_exc_t("VHDx:CVhdxDisk.Resize: Disk size cannot be 0");
    if (newSize % DiskLogicalSectorSize() != 0)
      throw exc::runtime_exc_t("VHDx:CVhdxDisk.Resize: Disk size [%1] is not a multiple of the sector size [%2]",
                               newSize, DiskLogicalSectorSize());
    // The commit below needs FlushInOneEntry and Discard of this partition type, so any other is
    // refused before something has changed.
    const auto transacted = std::dynamic_pointer_cast<log::CVhdxTransactedPartition>(m_loggedPartition);
    if (!transacted) throw exc::runtime_exc_t("VHDx:CVhdxDisk.Resize: Structures are not written through the log");
    // What the caller left pending goes first, in a commit of its own: a
    // resize that fails then drops only its own changes.
    DiskFlush();
    // The table's growth may move sector bitmap blocks the cache holds.
    m_bitmapCache->Reset();
    // Taken before the property changes, since the roll-back below writes it back.
    const std::uint64_t oldSize = DiskSize();
    const bool shrink = newSize < oldSize;
    // A larger table under the old size reads as the old disk: a growth
    // commits it, and whatever it moved, before the size. A shrink drops
    // entries, which under the old size would read as zeroes: its table
    // goes in the size's own commit.
    if (!shrink) m_resizer->ResizeBat(newSize);
    // Saved after a growth but before a shrink: a failed growth goes back to the larger table
    // under the old size, a failed shrink to the table with all its entries.
    const auto saved = m_resizer->Save();
    bool logged = false;
    try {
      if (shrink) m_resizer->ResizeBat(newSize, false);
      m_metadata->SetUint64Property("VirtualDiskSize.VirtualDiskSize", newSize);
      m_metadata->write();
      // The table of a shrink and the new size go into one log entry, so a replay gives both or
      // neither. The flag is passed in to tell the handler below on which side of that point a
      // failure fell.
      transacted->FlushInOneEntry(logged);
      m_file->Flush();
      m_writtenSinceFlush = 0;
    } catch (const std::exception&) {
      // Until the entry is in the log the file holds the old disk, and so
      // must the object; once it is, a replay gives the new one, and the
      // next flush writes in place what is still pending.
      if (!logged) {
        // Pending writes, the table and the size property go back together; undoing only some
        // would leave the object describing a disk the file does not hold.
        transacted->Discard();
        m_resizer->Restore(saved);
        m_metadata->SetUint64Property("VirtualDiskSize.VirtualDiskSize", oldSize);
      }
      // Needed on both paths: the property now holds either the old size or the new one, and the
      // getters must read it again.
      ForgetSizes();
      throw;
    }
    ForgetSizes();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("CVhdxDisk::Resize: failed to resize disk", e);
  }
}

// A negative length is refused before the cast, which would turn -1 into 4294967295. The full
// length is returned because DiskRead reports failure by throwing, not by a short count.
std::int32_t CVhdxDisk::ReadAt(std::uint64_t offset, void* buffer, std::int32_t length) {
  if (length < 0) throw exc::runtime_exc_t("Negative read size '%1'.", util::to_str(length));
  DiskRead(offset, buffer, static_cast<std::uint32_t>(length));
  return length;
}

std::int32_t CVhdxDisk::WriteAt(std::uint64_t offset, const void* buffer, std::int32_t length) {
  if (length < 0) throw exc::runtime_exc_t("Negative write size '%1'.", util::to_str(length));
  DiskWrite(offset, buffer, static_cast<std::uint32_t>(length));
  return length;
}

void CVhdxDisk::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint64_t done = 0;
  // Runs at least once, so a read of size 0 still has its offset and the open state checked. 2.5
  // GiB goes as 1, 1 and 0.5 GiB. The lock is taken anew for each part, so another request may
  // come in between.
  do {
    const auto part = static_cast<std::uint32_t>(std::min(kMaxCall, size - done));
    DiskRead(offset + done, out + done, part);
    done += part;
  } while (done < size);
}

void CVhdxDisk::Write(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::uint64_t done = 0;
  // Split like Read. When a later part fails, the earlier ones stay written.
  do {
    const auto part = static_cast<std::uint32_t>(std::min(kMaxCall, size - done));
    DiskWrite(offset + done, in + done, part);
    done += part;
  } while (done < size);
}

SDiskGeometry CVhdxDisk::GetDiskGeometry() {
  // Held over all three values so that a resize cannot fall between them.
  std::lock_guard<std::recursive_mutex> guard(*m_lock);
  return {util::checked_cast<std::uint32_t>(std::uint64_t{DiskLogicalSectorSize()}),
          util::checked_cast<std::uint32_t>(std::uint64_t{DiskPhysicalSectorSize()}), DiskSize()};
}

// 0 when pre-read is off; otherwise the configured buffer size, and the request's own size when
// that is 0. With 0 configured, a request of 1 MiB gives 1 MiB.
std::uint64_t CVhdxDisk::GetAsyncReadSize(std::uint64_t requestedSize) {
  const auto& options = CAgentOptions::Instance();
  if (!options.IsVhdxDiskPreRead()) return 0;
  return options.GetVhdxDiskPreReadBufSize() != 0 ? options.GetVhdxDiskPreReadBufSize() : requestedSize;
}

std::uint64_t CVhdxDisk::GetPreReadBufSize() {
  const auto& options = CAgentOptions::Instance();
  return options.IsVhdxDiskPreRead() ? options.GetVhdxDiskPreReadBufSize() : 0;
}

std::uint64_t CVhdxDisk::GetPreReadQueueDepth() {
  const auto& options = CAgentOptions::Instance();
  return options.IsVhdxDiskPreRead() ? options.GetVhdxDiskPreReadQueueDepth() : 0;
}

bool CVhdxDisk::IsAsyncIoEnabled() { return CAgentOptions::Instance().IsVhdxDiskPreRead(); }

void CVhdxDisk::ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                          const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  // Made outside the try so that the handler has a task to report to.
  const auto vhdxTask = std::make_shared<base::CVhdxDiskAsyncIoTask>(task, offset, size, buffer);
  try {
    // The parts below count in 32 bits, and this path does not split as Read does, so a larger
    // size is refused instead of being cut off by the cast.
    if (size > 0xFFFFFFFFull) throw exc::runtime_exc_t("Asynchronous read of '%1' bytes is too large.", size);
    DiskReadAsync(offset, buffer, static_cast<std::uint32_t>(size), vhdxTask);
  } catch (const std::exception& e) {
    vhdxTask->OnFailed(e);
    return;
  }
  // Reached only when the reader has gone through the whole range, since parts may finish while
  // later ones are still being submitted. A failed submission returns above without it.
  vhdxTask->OnAllPartsSubmitted();
}

// 7 is the length of the prefix. compare takes what there is of a shorter path, so that one gives
// false and does not throw.
bool IsVhdxDiskPath(const std::string& path) { return path.compare(0, 7, "vhdx://") == 0; }

}  // namespace disklib::vhdx
