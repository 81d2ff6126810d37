// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs/kfs_layers.h"

#include <algorithm>
#include <vector>

#include "StgLib/stglib/shared/blockread/block_formats.h"
#include "StgLib/stglib/shared/blockread/data_block_reader.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "compression/digest_engine.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "io/cnt/props_dictionary.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::kolvafs {

namespace {

// Digests of restore descriptors are MD5 digests; any other length is not passed on.
constexpr std::uint64_t kDescriptorDigestSize = 16;

const logging::channel_t& stg_channel() { return logging::channels::stg(); }

// For a digest of another length the buffer is empty: the block still gets its descriptor, but
// without digest bytes.
pool::pooled_buffer_t descriptor_digest(const digest_t& digest) {
  if (digest.size() != kDescriptorDigestSize) return pool::pooled_buffer_t();
  return pool::pooled_buffer_t(digest.data(), digest.size());
}

const std::vector<std::uint8_t>& zero_block_md5() {
  // A function-local static is built once, on the first call, and the language makes that safe
  // between threads. The 1 MiB of zeros is released as soon as its digest is known.
  static const std::vector<std::uint8_t> digest = [] {
    const std::vector<char> zeros(kLegacyBlockSize, '\0');
    return alglib::calc::CalcMd5Digest(zeros.data(), zeros.size());
  }();
  return digest;
}

// Blocks 0 up to count - 1 of an internal or external FIB that the restore point still lacks.
void export_fib_blocks(const file_item_t& fib, const block_geometry_t& geometry, bool external,
                       std::uint16_t layerNumber, shared::IFileRestorePoint& restorePoint, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    // A block that an earlier exported layer supplied keeps its descriptor, so the order in which
    // layers are exported decides whose data is restored.
    if (restorePoint.IsBlockInitialized(i)) continue;
    // The index is not checked here: count must not exceed the number of block records. Both
    // callers take the smaller of that number and the restore point's block total.
    const datablock_rec_t& record = *fib.blocks[i];
    shared::SBlockRestoreDescriptor descriptor;
    // The digest is that of a full zero block, so the length has to match too. A record of any
    // other length is exported as a data block.
    if (record.get_length() == kLegacyBlockSize && geometry.IsZeroBlockDigest(record.get_digest())) {
      descriptor.InitSparse(kLegacyBlockSize, record.get_digest());
    } else {
      // An external FIB's record points at raw bytes, so its location is an uncompressed one of
      // the recorded length. An internal FIB's record points at a stored block, whose length goes
      // through a checked narrowing to 32 bits.
      const shared::SDataBlockRef location =
          external ? shared::SDataBlockRef::InitUncompressed(record.get_offset(), record.get_length())
                   : shared::SDataBlockRef::InitWithSize(record.get_offset(),
                                                         util::checked_cast<std::uint32_t>(record.get_length()));
      // The layer number ties the descriptor to the restore layer that AddLayer registered, and so
      // to the extent from which this offset must be read.
      descriptor.InitDataBlock(layerNumber, location, descriptor_digest(record.get_digest()), nullptr);
    }
    restorePoint.SetBlockDescriptor(i, descriptor);
  }
}

}  // namespace

block_geometry_t::block_geometry_t() {
  // The digest comes from the shared static, so making a further geometry hashes nothing.
  const std::vector<std::uint8_t>& digest = zero_block_md5();
  m_zeroBlockDigest = pool::pooled_buffer_t(digest.data(), digest.size());
}

std::uint64_t block_geometry_t::GetStdBlockSize() const { return kLegacyBlockSize; }

// A storage whose digests have another length than MD5's 16 bytes gets false for each block, so
// none of its blocks is exported as sparse.
bool block_geometry_t::IsZeroBlockDigest(const digest_t& digest) const {
  return m_zeroBlockDigest.EqualBytes(digest.data(), digest.size());
}

CKfsStgExtent::CKfsStgExtent(std::string storageName, io::file::file_io_dev_ptr_t device,
                             std::shared_ptr<std::mutex> lock)
    : m_storageName(std::move(storageName)), m_device(std::move(device)), m_lock(std::move(lock)) {
  // Checked at construction, so a missing device shows up while the layer is being built and not
  // at its first block read. The message takes the member because the parameter has been moved
  // from.
  if (!m_device) throw exc::runtime_exc_t("Storage [%1] has no file device to read its blocks from.", m_storageName);
  // Without a lock from the caller the extent makes its own. That one orders the reads of this
  // extent alone, so extents that share a device must be given the same lock.
  if (!m_lock) m_lock = std::make_shared<std::mutex>();
}

void CKfsStgExtent::Read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  try {
    std::uint64_t read = 0;
    {
      // Another thread's seek between this seek and the read would make the read start at the
      // wrong place. The scope ends before the size check, so the lock is not held while an
      // exception is built.
      const std::lock_guard<std::mutex> guard(*m_lock);
      m_device->Seek(util::checked_cast<std::int64_t>(offset), io::file::file_io_dev_t::kFromBegin);
      read = m_device->Read(buffer, size);
    }
    // A cut-short storage file must not hand on a part of a block as the block.
    if (read != size)
      throw exc::runtime_exc_t(
          "Retrieved less bytes from the storage [%1] than required [%2]. Offset: [%3]. File: [%4].", read, size,
          offset, m_storageName);
  } catch (const std::exception& e) {
    // Seek errors, read errors and the short read above all pass through here, so each gains the
    // storage name, the size and the offset.
    exc::rethrow_with_trace("Failed to read [%1] bytes from [%2]. Specified File pointer: [%3].", size, m_storageName,
                            offset, e);
  }
}

void CKfsStgExtent::ReadAsync(std::uint64_t, void*, std::uint64_t, const std::shared_ptr<io::disk::IAsyncIoTask>&) {
  throw exc::CNotImplExc("CKfsStgExtent", "ReadAsync");
}

std::shared_ptr<io::stg::IStgDataSource> CKfsStgExtent::GetDataSource(std::uint64_t&, std::uint64_t&) {
  throw exc::CNotImplExc("CKfsStgExtent", "GetDataSource");
}

stglib::CStgPath CKfsStgExtent::GetStgExtentPath() { throw exc::runtime_exc_t("Not supported."); }

std::uint64_t CKfsStgExtent::GetFileSize() {
  // A size query may move the device's position, so it must not fall between the seek and the read
  // of another extent on the same device.
  const std::lock_guard<std::mutex> guard(*m_lock);
  return m_device->GetSize();
}

// Members are initialised in the order the class declares them. m_storageName has to stay declared
// before m_extent, which is built from it after the parameter was moved away.
CKfsLayerBase::CKfsLayerBase(file_item_ptr_t fib, std::string storageName, io::file::file_io_dev_ptr_t device,
                             const block_geometry_t& geometry, std::shared_ptr<std::mutex> lock)
    : m_fib(std::move(fib)),
      m_storageName(std::move(storageName)),
      m_extent(std::make_shared<CKfsStgExtent>(m_storageName, std::move(device), std::move(lock))),
      m_geometry(geometry) {}

std::uint64_t CKfsLayerBase::GetSrcFileSize() { return m_fib->get_src_file_size(); }

std::uint64_t CKfsLayerBase::GetStdBlockSize() { return m_geometry.GetStdBlockSize(); }

std::uint8_t CKfsLayerBase::GetClusterAlign() { return m_geometry.GetClusterAlign(); }

std::shared_ptr<cnt::CPropsDictionary> CKfsLayerBase::GetProps() { return std::make_shared<cnt::CPropsDictionary>(); }

std::shared_ptr<shared::IStgItemFingerprintProvider> CKfsLayerBase::GetFingerprintsFL() { throw exc::CNotImplExc(); }

// The export methods call this first: they need the layer number for their descriptors, and they
// ask for the total number of blocks after the file size has been updated here.
std::uint16_t CKfsLayerBase::AddLayer(shared::IFileRestorePoint& restorePoint) {
  restorePoint.UpdateFileSize(GetSrcFileSize(), true);
  auto reader = std::make_shared<shared::CDataBlockReader>(GetStdBlockSize(), GetClusterAlign());
  // The extent is handed over as a shared pointer, so a restore layer that holds it does not
  // depend on the lifetime of this object.
  auto layer =
      std::make_shared<shared::CRestoreLayer>(m_extent, std::move(reader), nullptr, kLegacyBlockSize, GetSrcFileSize());
  return restorePoint.AddRestoreLayer(layer);
}

CKfsIntFib::CKfsIntFib(file_item_ptr_t fib, std::string storageName, io::file::file_io_dev_ptr_t device,
                       const block_geometry_t& geometry, std::shared_ptr<std::mutex> lock)
    : CKfsLayerBase(std::move(fib), std::move(storageName), std::move(device), geometry, std::move(lock)) {}

// The second argument, forceExport, is ignored: blocks that are already initialised are skipped
// whatever it says.
void CKfsIntFib::ExportFileBase(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint, bool) {
  try {
    logging::trace_t trace(stg_channel(),
                           util::str_format("Exporting V3 internal FIB [%1] from [%2].", m_fib->name, m_storageName));
    const std::uint16_t layerNumber = AddLayer(*restorePoint);
    // The smaller count keeps both sides in range. With 10 blocks in the restore point and 12
    // records, blocks 0 to 9 are visited; with 8 records, blocks 8 and 9 are left as they were.
    const std::uint64_t count = std::min<std::uint64_t>(restorePoint->GetTotalBlocksNum(), m_fib->blocks.size());
    export_fib_blocks(*m_fib, m_geometry, false, layerNumber, *restorePoint, count);
    restorePoint->SetCompleted(nullptr);
    // Reached when the export succeeded. On an exception the trace is destroyed without this call,
    // before the handler below runs.
    trace.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to export V3 internal FIB [%1] from storage [%2].", m_fib->name, m_storageName, e);
  }
}

// Warns and returns without throwing; the restore point is not touched.
void CKfsIntFib::ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<shared::IFileRestorePoint>&) {
  stg_channel().warning("Replacement of archive blocks with ground blocks is not supported for legacy backups.");
}

CKfsExtFib::CKfsExtFib(file_item_ptr_t fib, std::string storageName, io::file::file_io_dev_ptr_t device,
                       const block_geometry_t& geometry, std::shared_ptr<std::mutex> lock)
    : CKfsLayerBase(std::move(fib), std::move(storageName), std::move(device), geometry, std::move(lock)) {}

// Takes the same steps as the internal FIB's export. What differs is the flag given to
// export_fib_blocks, which makes the locations raw, and the device, which here has to be the FIB's
// own file. forceExport is ignored here too.
void CKfsExtFib::ExportFileBase(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint, bool) {
  try {
    logging::trace_t trace(stg_channel(), util::str_format("Exporting V3 FIB [%1] (external FIB) from storage [%2].",
                                                           m_fib->name, m_storageName));
    const std::uint16_t layerNumber = AddLayer(*restorePoint);
    const std::uint64_t count = std::min<std::uint64_t>(restorePoint->GetTotalBlocksNum(), m_fib->blocks.size());
    export_fib_blocks(*m_fib, m_geometry, true, layerNumber, *restorePoint, count);
    restorePoint->SetCompleted(nullptr);
    trace.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to export V3 FIB [%1] ( external FIB ) from storage [%2].", m_fib->name,
                            m_storageName, e);
  }
}

void CKfsExtFib::ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<shared::IFileRestorePoint>&) {
  stg_channel().warning("Replacement of archive blocks with ground blocks is not supported for legacy replicas.");
}

CKfsPatch::CKfsPatch(file_item_ptr_t fib, patch_index_ptr_t index, std::string storageName,
                     io::file::file_io_dev_ptr_t device, const block_geometry_t& geometry,
                     std::shared_ptr<std::mutex> lock)
    : CKfsLayerBase(std::move(fib), std::move(storageName), std::move(device), geometry, std::move(lock)),
      m_index(std::move(index)) {
  // An empty index stands in for a null one, so the export needs no null test. A patch without
  // blocks then exports nothing, while one with blocks fails the count comparison in
  // ExportFileBase.
  if (!m_index) m_index = std::make_shared<patch_index_t>();
}

void CKfsPatch::ExportFileBase(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint, bool) {
  try {
    logging::trace_t trace(stg_channel(),
                           util::str_format("Exporting V3 patch [%1] from storage [%2].", m_fib->name, m_storageName));
    const std::uint16_t layerNumber = AddLayer(*restorePoint);
    const std::uint64_t total = restorePoint->GetTotalBlocksNum();
    // Index entries and block records are matched by position alone. The loop below runs over the
    // index and uses the same i for the records, so with fewer records it would read past their
    // end.
    if (m_index->size() != m_fib->blocks.size())
      throw exc::runtime_exc_t(
          "Number of indexed patch blocks [%1] differs from the total number of patch blocks  [%2].",
          static_cast<std::uint64_t>(m_index->size()), static_cast<std::uint64_t>(m_fib->blocks.size()));
    for (std::size_t i = 0; i < m_index->size(); ++i) {
      const patch_index_entry_t& entry = (*m_index)[i];
      // The place in the patch and the place in the file are separate numbers: if entry 0 has
      // block_index 5, patch block 0 supplies file block 5, the bytes from 5 MiB on.
      const std::uint64_t fileBlock = entry.block_index;
      // The range is tested first, so the restore point is not asked about a block beyond its
      // total. Such an entry, for example one for block 12 of a file that now has 10, is passed
      // over without an error.
      if (fileBlock >= total || restorePoint->IsBlockInitialized(fileBlock)) continue;
      shared::SBlockRestoreDescriptor descriptor;
      // An index entry holds no length, so the digest alone decides here, and a match is exported
      // as a full sparse block.
      if (m_geometry.IsZeroBlockDigest(entry.digest)) {
        const pool::pooled_buffer_t& zero = m_geometry.GetZeroBlockDigest();
        // InitSparse is given a digest as a vector of characters, so the pooled bytes are copied
        // out. They equal entry.digest at this point.
        descriptor.InitSparse(kLegacyBlockSize, std::vector<char>(zero.data(), zero.data() + zero.size()));
      } else {
        // The offset comes from the block record, the digest from the index entry. Unlike the FIB
        // locations, this one carries no length.
        descriptor.InitDataBlock(layerNumber, shared::SDataBlockRef::InitPlain(m_fib->blocks[i]->get_offset()),
                                 descriptor_digest(entry.digest), nullptr);
      }
      restorePoint->SetBlockDescriptor(fileBlock, descriptor);
    }
    // SetCompleted is not called, unlike in the two FIB exports: file blocks that the patch does
    // not hold are left for a layer exported later.
    trace.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to export V3 patch [%1] from storage [%2].", m_fib->name, m_storageName, e);
  }
}

void CKfsPatch::ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<shared::IFileRestorePoint>&) {
  stg_channel().warning(util::str_format(
      "Legacy patch cannot feed ground blocks for arch. block replacement, storage '%1'.", m_storageName));
}

}  // namespace stglib::kolvafs
