// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/run_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/run_marks.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/increment.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/patch.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "io/cnt/props_dictionary.h"
#include "tests/StgLib/memory_stg_files.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/item_layer_test_support.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/support/exception_text.h"

namespace run_state_test {
namespace {

using namespace stglib::tstg;
using strings = std::vector<std::string>;

// An item a run wrote into the folder "vm": an increment or an internal FIB, completed or still
// being updated, naming the items of its run (none: no mark).
struct item_t {
  std::string name;
  bool increment;
  bool completed;
  strings run;
  std::string runValue = {};
  // A patch, whatever `increment` says: an item with no update to complete.
  bool patch = false;
};

std::shared_ptr<cnt::CPropsDictionary> props_of(const item_t& item) {
  auto props = std::make_shared<cnt::CPropsDictionary>();
  props->SetUInt64("size", 1);
  if (!item.runValue.empty()) props->SetMbs(stglib::shared::kRunItemsProp, item.runValue);
  return item.run.empty() ? props : stglib::shared::WithRunItems(props.get(), item.run);
}

class RunStateTest : public stgtest::fresh_context_test_t {
 protected:
  std::shared_ptr<IStg> Storage(const std::vector<item_t>& items) {
    auto file = std::make_shared<memstg::memory_stg_file_t>();
    const auto layer = std::make_shared<stglib::shared::CNormalStgPartitionLayer>(file, nullptr);
    const auto storage = CreateStg(layer, nullptr, nullptr, itemlayertest::kBlock, 0);
    const auto folder = storage->CreateFolder("vm");
    const auto options = std::make_shared<SFibRecordOptions>();
    for (const item_t& item : items) {
      if (item.patch) {
        const auto patch = folder->BeginPatchWrite(
            item.name, std::make_shared<CIntFibSummary>(item.name, itemlayertest::kBlock, true, false), options);
        patch->SetProps(props_of(item));
        patch->Complete();
      } else if (item.increment) {
        const auto increment = folder->BeginIncrementWrite(item.name, options);
        increment->WriteBlock(itemlayertest::data_fib_block(0, std::string(itemlayertest::kBlock, 'i')));
        increment->SetProps(props_of(item));
        if (item.completed) increment->Complete(itemlayertest::kBlock);
      } else {
        const auto fib = folder->BeginIntFIBWrite(item.name, nullptr, options);
        fib->AppendBlock(itemlayertest::data_fib_block(0, std::string(itemlayertest::kBlock, 'f')));
        fib->SetProps(props_of(item));
        if (item.completed) fib->Complete();
      }
    }
    return storage;
  }
};

TEST_F(RunStateTest, TheItemsOfTheRunNotThereOrNotCompletedAreItsUnfinishedOnes) {
  const strings run = {"disk.img", "second.img", "summary.xml"};
  const struct {
    const char* name;
    std::vector<item_t> items;
    strings unfinished;
  } cases[] = {
      {"every item of the run completed",
       {{"disk.img", true, true, run}, {"second.img", false, true, run}, {"summary.xml", true, true, run}},
       {}},
      {"the run broke off between items",
       {{"disk.img", true, true, run}, {"second.img", false, true, run}},
       {"summary.xml"}},
      {"the run broke off inside an item",
       {{"disk.img", true, true, run}, {"second.img", false, false, run}},
       {"second.img", "summary.xml"}},
      {"names compare without regard to case", {{"DISK.IMG", true, true, {"disk.img"}}}, {}},
      {"the runs of several recorders add up",
       {{"disk.img", true, true, {"disk.img"}}, {"second.img", true, false, {"second.img"}}},
       {"second.img"}},
      {"without marks, one item completed: read as before",
       {{"disk.img", true, true, {}}, {"second.img", true, false, {}}},
       {}},
      {"without marks, no item completed",
       {{"disk.img", true, false, {}}, {"second.img", false, false, {}}},
       {"disk.img", "second.img"}},
      {"a folder without items", {}, {}},
      {"a patch among the items is no unfinished one",
       {{"disk.img", true, true, {"disk.img", "old.img"}}, {"old.img", false, false, {}, {}, true}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto storage = Storage(c.items);
    EXPECT_EQ(FindUnfinishedRunItems(*storage, "vm"), c.unfinished);
    EXPECT_TRUE(FindUnfinishedRunItems(*storage, "absent").empty());
    storage->Close();
  }
}

TEST_F(RunStateTest, ADamagedRunMarkIsRefusedNamingTheFolder) {
  const auto storage = Storage({{"disk.img", true, true, {}, "5:disk"}});
  const std::vector<std::string> lines = stgregtest::messages_of([&] { FindUnfinishedRunItems(*storage, "vm"); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "The item property [BackupRunItems] is damaged at byte [0].");
  EXPECT_EQ(lines[1], "Failed to read the backup run of the folder [vm].");
  storage->Close();
}

}  // namespace
}  // namespace run_state_test
