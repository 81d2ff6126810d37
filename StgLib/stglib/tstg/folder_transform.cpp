// SPDX-License-Identifier: GPL-3.0-or-later
// An increment item of a folder turned into an internal FIB of the same name that owns the same
// storage blocks; metadata only, no block is read or moved.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/increment_object.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_content_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_location.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::tstg {

// Made for one transformation. The increment's entries are checked whole before the temporary
// FIB is made, and a copy that still fails is undone (temporary record and the references it
// took), so a refused increment leaves the folder and every usage counter as they were.
class CIncrementTransformer {
 public:
  CIncrementTransformer(std::shared_ptr<CFolderMeta> folder, std::shared_ptr<CStgInternal> internals)
      : m_folder(std::move(folder)), m_internals(std::move(internals)) {}

  void Transform(const std::string& name);

 private:
  void CreateTempIntFib(const std::string& name, const std::string& tempName);
  void CheckEntries(CIncrementMeta& increment);
  // Every storage block it takes a reference of goes to referenced before its descriptor.
  void CopyBlocksMeta(CIncrementMeta& increment, CIntFibMeta& fib, std::vector<std::uint64_t>& referenced);
  void RemoveTempIntFib(const std::string& tempName, const std::vector<std::uint64_t>& referenced);
  std::string MakeTempName();

  std::shared_ptr<CFolderMeta> m_folder;
  std::shared_ptr<CStgInternal> m_internals;
};

void CIncrementTransformer::Transform(const std::string& name) {
  try {
    logging::trace_t scope(logging::channels::stg(),
                           util::str_format("Transforming increment to internal FIB. Item name: [%1].", name));
    if (m_folder->IsLocked(name)) throw exc::runtime_exc_t("Item is locked for read/write operations.");
    const std::string tempName = MakeTempName();
    CreateTempIntFib(name, tempName);
    logging::channels::stg().info(util::str_format("Deleting increment [%1] record.", name));
    m_folder->DeleteItem(name);
    logging::channels::stg().info(util::str_format("Renaming temporary item. New item name: [%1].", name));
    m_folder->RenameItem(tempName, name);
    m_internals->GetMeta().Flush(true, util::str_format("Increment %1 transform to int. FIB", name));
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to transform increment metadata to int. FIB. Item name: [%1].", name, e);
  }
}

std::string CIncrementTransformer::MakeTempName() {
  // Ends at the latest after one name per item of the folder.
  for (std::uint64_t n = 0;; ++n) {
    std::string candidate = "fib_transform_" + std::to_string(n);
    std::uint64_t index = 0;
    if (!m_folder->FindItemIndex(candidate, index)) return candidate;
  }
}

void CIncrementTransformer::CreateTempIntFib(const std::string& name, const std::string& tempName) {
  std::shared_ptr<CIncrementMeta> increment = m_folder->OpenIncrement(name);
  CheckEntries(*increment);
  logging::channels::stg().info(util::str_format("Creating temporary internal FIB. Item name: [%1]. Folder name: [%2].",
                                                 name, m_folder->GetName()));
  bool opened = false;
  std::shared_ptr<CIntFibMeta> fib = m_folder->CreateIntFib(tempName, nullptr, opened);
  std::vector<std::uint64_t> referenced;
  try {
    CopyBlocksMeta(*increment, *fib, referenced);
  } catch (const std::exception&) {
    fib.reset();  // the record object locks the temporary item against its removal
    RemoveTempIntFib(tempName, referenced);
    throw;
  }
  logging::channels::stg().info(util::str_format("Resetting increment [%1] content.", name));
  ReleaseIncrementBlocks(*increment, m_internals);
  // Neither item may stay locked for the removal and the rename that follow.
  fib.reset();
  increment.reset();
}

void CIncrementTransformer::CheckEntries(CIncrementMeta& increment) {
  const std::uint64_t blockSize = static_cast<std::uint64_t>(m_internals->GetMeta().GetStgFormat()->GetStdBlockSize());
  const std::uint64_t count = increment.GetBlocksCount();
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    CFibBlockInfo info;
    std::uint64_t fibBlockId = 0;
    increment.GetBlockSummary(i, info, fibBlockId);
    if (info.IsReserved()) throw exc::runtime_exc_t("Unexpected reserved block in target increment.");
    if (fibBlockId != i) throw exc::runtime_exc_t("FIB block [%1] is missing in increment.", i);
    // Archived and blob entries hold no storage block that the FIB could own.
    if (!info.IsSparse() && !info.IsStored())
      throw exc::runtime_exc_t("Unexpected block of location type [%1] in target increment. FIB block: [%2].",
                               std::string(SBlockLocation::GetName(info.GetLocation())), i);
    const std::uint64_t size = info.GetMetrics().GetLength();
    if (size == 0 || size > blockSize || (i + 1 < count && size != blockSize))
      throw exc::runtime_exc_t("Unexpected size [%1] of the FIB block [%2] in target increment. Block size: [%3].",
                               size, i, blockSize);
    total += size;
  }
  // Blocks that stop short of the increment's file would make a FIB that silently lacks its tail.
  const std::uint64_t fibSize = increment.GetFibSize();
  if (total != fibSize)
    throw exc::runtime_exc_t("The blocks of the increment hold [%1] bytes of its FIB of [%2] bytes.", total, fibSize);
}

void CIncrementTransformer::CopyBlocksMeta(CIncrementMeta& increment, CIntFibMeta& fib,
                                           std::vector<std::uint64_t>& referenced) {
  logging::trace_t scope(logging::channels::stg(),
                         util::str_format("Copying blocks metadata from increment [%1] to internal FIB [%2].",
                                          increment.GetName(), fib.GetName()));
  CFibContentMeta& content = fib.GetFibContentMeta();
  const std::shared_ptr<CBlocksStore> store = m_internals->GetBlocksStore();
  const std::uint64_t count = increment.GetBlocksCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    CFibBlockInfo info;
    std::uint64_t fibBlockId = 0;
    increment.GetBlockSummary(i, info, fibBlockId);
    if (info.IsReserved()) throw exc::runtime_exc_t("Unexpected reserved block in target increment.");
    if (fibBlockId != i) throw exc::runtime_exc_t("FIB block [%1] is missing in increment.", i);
    const io::block::data_block_metrics_t& metrics = info.GetMetrics();
    const auto size = static_cast<std::uint32_t>(metrics.GetLength());
    if (info.IsSparse()) {
      content.AppendBlock(i, size, SDigestBytes(metrics.GetDigestRef()));
      continue;
    }
    store->AddBlockRef(info.GetStorageBlockId(), 1);
    referenced.push_back(info.GetStorageBlockId());
    content.AppendBlock(i, size, SDigestBytes(metrics.GetDigestRef()), info.GetStorageBlockId(),
                        metrics.GetSharedMember());
  }
  scope.finish_quietly();
}

void CIncrementTransformer::RemoveTempIntFib(const std::string& tempName,
                                             const std::vector<std::uint64_t>& referenced) {
  // Best effort: the failure of the copy is what the caller hears about.
  try {
    const std::shared_ptr<CBlocksStore> store = m_internals->GetBlocksStore();
    for (const std::uint64_t id : referenced) store->ReleaseBlock(id);
    m_folder->DeleteItem(tempName);
  } catch (const std::exception& e) {
    logging::channels::stg().warning_exc(util::str_format("Failed to remove temporary internal FIB [%1].", tempName),
                                         e);
  }
}

void CFolder::TransformIncrementToIntFIB(const std::string& name) {
  CheckAccess(name);
  CIncrementTransformer(m_record, m_internals).Transform(name);
}

}  // namespace stglib::tstg
