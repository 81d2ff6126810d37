// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/run_state.h"

#include <algorithm>
#include <map>
#include <memory>
#include <strings.h>

#include "StgLib/stglib/shared/restorepoint/run_marks.h"
#include "StgLib/stglib/stg_item_info.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/increment.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "StgLib/stglib/tstg/stg_object.h"
#include "core/exc/rethrow.h"

namespace stglib::tstg {

namespace {

constexpr std::int32_t kItemFolder = 1;
constexpr std::int32_t kItemExtFib = 2;
constexpr std::int32_t kItemIntFib = 3;
constexpr std::int32_t kItemIncrement = 5;

struct no_case_less_t {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

bool IsCompleted(IFolder& folder, const SStgItemInfo& item, const std::shared_ptr<shared::IFileLayer>& layer) {
  if (item.kind == kItemIncrement) {
    const auto increment = std::dynamic_pointer_cast<IIncrement>(layer);
    return increment && increment->GetIncrementMeta() && !increment->GetIncrementMeta()->IsUpdateInProgress();
  }
  // Only a FIB has an update to complete; another item is as it was written.
  if (item.kind != kItemExtFib && item.kind != kItemIntFib) return true;
  const std::shared_ptr<IFibSummary> summary = folder.FindFib(item.name);
  return !summary || summary->IsUpdateCompleted();
}

}  // namespace

std::vector<std::string> FindUnfinishedRunItems(IStg& storage, const std::string& folderPath) {
  // Other storages (a storage service's) are read as they always were.
  if (dynamic_cast<CTStg*>(&storage) == nullptr) return {};
  try {
    const std::shared_ptr<IFolder> folder = storage.OpenFolder(folderPath);
    if (!folder) return {};
    std::vector<SStgItemInfo> items;
    folder->EnumItems(items);
    std::map<std::string, bool, no_case_less_t> completed;
    std::vector<std::string> run;
    for (const SStgItemInfo& item : items) {
      if (item.kind == kItemFolder) continue;
      const std::shared_ptr<shared::IFileLayer> layer = folder->TryOpenFileLayer(item.name, true);
      completed[item.name] = IsCompleted(*folder, item, layer);
      std::vector<std::string> named;
      if (layer && shared::FindRunItems(layer->GetProps().get(), named))
        for (std::string& name : named)
          if (std::none_of(run.begin(), run.end(),
                           [&](const std::string& known) { return strcasecmp(known.c_str(), name.c_str()) == 0; }))
            run.push_back(std::move(name));
    }
    std::vector<std::string> unfinished;
    if (run.empty()) {
      if (std::none_of(completed.begin(), completed.end(), [](const auto& entry) { return entry.second; }))
        for (const auto& entry : completed) unfinished.push_back(entry.first);
      return unfinished;
    }
    for (const std::string& name : run) {
      const auto found = completed.find(name);
      if (found == completed.end() || !found->second) unfinished.push_back(name);
    }
    return unfinished;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read the backup run of the folder [%1].", folderPath, e);
  }
}

}  // namespace stglib::tstg
