// SPDX-License-Identifier: GPL-3.0-or-later
// The storage object's listing of items, its metrics and the statistics made from them.
#include <algorithm>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/stg_stat.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "StgLib/stglib/tstg/stg_object.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/readable.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::tstg {

namespace {

// The block size a metrics record states before the metadata has set it.
constexpr std::uint64_t kMetricsDefaultBlockSize = 1048576;

// part x 100 / whole, at most 100. The product is taken in 128 bits: a descriptor count read from
// a damaged storage times the block size must neither wrap nor reach a division by zero.
std::int32_t CappedPercent(std::uint64_t part, std::uint64_t wholeFactor1, std::uint64_t wholeFactor2) {
  const unsigned __int128 whole = static_cast<unsigned __int128>(wholeFactor1) * wholeFactor2;
  if (whole == 0) return 100;
  const unsigned __int128 percent = static_cast<unsigned __int128>(part) * 100 / whole;
  return static_cast<std::int32_t>(std::min<unsigned __int128>(percent, 100));
}

void LogMetrics(const SStgMetrics& metrics) {
  const logging::channel_t& stg = logging::channels::stg();
  stg.info("Storage metrics:");
  stg.info("{");
  {
    const logging::indent_scope_t storageLevel(stg);
    stg.info(util::str_format("Storage size: [%1]", util::to_str_thousands_or_zero(metrics.storageSize)));
    stg.info(util::str_format("De-duplicated blocks number: [%1]", util::to_str(metrics.dedupBlocksNumber)));
    stg.info("Internal objects");
    stg.info("{");
    {
      const logging::indent_scope_t objectsLevel(stg);
      stg.info(util::str_format("FIBs number: [%1]", util::to_str(metrics.intFibCount)));
      stg.info(util::str_format("Patches number: [%1]", util::to_str(metrics.patchCount)));
      stg.info(util::str_format("Increments number: [%1]", util::to_str(metrics.incrementCount)));
      stg.info(
          util::str_format("Summary data size: [%1].", util::to_str_thousands_or_zero(metrics.intSummaryDataSize)));
      stg.info(util::str_format("Blocks number: [%1].", util::to_str(metrics.intBlocksNumber)));
    }
    stg.info("}");
    stg.info("External objects");
    stg.info("{");
    {
      const logging::indent_scope_t objectsLevel(stg);
      stg.info(util::str_format("FIB number: [%1]", util::to_str(metrics.extFibCount)));
      stg.info(
          util::str_format("Summary data size: [%1].", util::to_str_thousands_or_zero(metrics.extSummaryDataSize)));
    }
    stg.info("}");
  }
  stg.info("}");
}

}  // namespace

void CTStg::EnumStgItems(std::vector<SStgItemInfo>& items) {
  try {
    logging::trace_t trace(logging::channels::stg(), "Enumerating storage items");
    const std::shared_ptr<CMeta> meta = m_internals->GetMetaPtr();
    const std::shared_ptr<CDir> dir = meta->GetDir();
    const std::shared_ptr<CStgLibContext> context = CStgLibContext::Get();
    // One walk that holds the records on its way down, so that folders sharing an items vector are
    // refused as they are met; a walk of the paths from the root would see each path alone.
    CDir::VisitFolders(dir->GetRoot(), "/",
                       [&](const std::shared_ptr<CFolderMeta>& folder, const std::string& folderPath) {
                         std::list<SFolderItemInfo> listed;
                         folder->EnumItems(listed);
                         std::vector<std::string> subfolders;
                         for (SFolderItemInfo& item : listed) {
                           std::string itemPath = CDir::JoinPath(folderPath, item.name);
                           if (!context->IsInternalPathAccessible(itemPath)) continue;
                           if (item.type == kDirItemFolder) {
                             subfolders.push_back(std::move(item.name));
                             continue;
                           }
                           SStgItemInfo info;
                           info.kind = item.type;
                           info.name = std::move(itemPath);
                           info.size = item.size;
                           items.push_back(std::move(info));
                         }
                         // The last subfolder listed is walked first; a folder's own items come
                         // before any below it.
                         return std::vector<std::string>(subfolders.rbegin(), subfolders.rend());
                       });
    trace.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to enumerate storage items", e);
  }
}

void CTStg::CollectMetrics(SStgMetrics& metrics) {
  try {
    logging::trace_t trace(logging::channels::stg(), util::str_format("Collecting storage metrics. Storage: [%1].",
                                                                      m_internals->GetStgPath().ToString()));
    m_internals->GetMetaPtr()->CollectMetrics(metrics);
    LogMetrics(metrics);
    trace.finish_with_message("Metrics were collected.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to collect storage metrics.", e);
  }
}

shared::SStgStat CTStg::GetStat() {
  SStgMetrics metrics;
  metrics.stdBlockSize = kMetricsDefaultBlockSize;
  CollectMetrics(metrics);
  shared::SStgStat stat;
  stat.totalSize = metrics.storageSize + metrics.expectedExtStoreSize;
  stat.dataSize = metrics.intSummaryDataSize + metrics.extSummaryDataSize;
  stat.dedupPercent = CappedPercent(std::max<std::uint64_t>(metrics.dedupBlocksNumber, 1),
                                    std::max<std::uint64_t>(metrics.intBlocksNumber, 1), 1);
  stat.compressionPercent = metrics.dedupBlocksNumber == 0
                                ? 0
                                : CappedPercent(metrics.storageSize, metrics.dedupBlocksNumber, metrics.stdBlockSize);
  return stat;
}

}  // namespace stglib::tstg
