// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/tstg/fib.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "compression/compressor.h"
#include "compression/digest_engine.h"
#include "io/area/data_area.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "tests/StgLib/tstg/internal/meta/store/metavecs/metastore_test_support.h"
#include "tests/StgLib/tstg/item_layer_test_support.h"
#include "tests/support/bytes.h"

// Storages in memory with one FIB to record into, and the bytes a FIB holds, read back block by
// block. Shared by the recorder tests of the storage library and of the backup folder.
namespace rectest {

using itemlayertest::data_fib_block;
using itemlayertest::kBlock;
using itemlayertest::plain_block;
using itemlayertest::text_of;
// Writers and reopened storages must use the same name, so tests take it from here.
inline constexpr const char* kFolder = "folder";

// The id alone places the block in the file, so callers must pass bytes cut at id * kBlock and at
// most one block long.
inline io::area::area_ptr_t data_area(std::uint64_t id, const std::string& bytes) {
  return io::area::CDataArea::CreateShared(0, data_fib_block(id, bytes));
}

// The plain bytes of one stored block.
inline std::string bytes_of(const io::block::fib_block_ref_t& block) {
  // A sparse block must be answered before GetDataBlock is reached. It reads as zeros, as many as
  // its identity says, so a short sparse tail keeps its length.
  if (block->IsSparse()) return std::string(block->GetIdentity().GetLength(), '\0');
  io::block::CDataBlock& data = block->GetDataBlock();
  // Compressing to "none" turns the content back into plain bytes. It works through a reference,
  // so the block passed in is itself changed and stays uncompressed afterwards.
  if (data.GetCompression() != io::block::kCompressionNone) {
    alglib::compress::CCompressorImpl plain(io::block::kCompressionNone, kBlock);
    data.Compress(plain);
  }
  const io::block::CContentBuf* content = data.GetContentBuf();
  // A data block without a content buffer yields an empty string, which shows up as a length
  // mismatch in the comparing test.
  if (content == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
}

// The file a FIB holds, block by block.
inline std::string bytes_of(stglib::tstg::IFib& fib) {
  std::string out;
  const std::uint64_t size = fib.GetFibSize();
  // The condition tests the start of each block, so a short last block is still read and a FIB of
  // size 0 reads nothing. For a size of 2 * kBlock + 5 the ids are 0, 1 and 2.
  for (std::uint64_t id = 0; id * kBlock < size; ++id) out += bytes_of(fib.ReadBlockEx(id));
  return out;
}

// Each call returns a new object, so a test can alter its options, such as the flush settings,
// without touching those of another FIB.
inline std::shared_ptr<stglib::tstg::SFibRecordOptions> lz4_options() {
  auto options = std::make_shared<stglib::tstg::SFibRecordOptions>();
  options->Dedup = false;
  options->Compression =
      io::block::compression_spec_t(io::block::compression_spec_t::kExact, io::block::kCompressionLz4);
  return options;
}

// Every call puts a new layer over the same file object. The caller keeps the file and can copy
// its bytes and open them again after the storage is closed.
inline std::shared_ptr<stglib::shared::IStgPartitionLayer> layer_of(
    const std::shared_ptr<stglib::shared::IStgFile>& file) {
  return std::make_shared<stglib::shared::CNormalStgPartitionLayer>(file, nullptr);
}

// A new storage in memory with the folder "folder".
struct mem_storage_t {
  // The members are initialised in the order of their declaration: the storage needs the file, and
  // the folder needs the storage. Reordering the fields below would use a member before it is set.
  mem_storage_t()
      : file(std::make_shared<storetest::fault_stg_file_t>()),
        storage(stglib::tstg::CreateStg(layer_of(file), nullptr, nullptr, kBlock, 3)),
        folder(storage->CreateFolder(kFolder)) {}

  // Opens the FIB for update (a new one when the name is new).
  std::shared_ptr<stglib::tstg::IIntFib> Begin(const std::string& name,
                                               std::shared_ptr<stglib::tstg::SFibRecordOptions> options = nullptr) {
    // Without options the FIB is written with the LZ4 options above, so Put and a plain Begin
    // record alike.
    return folder->BeginIntFIBWrite(name, nullptr, options ? options : lz4_options());
  }

  // A completed FIB holding the bytes, written block by block.
  void Put(const std::string& name, const std::string& bytes) {
    // Blocks are appended from id 0 on, so the name must be new; on an existing FIB they would not
    // line up with its end. Empty bytes give a completed FIB without blocks.
    const auto fib = Begin(name);
    for (std::uint64_t id = 0; id * kBlock < bytes.size(); ++id)
      fib->AppendBlock(data_fib_block(id, bytes.substr(id * kBlock, kBlock)));
    // Completing the FIB does not commit the storage. Tests that reopen it flush the metadata and
    // close the storage first.
    fib->Complete();
  }

  bool IsCompleted(const std::string& name) {
    // A FIB that does not exist gives false, just like one whose update did not end.
    const auto summary = folder->FindFib(name);
    return summary && summary->IsUpdateCompleted();
  }

  std::shared_ptr<storetest::fault_stg_file_t> file;
  std::shared_ptr<stglib::tstg::IStg> storage;
  std::shared_ptr<stglib::tstg::IFolder> folder;
};

// A FIB that is not an internal FIB, over one that is: every call passes through. Tests derive
// from it to watch one call.
class forwarding_fib_t : public stglib::tstg::IFib {
 public:
  // Shares ownership of the inner FIB, which must not be null, since the calls use it unchecked.
  explicit forwarding_fib_t(std::shared_ptr<stglib::tstg::IFib> fib) : m_fib(std::move(fib)) {}

  // The overrides hand their arguments on unchanged and add no state. A derived class that watches
  // a call must still call the version here, or the inner FIB never sees it.
  std::uint64_t GetSrcFileSize() override { return m_fib->GetSrcFileSize(); }
  void ExportFileBase(const std::shared_ptr<stglib::shared::IFileRestorePoint>& point, bool force) override {
    m_fib->ExportFileBase(point, force);
  }
  void ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<stglib::shared::IFileRestorePoint>& point) override {
    m_fib->ReplaceArchBlocksByGroundBlocks(point);
  }
  std::uint64_t GetStdBlockSize() override { return m_fib->GetStdBlockSize(); }
  std::uint8_t GetClusterAlign() override { return m_fib->GetClusterAlign(); }
  std::shared_ptr<cnt::CPropsDictionary> GetProps() override { return m_fib->GetProps(); }
  std::shared_ptr<stglib::shared::IStgItemFingerprintProvider> GetFingerprintsFL() override {
    return m_fib->GetFingerprintsFL();
  }
  std::uint64_t GetFibSize() override { return m_fib->GetFibSize(); }
  std::shared_ptr<digest::digests_array_t> GetBlockDigests() override { return m_fib->GetBlockDigests(); }
  // The result goes through the caller's own reference, so the inner FIB fills it directly;
  // GetBlockStat does the same with its two flags.
  bool TryCheckBlockIsSparse(std::uint64_t id, bool& sparse) override {
    return m_fib->TryCheckBlockIsSparse(id, sparse);
  }
  std::string GetDisplayName() override { return m_fib->GetDisplayName(); }
  io::block::compression_spec_t GetCompressionSpec() override { return m_fib->GetCompressionSpec(); }
  void SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) override { m_fib->SetProps(props); }
  bool IsFlushNeeded() override { return m_fib->IsFlushNeeded(); }
  void Flush() override { m_fib->Flush(); }
  void GetBlockStat(std::uint64_t id, bool& exist, bool& overwritten) override {
    m_fib->GetBlockStat(id, exist, overwritten);
  }
  // The reference comes back as the inner FIB gave it, so changes made to the block, as bytes_of
  // makes, act on that same object.
  io::block::fib_block_ref_t ReadBlockEx(std::uint64_t id) override { return m_fib->ReadBlockEx(id); }
  void DelTailBlocks(std::uint64_t first, std::uint64_t count) override { m_fib->DelTailBlocks(first, count); }
  bool CanReplaceWithoutFlush(const io::block::fib_block_ref_t& block) override {
    return m_fib->CanReplaceWithoutFlush(block);
  }
  void ReplaceBlock(const io::block::fib_block_ref_t& block, bool flush) override { m_fib->ReplaceBlock(block, flush); }
  void AppendBlock(const io::block::fib_block_ref_t& block) override { m_fib->AppendBlock(block); }
  void AppendSparseArea(std::uint64_t count, std::uint64_t size) override { m_fib->AppendSparseArea(count, size); }
  void AppendArchBlocks(std::uint64_t first, const std::vector<stglib::tstg::CFibBlockInfo>& blocks) override {
    m_fib->AppendArchBlocks(first, blocks);
  }
  void OnUpdateFail(const std::shared_ptr<synch::i_completion_port>& port) override { m_fib->OnUpdateFail(port); }
  void Complete() override { m_fib->Complete(); }

 protected:
  // Open to derived tests, so they can reach the inner FIB without passing through their own
  // overrides.
  std::shared_ptr<stglib::tstg::IFib> m_fib;
};

}  // namespace rectest
