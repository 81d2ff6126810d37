// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/arch_backup_reader_source.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/shared/stgfile/stg_throttling_file.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_content_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "compression/digest_engine.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "tests/StgLib/fixture_answers.h"
#include "tests/StgLib/shared/restorepoint/test_restore_point.h"
#include "tests/StgLib/tstg/stg_internal_test_support.h"
#include "tests/support/bytes.h"

// Storages for the tests of the patch and increment layers: a storage written by the
// layout-driven builder (tests/fixtures/stg_image_builder.py) holding the internal FIB
// "folder/DISK.img", opened for writing in memory, and the FIB's export into a restore point
// done by hand, as the FIB's own layer does it, so that the layers under test can be laid over it.
namespace itemlayertest {

inline constexpr std::uint64_t kBlock = 65536;

// Five blocks: four full ones and a short last one, in every codec the builder writes.
inline std::string fib_spec(const std::string& mode) {
  return R"({"mode":")" + mode +
         R"(","version":12,"block_size":65536,"cluster_align":3,"folder":"folder","file":"DISK.img",)"
         R"("blocks":[{"codec":"raw","size":65536},{"codec":"lz4","size":65536},{"codec":"zlib","size":65536},)"
         R"({"codec":"raw","size":65536},{"codec":"lz4","size":30000}]})";
}

inline const std::string& fib_image() {
  static const std::string image = stgtest::python_fixture("stg_image_builder.py", fib_spec("image"));
  return image;
}

// The FIB's bytes as the builder wrote them before storing.
inline const std::string& fib_plain() {
  static const std::string plain = stgtest::python_fixture("stg_image_builder.py", fib_spec("plain"));
  return plain;
}

// Bytes that differ in every block and every seed.
inline std::string text_of(std::uint64_t seed, std::uint64_t size) {
  return testsupport::numbered_lines("new", seed, size);
}

// A plain, uncompressed data block with its MD5 digest.
inline io::block::data_block_ref_t plain_block(const std::string& bytes) {
  const io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  std::memcpy(content->GetData(), bytes.data(), bytes.size());
  content->SetDataSize(bytes.size());
  const alglib::calc::digest_t md5 = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  return io::block::CDataBlock::Create(bytes.size(), io::block::kCompressionNone, content,
                                       io::block::digest_ref_t(md5.data(), md5.size()), nullptr);
}

inline io::block::fib_block_ref_t data_fib_block(std::uint64_t id, const std::string& bytes) {
  return io::block::CreateFibBlock(id * kBlock, id, plain_block(bytes));
}

inline io::block::fib_block_ref_t sparse_fib_block(std::uint64_t id, std::uint64_t length) {
  return io::block::CreateSparseFibBlock(id * kBlock, id, length);
}

// The builder's storage with a patch (kind 4) or an increment (kind 5) "dmg" beside the FIB, its
// vector holding sparse entries for the even FIB blocks 0 to 598 on four data pages (77 entries a
// page), the third of which the vector's page table has lost. The search for FIB block 1 reads the
// last, the first and the second page only; inserting it moves every later entry up and so reaches
// the lost page: the entry fails after the block's data has been stored.
inline std::string lost_page_image(int kind) {
  const std::string zeros(kBlock, '\0');
  const std::string digest = testsupport::hex(alglib::calc::CalcMd5Digest(zeros.data(), zeros.size()));
  std::string spec = fib_spec("image");
  spec.pop_back();
  spec += R"(,"increments":[{"name":"dmg","kind":)" + std::to_string(kind) + R"(,"fib_size":)" +
          std::to_string(600 * kBlock) + R"(,"unmapped":[2],"entries":[)";
  for (std::uint64_t i = 0; i < 300; ++i)
    spec += std::string(i == 0 ? "" : ",") + R"({"fib":)" + std::to_string(2 * i) +
            R"(,"type":1,"size":65536,"digest":")" + digest + R"("})";
  return stgtest::python_fixture("stg_image_builder.py", spec + "]}]}");
}

// The builder's storage opened for writing, with its FIB's record.
struct storage_t {
  explicit storage_t(std::shared_ptr<stglib::shared::IArchBackupReaderSource> archSource = nullptr,
                     const std::string& image = fib_image())
      : file(stginttest::file_of(image)),
        internals(stglib::tstg::CStgInternal::Open(stginttest::layer_of(file), nullptr, false, std::move(archSource),
                                                   nullptr, false)),
        folder(internals->GetMeta().GetDir()->GetFolder({"folder"})),
        fib(std::dynamic_pointer_cast<stglib::tstg::CIntFibMeta>(folder->FindItem("DISK.img"))) {}

  // A block released to no reference keeps its last one until the commit that frees it.
  void commit() { internals->GetMeta().Flush(false, std::string()); }
  std::uint32_t usage(std::uint64_t storageBlockId) {
    return internals->GetMeta().GetBlocksStoreMeta()->OpenDescriptor(storageBlockId).Get().usageCounter;
  }
  // The storage block of FIB block i.
  std::uint64_t fib_block_id(std::uint64_t i) {
    stglib::tstg::CFibBlockInfo info;
    fib->GetFibContentMeta().GetBlock(info, i);
    return info.GetStorageBlockId();
  }
  stglib::tstg::CFibBlockInfo fib_block(std::uint64_t i) {
    stglib::tstg::CFibBlockInfo info;
    fib->GetFibContentMeta().GetBlock(info, i);
    return info;
  }

  // What the FIB's layer gives the restore point: its size as final, its restore layer and a
  // descriptor for every block below the restore point's count that no newer layer defined.
  void export_fib(stgtest::test_restore_point_t& point) {
    stglib::tstg::CFibContentMeta& content = fib->GetFibContentMeta();
    point.UpdateFileSize(content.GetFibSize(), true);
    const std::uint16_t layer = point.AddRestoreLayer(std::make_shared<stglib::shared::CRestoreLayer>(
        internals->GetPartitionLayer()->GetDataPartition(), internals->GetBlockReader(), nullptr, kBlock,
        content.GetFibSize()));
    const std::uint64_t count = std::min(content.GetBlocksCount(), point.GetTotalBlocksNum());
    for (std::uint64_t i = 0; i < count; ++i) {
      if (point.IsBlockInitialized(i)) continue;
      stglib::tstg::CFibBlockInfo info;
      content.GetBlock(info, i);
      stglib::shared::SBlockRestoreDescriptor descriptor;
      if (info.IsSparse())
        descriptor.InitSparse(info.GetMetrics().GetLength(), info.GetMetrics().GetDigest());
      else
        internals->GetBlocksStore()->ExportBlockRestoreDescriptor(layer, info.GetStorageBlockId(), descriptor);
      point.SetBlockDescriptor(i, descriptor);
    }
    point.SetCompleted(nullptr);
  }

  // The storage file's bytes as they are now: what a later opening reads.
  std::string bytes() const { return std::string(file->bytes.begin(), file->bytes.end()); }

  std::shared_ptr<stginttest::fault_stg_file_t> file;
  std::shared_ptr<stglib::tstg::CStgInternal> internals;
  std::shared_ptr<stglib::tstg::CFolderMeta> folder;
  std::shared_ptr<stglib::tstg::CIntFibMeta> fib;
};

}  // namespace itemlayertest
