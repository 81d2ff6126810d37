// SPDX-License-Identifier: GPL-3.0-or-later
// Export of a legacy storage's directory into the metadata of a new current-format storage: the
// records point at the blocks where they lie in the legacy file, nothing is copied.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs/item_names.h"
#include "StgLib/stglib/kolvafs/storage.h"
#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/util/stg_path_helpers.h"
#include "StgLib/stglib/tstg/legacy_export_target.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/byte_text.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::kolvafs {

namespace {

const logging::channel_t& export_log() { return logging::channels::stg(); }

std::vector<std::uint8_t> digest_bytes(const digest_t& digest) {
  return std::vector<std::uint8_t>(digest.begin(), digest.end());
}

bool is_zero_block(const tstg::ILegacyExportTarget& target, std::uint64_t length, const digest_t& digest) {
  return target.IsZeroBlock(length, digest_bytes(digest));
}

// Collects the free blocks in table order.
class free_blocks_collector_t : public blocks_traversal_t {
 public:
  void start() override {}
  void process_datablock(const datablock_ptr_t&, bool) override {}
  void process_freeblock(const freeblock_ptr_t& block) override { blocks.push_back(block); }
  void finish() override {}

  std::vector<freeblock_ptr_t> blocks;
};

}  // namespace

// Runs once for each exported FIB, so FIBs of the same folder ask the target for the same path
// again and again.
std::shared_ptr<tstg::ILegacyExportFolder> storage_t::CreateTargetFolder(tstg::ILegacyExportTarget& target,
                                                                         const std::string& fibName) {
  const std::string folder = get_folder(fibName);
  try {
    return target.CreateFolder(shared::SplitStgPath(folder));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create target folder [%1].", folder, e);
  }
}

// Returns the target's id for a block, appending a record only when the target does not know the
// digest yet. With a usage count of 3, the first call appends the block and registers its digest,
// and the next two get the same id back. The index serves only the error texts.
std::uint64_t storage_t::ExportDataBlock(std::uint64_t index, const datablock_rec_t& block,
                                         tstg::ILegacyExportTarget& target) {
  const std::vector<std::uint8_t> digest = digest_bytes(block.get_digest());
  std::uint64_t blockId = 0;
  if (target.FindDedupBlock(digest, blockId)) {
    const tstg::SLegacyExportBlock found = target.GetBlock(blockId);
    // The hit is checked against the block itself, because a wrong id would silently tie the FIB
    // to other data.
    if (found.digest != digest)
      throw exc::runtime_exc_t(
          "FIB block [%1] has digest [%2] and was de-duplicated. However, de-duplication index refers to block with "
          "another digest [%3].",
          index, util::bytes_to_hex(digest), util::bytes_to_hex(found.digest));
    // An equal digest is not enough: the exported record must point at the very place in the
    // legacy file this FIB refers to, so a different offset stops the export.
    if (found.offset != block.get_offset())
      throw exc::runtime_exc_t(
          "FIB block [%1] refers to the storage offset [%2] and was de-duplicated. However, de-duplication index "
          "refers to offset [%3].",
          index, block.get_offset(), found.offset);
    return blockId;
  }
  const bool shared = block.get_usage_count() > 1;
  blockId = target.AppendBlock(shared, block.get_usage_count(), block.get_offset(),
                               util::checked_cast<std::uint32_t>(block.get_length()), digest);
  // Later FIBs that share the block find it here; a block used once is never looked up again.
  if (shared) target.AddDedupBlock(digest, blockId);
  return blockId;
}

namespace {

// Zero blocks become sparse entries; every other block gets the storage block id the caller picks.
template <typename StoredId>
void AppendExportedBlocks(const file_item_t& fib, tstg::ILegacyExportTarget& target,
                          tstg::ILegacyExportContent& content, StoredId&& storedId) {
  // The position in the list is the block's index in the target content, so sparse entries take up
  // an index like stored ones.
  for (std::uint64_t i = 0; i < fib.blocks.size(); ++i) {
    const datablock_rec_t& block = *fib.blocks[i];
    const auto length = util::checked_cast<std::uint32_t>(block.get_length());
    const std::vector<std::uint8_t> digest = digest_bytes(block.get_digest());
    // Tested before storedId is called, so for a zero block the callback does not run and an
    // internal FIB adds no block record to the target.
    if (is_zero_block(target, length, block.get_digest()))
      content.AppendSparseBlock(i, length, digest);
    else
      content.AppendStoredBlock(i, length, digest, storedId(i, block));
  }
}

}  // namespace

// Exports a FIB whose data lies in the storage file itself. Blocks are appended between
// BeginUpdate and FinishUpdate; if one of them throws, FinishUpdate is not reached and the error
// ends the whole export.
void storage_t::ExportIntFib(const file_item_t& fib, tstg::ILegacyExportTarget& target) {
  logging::trace_t trace(export_log(), util::str_format("Processing internal FIB [%1]. Number of blocks: [%2].",
                                                        fib.name, static_cast<std::uint64_t>(fib.blocks.size())));
  const std::shared_ptr<tstg::ILegacyExportFolder> folder = CreateTargetFolder(target, fib.name);
  const std::shared_ptr<tstg::ILegacyExportContent> content = folder->CreateIntFib(get_item_name(fib.name, false));
  content->BeginUpdate();
  // Each non-zero block goes through ExportDataBlock, which is where blocks shared between FIBs
  // come down to one target record.
  AppendExportedBlocks(fib, target, *content, [&](std::uint64_t i, const datablock_rec_t& block) {
    return ExportDataBlock(i, block, target);
  });
  content->FinishUpdate();
  trace.finish_ok();
}

// Exports a FIB whose data lies in a file of its own. Unlike ExportIntFib it adds no block records
// to the target, since those describe places in the storage file; the content carries the identity
// of the external file instead.
void storage_t::ExportExtFib(const file_item_t& fib, tstg::ILegacyExportTarget& target) {
  logging::trace_t trace(export_log(), util::str_format("Processing external FIB [%1]. Blocks number: [%2].", fib.name,
                                                        static_cast<std::uint64_t>(fib.blocks.size())));
  const std::shared_ptr<tstg::ILegacyExportFolder> folder = CreateTargetFolder(target, fib.name);
  // The legacy storage keeps the data in the file named by the whole FIB name beside the storage
  // file: the relative path must name that same file from the storage's folder.
  shared::CExtFibIdentity identity;
  shared::SHtExtFilePath(fib.name, true).StoreTo(identity);
  const std::shared_ptr<tstg::ILegacyExportContent> content =
      folder->CreateExtFib(get_item_name(fib.name, false), identity, 2);
  content->BeginUpdate();
  // The block's position serves as its id: block 5 gets id 5. Zero blocks before it do not shift
  // the numbering, they only leave their own number unused.
  AppendExportedBlocks(fib, target, *content, [](std::uint64_t i, const datablock_rec_t&) { return i; });
  content->FinishUpdate();
  trace.finish_ok();
}

// Gathers the free blocks through a visitor first, so that their number is known for the log
// before the first one is appended.
void storage_t::ExportFreeBlocks(tstg::ILegacyExportTarget& target) {
  auto collector = std::make_shared<free_blocks_collector_t>();
  m_freeBlocks.traverse(collector);
  logging::trace_t trace(export_log(), util::str_format("Exporting free blocks (%1).",
                                                        static_cast<std::uint64_t>(collector->blocks.size())));
  for (const freeblock_ptr_t& block : collector->blocks) {
    // The recorded size leaves out the 4-byte size prefix that starts every stored block.
    const std::uint32_t size = util::checked_cast<std::uint32_t>(std::uint64_t{block->get_size()} + 4);
    target.AppendFreeBlock(block->get_offset(), size);
  }
  trace.finish_ok();
}

// Exports a patch by pairing two lists: entry k of the patch index tells which block of the
// patched file is meant and its digest, block k of the FIB tells where the data lies in the
// storage.
void storage_t::ExportPatch(const file_item_t& fib, tstg::ILegacyExportTarget& target) {
  logging::trace_t trace(export_log(), util::str_format("Processing patch [%1]. Blocks number: [%2].", fib.name,
                                                        static_cast<std::uint64_t>(fib.blocks.size())));
  patch_index_t index;
  bool generated = false;
  // The index may be loaded or rebuilt; the export works the same with either and does not store a
  // rebuilt one.
  GetPatchIndexes(get_item_base_path(fib, true), fib.blocks.size(), index, generated);
  const std::shared_ptr<tstg::ILegacyExportFolder> folder = CreateTargetFolder(target, fib.name);
  // The restore layer of the patch takes the same size for the patched file.
  const std::uint64_t patchedSize = fib.get_src_file_size();
  const std::shared_ptr<tstg::ILegacyExportPatch> patch =
      folder->CreatePatch(get_item_name(fib.name, true), patchedSize);
  const std::uint64_t blockSize = target.GetStdBlockSize();
  // Both lists are indexed by k, so the loop ends with the shorter one and neither subscript can
  // run past its end.
  for (std::uint64_t k = 0; k < fib.blocks.size() && k < index.size(); ++k) {
    const patch_index_entry_t& entry = index[k];
    const std::uint64_t start = std::uint64_t{entry.block_index} * blockSize;
    // An entry whose block starts at or beyond the patched file's end keeps the full length, so
    // that the patch's own bounds check refuses it instead of a length wrapping below zero.
    std::uint64_t length = blockSize;
    // Shortens only the block that reaches the end of the patched file. With a block size of 1000
    // and a patched size of 2500, entry 1 ends at 2000 and keeps 1000, entry 2 starts at 2000 and
    // gets 500, and entry 3 starts at 3000 and keeps 1000.
    if (start < patchedSize && start + blockSize >= patchedSize) length = patchedSize - start;
    const auto length32 = util::checked_cast<std::uint32_t>(length);
    const std::vector<std::uint8_t> digest = digest_bytes(entry.digest);
    // Uses the shortened length, so a zero tail block is tested at its real size. A match needs no
    // block record in the target.
    if (is_zero_block(target, length, entry.digest)) {
      patch->SetSparseBlock(entry.block_index, length32, digest);
      continue;
    }
    // The offset comes from the FIB's block, the digest from the index entry at the same position.
    const std::uint64_t blockId = target.AppendPatchBlock(fib.blocks[k]->get_offset(), digest);
    patch->SetStoredBlock(entry.block_index, length32, digest, blockId);
  }
  trace.finish_quietly();
}

// Picks the export routine by the kind of item. An unknown kind throws rather than being skipped,
// so the export cannot finish with an item silently left out.
void storage_t::ExportItem(const file_item_t& fib, tstg::ILegacyExportTarget& target) {
  switch (const item_kind_t kind = get_item_kind(fib)) {
    // The index is not lost: ExportPatch reads it through GetPatchIndexes when it handles the
    // patch the index belongs to.
    case kItemPatchIndexes:
      export_log().trace(util::str_format("Skipping patch index [%1].", fib.name));
      return;
    case kItemPlain:
      ExportIntFib(fib, target);
      return;
    case kItemExternal:
      ExportExtFib(fib, target);
      return;
    case kItemPatch:
      ExportPatch(fib, target);
      return;
    default:
      throw exc::runtime_exc_t("Unexpected type [%1] of the storage item [%2].",
                               util::str_format("%1", static_cast<std::int64_t>(kind)), fib.name);
  }
}

// Exports every FIB in directory order, then the free blocks, and closes with the file size. Any
// failure leaves through the catch, before the flushes if it came from an item.
void storage_t::ExportMetadata(tstg::ILegacyExportTarget& target) {
  try {
    logging::trace_t trace(export_log(), "Exporting metadata.");
    DumpStat();
    for (const file_item_ptr_t& fib : m_fibs) ExportItem(*fib, target);
    ExportFreeBlocks(target);
    target.Flush("Metadata export initial");
    // The end is that of the legacy file, because the exported records point into it. It is set
    // after the first flush, so the second one is needed to flush it too.
    target.SetEof(GetStorageSize());
    target.Flush("Metadata export");
    trace.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Metadata export has failed.", e);
  }
}

}  // namespace stglib::kolvafs
