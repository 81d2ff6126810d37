// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/shared/restorepoint/run_marks.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/fib.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/stg.h"
#include "tests/StgLib/recorder/recorder_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/backup/cut_stg_factory.h"
#include "tests/backup/synth_recorder_test_support.h"
#include "tests/support/bytes.h"

// A full backup storage and another one in memory, opened by path through the test factory, for
// tables of folder states: what a run and its rollback leave in them, read back as text.
namespace synthtest {

inline const std::string kTargetStg = "full.ksf";
inline const std::string kOtherStg = "rollback.ksr";
inline constexpr const char* kItemName = "f.img";

// Three images of one file, numbered lines of `word`: an older one, the one before the run (block
// 1 changed) and the run's (block 0 changed, one block longer).
struct images_t {
  std::string word;
  std::string text(std::uint64_t seed, std::uint64_t size) const {
    return testsupport::numbered_lines(word, seed, size);
  }
  std::string older() const { return text(1, 3 * kBlock + 5); }
  std::string before() const {
    std::string s = older();
    s.replace(kBlock, kBlock, text(2, kBlock));
    return s;
  }
  std::string after() const {
    std::string s = before() + text(3, kBlock);
    s.replace(0, kBlock, text(4, kBlock));
    return s;
  }
};

class synth_folders_test_t : public stgtest::fresh_context_test_t {
 protected:
  void SetUp() override {
    fresh_context_test_t::SetUp();
    stglib::CStgLibContext::Get()->AddFactory(kPlatform, m_factory);
  }

  // The item's folder in the storage; the tests name the rollback folder beside the full
  // backup's "rb".
  static stglib::CStgItemPath Folder(const std::string& storage, const std::string& folder = kFolder) {
    return folder_on_platform(storage, folder);
  }
  // Both storages made anew, empty but for the item's folder.
  void FreshStorages() {
    m_factory->Create(kTargetStg, kBlock, {kFolder});
    m_factory->Create(kOtherStg, kBlock, {kFolder});
  }
  // Runs the action on the folder of a storage opened for write, then commits.
  void Change(const std::string& storage, const std::string& folder,
              const std::function<void(stglib::tstg::IFolder&)>& action) {
    const auto stg =
        stglib::tstg::OpenStg4Write(layer_of(m_factory->files[storage]), m_factory->extFs, nullptr, nullptr);
    action(*stg->CreateFolder(folder));
    stg->GetMetaPtr()->Flush(false, std::string());
    stg->Close();
  }
  // The item's bytes when it is there and completed, "<ext>" before those of an external FIB;
  // else "<none>", "<patch>", "<added>" (the mark of an item the run added) or "<unfinished>".
  std::string Bytes(const std::string& storage, const std::string& folder = kFolder) {
    const auto stg =
        stglib::tstg::OpenStg4Read(layer_of(m_factory->files[storage]), m_factory->extFs, nullptr, nullptr);
    std::string out = "<none>";
    if (const auto opened = stg->OpenFolder(folder)) {
      std::vector<stglib::tstg::SStgItemInfo> items;
      opened->EnumItems(items);
      for (const auto& item : items) {
        if (item.name != kItemName) continue;
        if (item.kind == 4) {
          const auto patch = opened->TryOpenFileLayer(kItemName, true);
          out = stglib::shared::IsItemAddedByRun(patch->GetProps().get()) ? "<added>" : "<patch>";
          continue;
        }
        const auto summary = opened->FindFib(kItemName);
        if (!summary->IsUpdateCompleted()) {
          out = "<unfinished>";
        } else {
          const auto fib = std::dynamic_pointer_cast<stglib::tstg::IFib>(opened->TryOpenFileLayer(kItemName, true));
          out = (summary->IsIntFib() ? "" : "<ext>") + rectest::bytes_of(*fib);
        }
      }
    }
    stg->Close();
    return out;
  }

  std::shared_ptr<cut_factory_t> m_factory = std::make_shared<cut_factory_t>();
};

// Where a case keeps the rollback, and what an earlier run left in the rollback folder.
enum class rollback_t { none, elsewhere, sameStorage };
enum class left_t { nothing, patch, completedCopy, unmarkedCopy, unfinishedCopy };

}  // namespace synthtest
