// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/obj_stg/impl/obj_stg_impl.h"

#include <utility>
#include <vector>

#include "StgLib/stglib/recorder/sb_fib_recorder.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point_impl.h"
#include "StgLib/stglib/shared/restorepoint/rnd_fib_reader.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/shared/stgfile/stg_throttling_file.h"
#include "StgLib/stglib/shared/util/stg_path_helpers.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta_flusher.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "compression/digest_calc.h"
#include "compression/safe_compressor.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/completion_port.h"
#include "crypto/keyset_collection.h"
#include "io/area/area_read_dev.h"
#include "io/block/buf.h"
#include "io/fast_buffer.h"

namespace stglib::obj_stg::impl {
namespace {

constexpr std::int32_t kFolderKind = 1;
constexpr std::int32_t kIntFibKind = 3;

// The folder a path names as a directory: its directories, then its name when there is one.
std::vector<std::string> DirectoryComponents(const SObjPath& path) {
  std::vector<std::string> components = path.directories;
  if (!path.name.empty()) components.push_back(path.name);
  return components;
}

// A restore point whose block count does not cover exactly its size cannot be read whole, and
// its size is the metadata's word alone: refuse it before that size is allocated.
void CheckExportedSize(shared::CFileRestorePoint& point, std::uint64_t srcSize, std::uint64_t blockSize) {
  const std::uint64_t size = point.GetFileSize();
  const std::uint64_t blocks = point.GetTotalBlocksNum();
  const bool covers = blockSize != 0 && blocks == (size + blockSize - 1) / blockSize;
  if (size != srcSize || !covers)
    throw exc::runtime_exc_t(
        "Unable to read object: its size (%1 bytes) does not agree with its %2 blocks of %3 bytes (object size %4).",
        size, blocks, blockSize, srcSize);
  for (std::uint64_t id = 0; id < blocks; ++id)
    if (!point.IsBlockInitialized(id))
      throw exc::runtime_exc_t("Unable to read object: not all data blocks are available.");
}

}  // namespace

std::shared_ptr<IObjStg> CObjStg::Create(const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                                         std::uint64_t stdBlockSize, std::uint8_t clusterAlign) {
  return std::make_shared<CObjStg>(
      tstg::CStgInternal::Create(layer, nullptr, nullptr, stdBlockSize, clusterAlign, nullptr));
}

std::shared_ptr<IObjStg> CObjStg::Open(const std::shared_ptr<shared::IStgPartitionLayer>& layer, bool check) {
  return std::make_shared<CObjStg>(tstg::CStgInternal::Open(layer, nullptr, check, nullptr, nullptr, false));
}

CObjStg::CObjStg(std::shared_ptr<tstg::CStgInternal> internals)
    : m_internals(std::move(internals)), m_regulator(std::make_shared<tstg::CMetaFlushRegulator>()) {
  m_internals->GetMeta().SetFlushRegulator(m_regulator);
}

CObjStg::~CObjStg() = default;

const std::string& CObjStg::StgText() const { return m_internals->GetKeptDisplayPath(); }

void CObjStg::CheckUsable() const {
  if (m_failed)
    throw exc::runtime_exc_t(
        "An earlier update of the object storage failed and left uncommitted changes; the object storage must be "
        "reopened.");
}

std::shared_ptr<tstg::IFolder> CObjStg::OpenDirectory(const std::vector<std::string>& components) {
  std::shared_ptr<tstg::CFolderMeta> record =
      tstg::CDir::FindFolder(m_internals->GetMeta().GetDir()->GetRoot(), components);
  const std::string joined = shared::JoinStgPath(components);
  if (!record) throw exc::runtime_exc_t("Directory [%1] was not found in object storage.", joined);
  return std::make_shared<tstg::CFolder>(joined, std::move(record), m_internals);
}

void CObjStg::Enum(const SObjPath& parent, std::uint32_t kind, std::vector<SObjPath>& out) {
  std::lock_guard<std::mutex> lock(m_lock);
  CheckUsable();
  std::vector<tstg::SStgItemInfo> items;
  OpenDirectory(DirectoryComponents(parent))->EnumItems(items);
  for (const auto& item : items)
    if (static_cast<std::uint32_t>(item.kind) == kind) out.push_back(MakeChildObjPath(parent, item.name));
}

void CObjStg::EnumDirectories(const SObjPath& parent, std::vector<SObjPath>& out) {
  try {
    Enum(parent, kFolderKind, out);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to enumerate directories in ObjStg. Storage: [%1]. Parent dir: [%2].", StgText(),
                            ObjPathToString(parent), e);
  }
}

void CObjStg::EnumObjects(const SObjPath& parent, std::vector<SObjPath>& out) {
  try {
    Enum(parent, kIntFibKind, out);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to enumerate objects in ObjStg. Storage: [%1]. Parent dir: [%2].", StgText(),
                            ObjPathToString(parent), e);
  }
}

std::shared_ptr<buffers::IDataBuffer> CObjStg::ReadObject(const SObjPath& path) {
  try {
    std::lock_guard<std::mutex> lock(m_lock);
    CheckUsable();
    const std::shared_ptr<shared::IFileLayer> layer =
        OpenDirectory(path.directories)->TryOpenFileLayer(path.name, true);
    if (!layer) throw exc::runtime_exc_t("Object [%1] was not found in object storage.", ObjPathToString(path));
    const std::uint64_t size = layer->GetSrcFileSize();
    const std::uint64_t blockSize = layer->GetStdBlockSize();
    auto point = std::make_shared<shared::CFileRestorePoint>(path.name, size, blockSize);
    layer->ExportFileBase(point, true);
    if (!point->IsCompleted()) throw exc::runtime_exc_t("Unable to read object: not all data blocks are available.");
    CheckExportedSize(*point, size, blockSize);
    auto buffer = std::make_shared<buffers::CFastBuffer>(size);
    restore::CRndFibReader reader(point,
                                  alglib::compress::CSafeCompressorImpl::CreateSimpleDecompressor(
                                      io::block::buf_transforms_history_t(), blockSize),
                                  std::make_shared<crypto::CKeySetCollection>());
    reader.ReadWhole(buffer->GetData());
    return buffer;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read object [%1] from ObjStg. Storage: [%2].", ObjPathToString(path), StgText(),
                            e);
  }
}

SObjPath CObjStg::UnsupportedLockedOp() {
  std::lock_guard<std::mutex> lock(m_lock);
  throw exc::runtime_exc_t("Not supported.");
}

void CObjStg::Update(const std::vector<std::shared_ptr<IObjStgUpdate>>& updates) {
  try {
    std::lock_guard<std::mutex> lock(m_lock);
    CheckUsable();
    try {
      for (const auto& update : updates) update->Apply(*this);
      Commit();
    } catch (const std::exception&) {
      m_failed = true;
      throw;
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to update ObjStg. Storage: [%1].", StgText(), e);
  }
}

void CObjStg::Commit() {
  tstg::CMetaFlushRegulator::CFlushEnabledScope enabled(m_regulator);
  m_internals->GetMeta().Flush(true, "object storage transaction");
}

std::uint64_t CObjStg::GetStorageFileSize() {
  CheckUsable();
  return m_internals->GetPartitionLayer()->GetDataPartition()->GetFileSize();
}

void CObjStg::GetMetrics(SObjStgMetrics& metrics) {
  try {
    CheckUsable();
    metrics = SObjStgMetrics();
    tstg::CBlocksStoreMeta& blocks = *m_internals->GetMeta().GetBlocksStoreMeta();
    const std::uint64_t count = blocks.GetDescriptorsCount();
    for (std::uint64_t id = 0; id < count; ++id) {
      const tstg::CAccessor4StgBlockDescriptor descriptor = blocks.OpenDescriptor(id);
      const tstg::SStgBlockDescriptor& record = descriptor.Get();
      if (record.usageCounter != 0) {
        metrics.usedSourceSize += record.sourceSize;
        metrics.usedStoredSize += record.compressedSize;
        metrics.usedAllocSize += record.allocSize;
      } else if (!descriptor.IsUnallocated()) {
        metrics.freeAllocSize += record.allocSize;
      }
    }
    metrics.partitionSize = GetStorageFileSize();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get storage metrics for ObjStg. Storage: [%1]", StgText(), e);
  }
}

void CObjStg::CreateDirectory(const SObjPath& path) {
  try {
    OpenDirectory(path.directories)->CreateSubfolder(path.name);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create directory [%1] in ObjStg. Storage: [%2].", ObjPathToString(path),
                            StgText(), e);
  }
}

void CObjStg::RemoveDirectory(const SObjPath& path) {
  try {
    OpenDirectory(path.directories)->Delete(path.name);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to remove directory [%1] in ObjStg. Storage: [%2].", ObjPathToString(path),
                            StgText(), e);
  }
}

void CObjStg::RenameDirectory(const SObjPath& path, const std::string& newName) {
  try {
    OpenDirectory(path.directories)->RenameItem(path.name, newName);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to rename directory [%1] in ObjStg. Storage: [%2]. New name: [%3].",
                            ObjPathToString(path), StgText(), newName, e);
  }
}

void CObjStg::WriteObject(const SObjPath& path, const std::shared_ptr<buffers::IDataBuffer>& data) {
  try {
    if (!data) throw exc::runtime_exc_t("No data buffer was given for the object.");
    const std::shared_ptr<tstg::IFolder> folder = OpenDirectory(path.directories);
    auto options = std::make_shared<tstg::SFibRecordOptions>();
    // An object rewritten in a batch that is later dropped must not have changed its committed
    // blocks in place.
    options->CopyOnWrite = true;
    const std::uint64_t blockSize = static_cast<std::uint64_t>(m_internals->GetFormat()->GetStdBlockSize());
    backup::CSbFibRecorder recorder(folder->BeginIntFIBWrite(path.name, nullptr, options), nullptr, false, blockSize);
    io::area::baseimpl::basic_area_read_dev_t areas(std::make_shared<buffers::CDataBufferIoDev>(data), blockSize);
    // The blocks store would digest each block alone; a group digested side by side in vector
    // lanes costs a fraction of that.
    alglib::calc::CBatchDigestCalc digests;
    std::vector<io::area::area_ptr_t> group;
    std::vector<io::block::data_block_ref_t> blocks;
    for (bool more = true; more;) {
      group.clear();
      blocks.clear();
      while (group.size() < digests.GetLaneCount()) {
        io::area::area_ptr_t area = areas.ReadArea();
        if (!area) {
          more = false;
          break;
        }
        for (std::uint64_t i = 0; i < area->GetBlocksCount(); ++i) {
          const io::block::fib_block_ref_t block = area->GetFibBlock(i);
          if (!block.IsEmpty() && !block->IsSparse()) blocks.push_back(block->GetDataBlockRef());
        }
        group.push_back(std::move(area));
      }
      digests.DigestBlocks(blocks);
      for (const io::area::area_ptr_t& area : group) recorder.ProcessArea(area);
    }
    recorder.Finalize(std::make_shared<synch::completion_port_t>());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write object [%1] into ObjStg. Storage: [%2].", ObjPathToString(path), StgText(),
                            e);
  }
}

void CObjStg::UnsupportedOp() { throw exc::runtime_exc_t("Not supported."); }

void CObjStg::DeleteObject(const SObjPath& path) {
  try {
    OpenDirectory(path.directories)->Delete(path.name);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to delete object [%1] in ObjStg. Storage: [%2].", ObjPathToString(path), StgText(),
                            e);
  }
}

}  // namespace stglib::obj_stg::impl
