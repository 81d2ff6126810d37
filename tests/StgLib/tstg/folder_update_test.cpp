// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/fib_src_restore_info.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/ext_fib.h"
#include "StgLib/stglib/tstg/ext_fib_importer.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/increment.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/patch.h"
#include "StgLib/stglib/tstg/stg_object.h"
#include "core/io/in_out.h"
#include "io/cnt/props_dictionary.h"
#include "io/digest/digests_array.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/cout_multiplexor.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/ext_fib_test_support.h"
#include "tests/StgLib/tstg/item_layer_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"

namespace folderupdatetest {
namespace {

using namespace stglib::tstg;
using itemlayertest::data_fib_block;
using itemlayertest::kBlock;
using itemlayertest::sparse_fib_block;
using itemlayertest::text_of;
using stginttest::lines_of;
using strings = std::vector<std::string>;

// Compared for equality with the first line that lines_of returns, so the wording here has to
// match the raised message character for character.
const std::string kAnotherKind = "There is an folder item with the specified name and another type.";

// Each call makes a new object, so no two writes in a test share their options. Without an
// argument deduplication is off; the tests that count block references pass true.
std::shared_ptr<SFibRecordOptions> options(bool dedup = false) {
  auto out = std::make_shared<SFibRecordOptions>();
  out->Dedup = dedup;
  return out;
}

std::shared_ptr<stglib::shared::CFibSrcRestoreInfo> undir_info(const std::string& path) {
  return std::make_shared<stglib::shared::CFibSrcRestoreInfo>(
      std::make_shared<stglib::shared::CExtFibIdentity>(extfibtest::identity_of(path)));
}

// A new storage in memory (with replicated files in memory) and folders over its directory.
struct update_storage_t {
  update_storage_t() : s(kBlock) {}

  // A new folder object is built over the directory root on every call, from the internals current
  // at that moment. Call it again after s.Reopen() instead of keeping a folder obtained before.
  std::shared_ptr<IFolder> root() {
    return std::make_shared<CFolder>("", s.internals->GetMeta().GetDir()->GetRoot(), s.internals);
  }
  // The internal FIB `name` of `folder` with the given block contents, completed.
  static std::string write_fib(IFolder& folder, const std::string& name, const std::vector<std::string>& blocks,
                               bool dedup = false) {
    // The null second argument means that the FIB starts without undir information.
    const auto fib = folder.BeginIntFIBWrite(name, nullptr, options(dedup));
    std::string bytes;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      // The index given to the block is its position in the FIB, so the contents joined in the
      // same order are the bytes a restore must give. The last block may be shorter than kBlock.
      fib->AppendBlock(data_fib_block(i, blocks[i]));
      bytes += blocks[i];
    }
    fib->Complete();
    return bytes;
  }
  // The names of the folder record at the path, past any internal path filter.
  std::vector<std::string> record_names(const std::vector<std::string>& path) {
    std::list<SFolderItemInfo> items;
    s.internals->GetMeta().GetDir()->GetFolder(path)->EnumItems(items);
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.name);
    return out;
  }
  // Keeps the order EnumItems reports. Callers compare whole lists, and they expect the order in
  // which the items were created.
  std::vector<std::string> names(IFolder& folder) {
    std::vector<SStgItemInfo> items;
    folder.EnumItems(items);
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.name);
    return out;
  }
  // The usage counter of every storage block descriptor, by block id.
  std::vector<std::uint32_t> usage() {
    // The result covers every id from 0 up to the descriptor count, freed ones included: a block
    // without references stays in the list with the counter 0. Lists taken before and after a
    // deletion can therefore be compared index by index.
    const auto blocks = s.internals->GetMeta().GetBlocksStoreMeta();
    std::vector<std::uint32_t> out;
    for (std::uint64_t id = 0; id < blocks->GetDescriptorsCount(); ++id)
      out.push_back(std::uint32_t{blocks->OpenDescriptor(id).Get().usageCounter});
    return out;
  }

  extfibtest::ext_storage_t s;
};

// What the layers restore, exported from the newest to the oldest (the last one a FIB).
std::string restore(const std::vector<std::shared_ptr<stglib::shared::IFileLayer>>& layers) {
  // The forced flag is found by comparing the address of the layer with that of the first vector
  // element. This works only because the loop variable is a reference; a copy would have another
  // address, and the first layer would be exported forced too.
  const auto point = std::make_shared<stgtest::test_restore_point_t>("file", 0, kBlock);
  // As the restore point build does: the layers below the first one are exported forced.
  for (const auto& layer : layers) layer->ExportFileBase(point, &layer != &layers.front());
  return point->Restore();
}

// The names in the reasons of the deletion commits the log shows, in order.
strings deletion_commits(const std::string& log) {
  // For "Reason: [Item disk deletion]" at position 0, the opening text is 14 characters long and
  // the closing text starts at 18, so the 4 characters from 14 on are taken: "disk". An opening
  // without a closing text after it ends the scan.
  strings names;
  const std::string open = "Reason: [Item ";
  const std::string close = " deletion]";
  for (std::size_t at = log.find(open); at != std::string::npos; at = log.find(open, at + 1)) {
    const std::size_t end = log.find(close, at);
    if (end == std::string::npos) break;
    names.push_back(log.substr(at + open.size(), end - at - open.size()));
  }
  return names;
}

// The path filter test changes the context that CStgLibContext::Get() returns and does not undo
// this in its body, so the tests must not share one context.
class FolderUpdateTest : public stgtest::fresh_context_test_t {};

// Writes one item through each creating call, reopens the storage, and restores each item from its
// layers. The writers and folders live in an inner scope, so none of them is held across Reopen().
TEST_F(FolderUpdateTest, ItemsWrittenThroughTheFolderReopenFromTheCommittedStorageWithTheirBytes) {
  update_storage_t st;
  // The last block has 5000 bytes, so the FIB does not end on a block boundary and the restore has
  // to keep its exact size.
  const std::vector<std::string> fibBlocks = {text_of(10, kBlock), text_of(11, kBlock), text_of(12, 5000)};
  std::string fibBytes;
  // A patch holds what the FIB had before, an increment what it has after. Through the patch,
  // block 1 becomes text 21. Through the increment, block 2 becomes a full block and block 3 adds
  // 100 bytes, so the size goes from 2 * kBlock + 5000 to 3 * kBlock + 100.
  std::string olderBytes = fibBlocks[0] + text_of(21, kBlock) + fibBlocks[2];
  std::string newerBytes = fibBlocks[0] + fibBlocks[1] + text_of(32, kBlock) + text_of(33, 100);
  std::string replicaBytes;
  {
    const auto root = st.root();
    const auto sub = root->CreateSubfolder("vm");
    fibBytes = update_storage_t::write_fib(*sub, "disk", fibBlocks);

    const auto patch = sub->BeginPatchWrite("disk.patch", sub->FindFib("disk"), options());
    patch->WriteBlock(data_fib_block(1, text_of(21, kBlock)));
    patch->Complete();

    const auto increment = sub->BeginIncrementWrite("disk.inc", options());
    increment->WriteBlock(data_fib_block(2, text_of(32, kBlock)));
    increment->WriteBlock(data_fib_block(3, text_of(33, 100)));
    // Takes the size of the whole FIB after the increment, not the amount of data the increment
    // holds. Here that is 3 * kBlock + 100 for two written blocks.
    increment->Complete(newerBytes.size());

    auto props = std::make_shared<cnt::CPropsDictionary>();
    props->SetMbs("origin", "new increment");
    const auto fresh = sub->BeginNewIncrementWrite("disk.new", fibBytes.size(), props, options());
    // A sparse block carries no data but still hides block 0 of the FIB below it. The restore must
    // therefore begin with kBlock zero bytes and take blocks 1 and 2 from "disk".
    fresh->WriteBlock(sparse_fib_block(0, kBlock));
    fresh->Complete(fibBytes.size());

    SExtFibAttachSpec spec;
    spec.identity = std::make_shared<stglib::shared::CExtFibIdentity>(extfibtest::identity_of("/replica/d.vmdk"));
    const auto ext = sub->BeginExtFIBWrite("replica", spec);
    replicaBytes = text_of(40, kBlock) + text_of(41, 700);
    ext->AppendBlock(data_fib_block(0, text_of(40, kBlock)));
    ext->AppendBlock(data_fib_block(1, text_of(41, 700)));
    ext->Complete();
  }
  // No Commit() is called by the test before this. What is read back afterwards relies on the
  // writes having saved their own results.
  st.s.Reopen();
  const auto sub = st.root()->GetSubfolder("vm");
  const auto fib = sub->TryOpenFileLayer("disk", true);
  ASSERT_NE(fib, nullptr);
  EXPECT_TRUE(restore({fib}) == fibBytes);
  const auto patch = sub->TryOpenFileLayer("disk.patch", true);
  ASSERT_NE(std::dynamic_pointer_cast<IPatch>(patch), nullptr);
  // The order matters: the patch comes first and its block 1 wins, while blocks 0 and 2 come from
  // the FIB below it.
  EXPECT_TRUE(restore({patch, sub->TryOpenFileLayer("disk", true)}) == olderBytes);
  const auto increment = sub->TryOpenFileLayer("disk.inc", true);
  ASSERT_NE(std::dynamic_pointer_cast<IIncrement>(increment), nullptr);
  EXPECT_TRUE(restore({increment, sub->TryOpenFileLayer("disk", true)}) == newerBytes);
  const auto fresh = sub->TryOpenFileLayer("disk.new", true);
  ASSERT_NE(std::dynamic_pointer_cast<IIncrement>(fresh), nullptr);
  EXPECT_TRUE(restore({fresh, sub->TryOpenFileLayer("disk", true)}) ==
              std::string(kBlock, '\0') + fibBlocks[1] + fibBlocks[2]);
  const auto replica = sub->TryOpenFileLayer("replica", true);
  ASSERT_NE(replica, nullptr);
  EXPECT_TRUE(restore({replica}) == replicaBytes);

  std::vector<SStgItemInfo> items;
  sub->EnumItems(items);
  // The items come in the order of their creation: the internal FIB has kind 3, the patch 4, both
  // increments 5 and the external FIB 2. An increment made by BeginNewIncrementWrite has no kind
  // of its own.
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].kind, 3);
  EXPECT_EQ(items[1].kind, 4);
  EXPECT_EQ(items[2].kind, 5);
  EXPECT_EQ(items[3].kind, 5);
  EXPECT_EQ(items[4].kind, 2);
  // Read from the directory record and not through a layer, to show that the properties passed at
  // creation were stored with the record.
  const auto freshRecord = st.s.internals->GetMeta().GetDir()->GetFolder({"vm"})->FindItem("disk.new");
  ASSERT_NE(freshRecord, nullptr);
  EXPECT_EQ(freshRecord->GetProperties()->GetMbs("origin"), "new increment");
}

// Each kind of update is begun twice on one name; the first call has to log a creation and the
// second a reuse. The capture starts after the subfolder is made, so it holds only what the
// updates log.
TEST_F(FolderUpdateTest, BeginningAnUpdateLogsWhetherTheRecordIsNewOrReused) {
  update_storage_t st;
  const auto root = st.root();
  const auto vm = root->CreateSubfolder("vm");
  log_capture_t log;
  update_storage_t::write_fib(*vm, "disk", {text_of(1, 100)});
  // Completes without appending a block. The FIB keeps its 100 bytes, which the patch message
  // checked below reports as the FIB size.
  vm->BeginIntFIBWrite("disk", nullptr, options())->Complete();
  vm->BeginPatchWrite("p", vm->FindFib("disk"), options())->Complete();
  vm->BeginPatchWrite("p", vm->FindFib("disk"), options())->Complete();
  vm->BeginIncrementWrite("i", options())->Complete(0);
  vm->BeginIncrementWrite("i", options())->Complete(0);
  const std::string text = log.text();
  const std::string folder = vm->GetPath().ToString();
  // The creation line of a patch bears the name of its FIB, "disk", while the reuse line bears the
  // name of the patch itself, "p". Both are matched exactly as substrings, line end included.
  for (const std::string& line :
       {"New internal FIB [disk] was created. Folder: [" + folder + "]\n",
        "FIB [disk] already exists. Incremental update is assumed. Folder: [" + folder + "].\n",
        std::string("New patch [disk] is created. FIB size: [100].\n"),
        std::string("Patch [p] already exists and will be reused.\n"),
        std::string("Metadata for the new increment [i] is created.\n"),
        std::string("Increment [i] already exists and will be reused.\n")})
    EXPECT_THAT(text, testing::HasSubstr(line));
}

// Each creating operation on a name of every kind: the same kind is reused, another kind refused.
TEST_F(FolderUpdateTest, ANameIsReusedForItsOwnKindAndRefusedForAnyOther) {
  update_storage_t st;
  const auto root = st.root();
  update_storage_t::write_fib(*root, "fib", {text_of(1, kBlock)});
  {
    const auto patch = root->BeginPatchWrite("patch", root->FindFib("fib"), options());
    patch->WriteBlock(data_fib_block(0, text_of(2, kBlock)));
    patch->Complete();
    const auto increment = root->BeginIncrementWrite("inc", options());
    increment->WriteBlock(data_fib_block(0, text_of(3, kBlock)));
    increment->Complete(kBlock);
    SExtFibAttachSpec spec;
    spec.identity = std::make_shared<stglib::shared::CExtFibIdentity>(extfibtest::identity_of("/r/ext"));
    root->BeginExtFIBWrite("ext", spec)->Complete();
    root->CreateSubfolder("sub");
  }
  const strings all = {"fib", "patch", "inc", "ext", "sub"};

  struct op_t {
    std::string kind;  // the name it reuses
    // The percent sign stands for the item name and is replaced before the comparison. The text is
    // matched as the beginning of the last line, so what follows it may vary.
    std::string trace;
    // Only begins the update: the writer it may return is dropped at once without Complete().
    std::function<void(IFolder&, const std::string&)> begin;
  };
  // The last operation has an empty kind, which equals none of the names, so
  // BeginNewIncrementWrite is expected to refuse all five, an increment included. The others
  // accept exactly the one name of their own kind.
  const std::vector<op_t> ops = {
      {"fib", "tr:Failed to open internal FIB for update. FIB: [%]",
       [](IFolder& f, const std::string& n) { f.BeginIntFIBWrite(n, nullptr, options()); }},
      {"ext", "tr:Failed to open external FIB for update. FIB: [%]. External object: [",
       [](IFolder& f, const std::string& n) {
         SExtFibAttachSpec spec;
         // For the name "ext" this gives "/r/ext", the identity the item was created with, so the
         // accepted case reopens the same external object.
         spec.identity = std::make_shared<stglib::shared::CExtFibIdentity>(extfibtest::identity_of("/r/" + n));
         f.BeginExtFIBWrite(n, spec);
       }},
      {"patch", "tr:Failed to open patch for update. Patch: [%].",
       [&](IFolder& f, const std::string& n) { f.BeginPatchWrite(n, root->FindFib("fib"), options()); }},
      {"inc", "tr:Failed to open increment for update. Increment: [%].",
       [](IFolder& f, const std::string& n) { f.BeginIncrementWrite(n, options()); }},
      {"", "tr:Failed to create new increment for update. Increment: [%].",
       [](IFolder& f, const std::string& n) { f.BeginNewIncrementWrite(n, kBlock, nullptr, options()); }},
  };
  for (const op_t& op : ops) {
    for (const std::string& name : all) {
      std::string trace = op.trace;
      trace.replace(trace.find('%'), 1, name);
      if (name == op.kind) {
        EXPECT_NO_THROW(op.begin(*root, name)) << op.trace << " on " << name;
        continue;
      }
      const strings lines = lines_of([&] { op.begin(*root, name); });
      ASSERT_FALSE(lines.empty());
      // An existing increment is of the right kind for BeginNewIncrementWrite but must not be
      // reused by it, hence a message of its own. Every other refusal is about the kind.
      const std::string expectedFirst =
          op.kind.empty() && name == "inc" ? "Increment 'inc' already created." : kAnotherKind;
      EXPECT_EQ(lines.front(), expectedFirst) << op.trace << " on " << name;
      EXPECT_THAT(lines.back(), testing::StartsWith(trace)) << name;
    }
    // Checked after each operation has met all five names. A refused call must not leave a record
    // behind, and an accepted one must not add a second record of the same name.
    EXPECT_EQ(st.names(*root), all) << "no record was added: " << op.trace;
  }

  // Names compare without regard to case: a case variant reaches the same record.
  root->BeginIncrementWrite("INC", options())->Complete(kBlock);
  EXPECT_EQ(st.names(*root), all);
  const auto inc = root->TryOpenFileLayer("inc", true);
  EXPECT_TRUE(restore({inc, root->TryOpenFileLayer("fib", true)}) == text_of(3, kBlock))
      << "the reused increment keeps what it held";
}

// The undir information passed when a FIB is created decides. On reuse the argument changes
// nothing: "plain" does not gain information from a pointer, and "copy" does not lose it through a
// null one.
TEST_F(FolderUpdateTest, AReusedInternalFibKeepsItsRestoreInformation) {
  update_storage_t st;
  const auto root = st.root();
  root->BeginIntFIBWrite("plain", nullptr, options())->Complete();
  root->BeginIntFIBWrite("plain", undir_info("/src/a"), options())->Complete();
  root->BeginIntFIBWrite("copy", undir_info("/src/b"), options())->Complete();
  root->BeginIntFIBWrite("copy", nullptr, options())->Complete();
  // The cast result is used without a check, so call this only with names of internal FIBs; for
  // any other summary type it is null.
  const auto summary = [&](const std::string& name) {
    return std::dynamic_pointer_cast<CIntFibSummary>(root->FindFib(name));
  };
  EXPECT_FALSE(summary("plain")->HasUndirInfo());
  EXPECT_TRUE(summary("copy")->HasUndirInfo());
}

TEST_F(FolderUpdateTest, UndirInformationIsReplacedOnInternalFibsOnlyAndCommitted) {
  update_storage_t st;
  {
    const auto root = st.root();
    update_storage_t::write_fib(*root, "a", {text_of(1, 10)});
    update_storage_t::write_fib(*root, "b", {text_of(2, 10)});
    root->BeginIncrementWrite("inc", options())->Complete(0);
    root->BeginPatchWrite("patch", root->FindFib("a"), options())->Complete();
    // The name is written in the other case on purpose: the record "a" has to be found and
    // changed, as the check after the reopening shows.
    root->SetIntFibUndirInfo("A", undir_info("/src/a"));
    EXPECT_EQ(lines_of([&] { root->SetIntFibUndirInfo("missing", undir_info("/x")); }),
              (strings{"Item does not exist.", "tr:Failed to set undir references for the item [missing]."}));
    // The number in the message is the kind of the item, as EnumItems reports it: 4 for a patch
    // and 5 for an increment.
    EXPECT_EQ(lines_of([&] { root->SetIntFibUndirInfo("patch", undir_info("/x")); }),
              (strings{"The specified item is not an internal FIB (4).",
                       "tr:Failed to set undir references for the item [patch]."}));
    // A null pointer, which would remove the information from an internal FIB, is refused here as
    // well, so the kind is checked whatever the argument is.
    EXPECT_EQ(lines_of([&] { root->SetIntFibUndirInfo("inc", nullptr); }).front(),
              "The specified item is not an internal FIB (5).");
    // The information is first set and then removed. Without the first call, finding none after
    // the reopening would not show that a null pointer removes anything.
    root->SetIntFibUndirInfo("b", undir_info("/src/b"));
    root->SetIntFibUndirInfo("b", nullptr);
  }
  st.s.Reopen();
  const auto root = st.root();
  EXPECT_TRUE(std::dynamic_pointer_cast<CIntFibSummary>(root->FindFib("a"))->HasUndirInfo());
  EXPECT_FALSE(std::dynamic_pointer_cast<CIntFibSummary>(root->FindFib("b"))->HasUndirInfo())
      << "an empty pointer removes the information";
}

// Builds a folder tree with every kind of item, deletes it with one call, and compares the block
// counters, the replicated file and the logged commits. Deduplication is on so that some blocks
// have two references, and a release too many or too few shows in the counters.
TEST_F(FolderUpdateTest, DeletingASubfolderReleasesEveryBlockItsItemsHeldDepthFirst) {
  update_storage_t st;
  const auto root = st.root();
  // One block shared with an item outside the subfolder, one shared inside it.
  update_storage_t::write_fib(*root, "keep.bin", {text_of(1, kBlock)}, true);
  {
    const auto vm = root->CreateSubfolder("vm");
    update_storage_t::write_fib(*vm, "disk", {text_of(1, kBlock), text_of(2, kBlock)}, true);
    const auto patch = vm->BeginPatchWrite("disk.patch", vm->FindFib("disk"), options(true));
    patch->WriteBlock(data_fib_block(1, text_of(3, kBlock)));
    patch->Complete();
    const auto increment = vm->BeginIncrementWrite("disk.inc", options(true));
    increment->WriteBlock(data_fib_block(0, text_of(4, kBlock)));
    increment->Complete(2 * kBlock);
    const auto deeper = vm->CreateSubfolder("deeper");
    // The two equal blocks are stored once, with a counter of 2. Deleting this one item must give
    // back both references.
    update_storage_t::write_fib(*deeper, "twice", {text_of(5, kBlock), text_of(5, kBlock), text_of(6, 300)}, true);
    // The new increment begins with a size of 3 * kBlock, but the size given to Complete() is 2 *
    // kBlock + 300, matching its short last block.
    const auto deepInc = deeper->BeginNewIncrementWrite("twice.inc", 3 * kBlock, nullptr, options(true));
    deepInc->WriteBlock(data_fib_block(2, text_of(7, 300)));
    deepInc->Complete(2 * kBlock + 300);
    SExtFibAttachSpec spec;
    spec.identity = std::make_shared<stglib::shared::CExtFibIdentity>(extfibtest::identity_of("/r/deep.vmdk"));
    const auto ext = deeper->BeginExtFIBWrite("deep.vmdk", spec);
    // Text 8 goes to the replicated file and not to the storage blocks, which is why seven
    // descriptors are expected below and not eight.
    ext->AppendBlock(data_fib_block(0, text_of(8, kBlock)));
    ext->Complete();
  }
  st.s.Commit();
  const std::vector<std::uint32_t> before = st.usage();
  ASSERT_EQ(before.size(), 7u) << "blocks 1 to 7 once each: 1 and 5 are deduplicated";
  // Counts how many blocks have each counter value. Texts 1 and 5 have two references and the
  // other five texts one, so counts[2] is 2.
  std::map<std::uint32_t, int> counts;
  for (const std::uint32_t u : before) ++counts[u];
  EXPECT_EQ(counts[2], 2) << "the block shared with keep.bin and the one twice in deeper/twice";
  // Makes sure the replicated file is there before the deletion; otherwise its absence afterwards
  // would prove nothing.
  ASSERT_TRUE(st.s.fs->Get(extfibtest::identity_of("/r/deep.vmdk")));

  {
    log_capture_t log;
    // The log shows the name as it is passed here, so the last commit reads "VM" although the
    // record is named "vm". The items come in the order of creation, with the contents of "deeper"
    // just before "deeper" itself.
    root->Delete("VM");
    EXPECT_EQ(deletion_commits(log.text()),
              (strings{"disk", "disk.patch", "disk.inc", "twice", "twice.inc", "deep.vmdk", "deeper", "VM"}))
        << "one commit per item, the items below a folder before the folder";
  }

  EXPECT_EQ(st.names(*root), strings{"keep.bin"});
  EXPECT_EQ(st.s.fs->Get(extfibtest::identity_of("/r/deep.vmdk")), nullptr) << "the replicated file is deleted";
  const std::vector<std::uint32_t> after = st.usage();
  ASSERT_EQ(after.size(), before.size());
  // Of the seven blocks only text 1 may still be in use: its counter goes from 2 to 1 because
  // "disk" gives its reference back and keep.bin keeps its own.
  int held = 0;
  for (std::size_t id = 0; id < after.size(); ++id) {
    if (after[id] != 0) {
      ++held;
      EXPECT_EQ(after[id], 1u) << "block " << id << " keeps the reference of keep.bin only";
    }
  }
  EXPECT_EQ(held, 1);
  const auto keep = root->TryOpenFileLayer("keep.bin", true);
  EXPECT_TRUE(restore({keep}) == text_of(1, kBlock));

  // The deletion was committed: a reopened storage finds the same.
  st.s.Reopen();
  EXPECT_EQ(st.names(*st.root()), strings{"keep.bin"});
  EXPECT_EQ(st.usage(), after);
}

// An open layer locks its item. The deletion has to fail before any reference is given back, so
// the counters stay equal and the open layer still restores its bytes.
TEST_F(FolderUpdateTest, DeletingAnOpenItemIsRefusedAndChangesNothing) {
  update_storage_t st;
  const auto root = st.root();
  update_storage_t::write_fib(*root, "disk", {text_of(1, kBlock)});
  st.s.Commit();
  const std::vector<std::uint32_t> before = st.usage();
  // This pointer must live through the deletion attempt, since it is what keeps the item locked.
  const auto open = root->TryOpenFileLayer("disk", true);
  EXPECT_EQ(lines_of([&] { root->Delete("disk"); }),
            (strings{"Item is locked for read/write operations.",
                     "tr:Failed to delete folder item. Folder: [" + root->GetPath().ToString() + "]. Item: [disk]."}));
  EXPECT_EQ(st.usage(), before);
  EXPECT_TRUE(restore({open}) == text_of(1, kBlock));
}

// An unknown name is logged and does not raise, in contrast to renaming, where it is an error.
// Both the items and the counters must stay as they were.
TEST_F(FolderUpdateTest, DeletingAnAbsentItemOnlyWarns) {
  update_storage_t st;
  const auto root = st.root();
  update_storage_t::write_fib(*root, "disk", {text_of(1, kBlock)});
  const std::vector<std::uint32_t> before = st.usage();
  log_capture_t log;
  EXPECT_NO_THROW(root->Delete("absent"));
  EXPECT_THAT(log.text(), testing::HasSubstr("Failed to resolve name of the folder item to its ID. Item: [absent]."));
  EXPECT_EQ(deletion_commits(log.text()), strings{"absent"}) << "the commit is made all the same";
  EXPECT_EQ(st.names(*root), strings{"disk"});
  EXPECT_EQ(st.usage(), before);
}

// The builder's storage with an item whose record claims more entries than its vector's one data
// page holds, so the first entry past that page cannot be read. The internal FIB claims 100
// blocks (the records after its five stored ones are zero, stored block 0, until the page ends at
// 89); the increment (or patch) has a full page of 77 entries that share the FIB's first four
// storage blocks and claims 78.
std::string unreadable_item_image(const std::string& item) {
  std::string spec = itemlayertest::fib_spec("image");
  // Removes the closing brace of the JSON text so that further members can be added; each of the
  // two ways out of the function puts it back.
  spec.pop_back();
  if (item == "DISK.img") return testsupport::run_python_fixture("stg_image_builder.py", spec + R"(,"fib_count":100})");
  std::string entries;
  // The entries use the blocks 0 to 3 in turn. As 77 is 19 * 4 + 1, block 0 is used 20 times and
  // the blocks 1 to 3 are used 19 times each.
  for (int i = 0; i < 77; ++i)
    entries += std::string(i == 0 ? "" : ",") + R"({"fib":)" + std::to_string(i) +
               R"(,"type":0,"size":65536,"block":)" + std::to_string(i % 4) + "}";
  const std::string kind = item == "bad.patch" ? R"("kind":4,)" : "";
  spec += R"(,"increments":[{)" + kind + R"("name":")" + item + R"(","fib_size":)" + std::to_string(77 * kBlock) +
          R"(,"count":78,"entries":[)" + entries + "]}]}";
  return testsupport::run_python_fixture("stg_image_builder.py", spec);
}

// Before the mend the references of the entries read before the unreadable one were given back
// and the record kept them all, so every further attempt gave them back again: blocks that other
// items still use reached no reference and were freed.
TEST_F(FolderUpdateTest, AnItemWithAnUnreadableEntryGivesNoBlockBackHoweverOftenItsRemovalIsTried) {
  struct removal_t {
    std::string trace;
    std::function<void(IFolder&, const std::string&)> remove;
  };
  // Two calls that have to remove an existing item: the deletion itself, and the import of an
  // external FIB under a name already taken. Both must fail with their own last line and leave the
  // counters alone.
  const std::vector<removal_t> removals = {
      {"tr:Failed to delete folder item. Folder: [", [](IFolder& f, const std::string& n) { f.Delete(n); }},
      {"tr:Failed to import existing external FIB [",
       [](IFolder& f, const std::string& n) {
         f.ImportExtFibMeta(n, std::make_shared<stglib::shared::CExtFibIdentity>(extfibtest::identity_of("/r/x")),
                            std::make_shared<cnt::CPropsDictionary>(), 0,
                            std::make_shared<digest::digests_array_t>(16, 0));
       }},
  };
  // The expected counters of the five blocks. The FIB holds each block once; the 77 entries of an
  // increment or patch add 20 to block 0 and 19 to the blocks 1 to 3, which gives 21, 20, 20, 20
  // and 1.
  const std::vector<std::pair<std::string, std::vector<std::uint32_t>>> items = {
      {"DISK.img", {1, 1, 1, 1, 1}},
      {"bad.inc", {21, 20, 20, 20, 1}},
      {"bad.patch", {21, 20, 20, 20, 1}},
  };
  for (const auto& [name, counts] : items) {
    const std::string image = unreadable_item_image(name);
    for (const removal_t& removal : removals) {
      SCOPED_TRACE(name + ": " + removal.trace);
      // A new storage for every pair of item and removal, so that one failed removal cannot
      // influence the counters the next one sees.
      itemlayertest::storage_t s(nullptr, image);
      s.fib.reset();  // the fixture's own record of the FIB would lock it
      const auto usages = [&] {
        std::vector<std::uint32_t> out;
        for (std::uint64_t id = 0; id < 5; ++id) out.push_back(s.usage(id));
        return out;
      };
      ASSERT_EQ(usages(), counts);
      const auto folder = std::make_shared<CFolder>("", s.internals->GetMeta().GetDir()->GetRoot(), s.internals)
                              ->GetSubfolder("folder");
      // The second attempt is the one that matters: references given back by a failed first
      // attempt would be given back once more. The commit after each attempt makes sure the saved
      // state is the one compared.
      for (int attempt = 0; attempt < 2; ++attempt) {
        // The name is captured by a copy with an initialiser because C++17 does not let a lambda
        // capture a structured binding directly.
        const strings lines = lines_of([&, name = name] { removal.remove(*folder, name); });
        ASSERT_FALSE(lines.empty());
        EXPECT_THAT(lines.back(), testing::StartsWith(removal.trace));
        s.commit();
        EXPECT_EQ(usages(), counts) << "attempt " << attempt;
      }
      EXPECT_TRUE(folder->IsContainItem(name));
    }
  }
}

// What a level 3 check of the storage writes to the console; it must not fail.
std::string check_findings(const std::shared_ptr<CStgInternal>& internals) {
  std::ostringstream console;
  std::istringstream none;
  const auto redirector = std::make_shared<io::CStdInOut>(&none, &console);
  const auto multiplexor = CCommonLibCtx::Instance()->GetCoutMultiplexor();
  multiplexor->Register(redirector);
  // lines_of turns an exception into lines, so the redirector is removed even if the check fails;
  // the failure is then reported by the comparison below.
  const strings lines = lines_of([&] { CTStg(internals).Check(3); });
  multiplexor->Remove(redirector);
  EXPECT_EQ(lines, strings{testsupport::kNoException});
  return console.str();
}

// A deletion whose n-th release of a block reference fails is tried again, for every n in turn;
// between the attempts the storage stays open, or commits and is opened again from its file.
// Every item left restores as written, and the check finds every usage counter equal to the
// references the items hold. Before the mend the second attempt gave back again the references
// the first one had given: a block the kept items share reached no reference and was freed.
TEST_F(FolderUpdateTest, ADeletionTriedAgainAfterAFailedReleaseGivesEachReferenceBackOnce) {
  // Deduplicated blocks: keep.bin and disk share two, base.patch and base.inc one each with them.
  const std::string a = text_of(1, kBlock), b = text_of(2, kBlock), c = text_of(3, 700);
  // Each text stands for one stored block however many items use it, since every write below
  // deduplicates. Text a is held by keep.bin, disk and base.patch, and text b by keep.bin, disk
  // and base.inc.
  const std::string e = text_of(5, kBlock), f = text_of(6, kBlock), g = text_of(7, kBlock), h = text_of(8, kBlock);
  struct item_t {
    std::string name;
    // The layers of its restore, the newest first, and what it restores.
    strings layers;
    std::string bytes;
  };
  // The bytes follow from the layers: base.patch covers both blocks of base and gives a + h, while
  // base.inc replaces block 0, adds block 2 and leaves g from base, giving b + g + e.
  const std::vector<item_t> all = {
      {"keep.bin", {"keep.bin"}, a + b},
      {"disk", {"disk"}, a + b + c},
      {"base", {"base"}, f + g},
      {"base.patch", {"base.patch", "base"}, a + h},
      {"base.inc", {"base.inc", "base"}, b + g + e},
  };
  // Creates the items in the order of the table above, which is also the order expected when the
  // names are listed after a failed deletion.
  const auto write = [&](IFolder& root) {
    update_storage_t::write_fib(root, "keep.bin", {a, b}, true);
    update_storage_t::write_fib(root, "disk", {a, b, c}, true);
    update_storage_t::write_fib(root, "base", {f, g}, true);
    const auto patch = root.BeginPatchWrite("base.patch", root.FindFib("base"), options(true));
    patch->WriteBlock(data_fib_block(0, a));
    patch->WriteBlock(data_fib_block(1, h));
    patch->Complete();
    const auto increment = root.BeginIncrementWrite("base.inc", options(true));
    increment->WriteBlock(data_fib_block(0, b));
    increment->WriteBlock(data_fib_block(2, e));
    increment->Complete(3 * kBlock);
  };

  for (const std::string victim : {"disk", "base.patch", "base.inc"}) {
    for (const bool reopen : {false, true}) {
      int failed = 0;
      // Has no end condition of its own: it stops when a deletion makes fewer than failAt releases
      // and so succeeds. With three releases, for instance, the attempts 1 to 3 fail and the
      // fourth ends the loop.
      for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(victim + (reopen ? ", reopened" : ", open") + ", release " + std::to_string(failAt) + " fails");
        update_storage_t st;
        write(*st.root());
        st.s.Commit();
        int releases = 0;
        // The probe counts the releases and throws at the chosen one, so the releases before it
        // have already gone through when the deletion fails.
        st.s.internals->GetBlocksStore()->SetReleaseProbe([&](std::uint64_t) {
          if (++releases == failAt) throw std::runtime_error("injected release failure");
        });
        const strings lines = lines_of([&] { st.root()->Delete(victim); });
        // The probe has to be taken off before the second deletion, which is expected to succeed.
        // It also refers to local variables of this iteration.
        st.s.internals->GetBlocksStore()->SetReleaseProbe(nullptr);
        if (lines == strings{testsupport::kNoException}) break;  // fewer releases than failAt
        ++failed;
        EXPECT_EQ(lines.front(), "injected release failure");
        // After the failure the item is still listed in its old place, so it can be found by name
        // and deleted again.
        EXPECT_EQ(st.names(*st.root()), (strings{"keep.bin", "disk", "base", "base.patch", "base.inc"}));
        // With reopen set, the second attempt sees only what was saved. What the first attempt
        // recorded about the references already given back must therefore be part of the saved
        // state, not only of memory.
        if (reopen) {
          st.s.Commit();
          st.s.Reopen();
        }
        ASSERT_EQ(lines_of([&] { st.root()->Delete(victim); }), strings{testsupport::kNoException});

        for (const item_t& item : all) {
          // Skips items whose restore needs the deleted one. For the three victims this is just
          // the entry of the victim itself, as none of them is a layer of another item.
          if (std::find(item.layers.begin(), item.layers.end(), victim) != item.layers.end()) continue;
          SCOPED_TRACE(item.name);
          std::vector<std::shared_ptr<stglib::shared::IFileLayer>> layers;
          for (const std::string& layer : item.layers) layers.push_back(st.root()->TryOpenFileLayer(layer, true));
          std::string restored;
          // The bytes are assigned inside the lambda so that a failed restore is reported as lines
          // and the remaining items are still examined.
          EXPECT_EQ(lines_of([&] { restored = restore(layers); }), strings{testsupport::kNoException});
          EXPECT_TRUE(testsupport::same_bytes(restored, item.bytes));
        }
        EXPECT_EQ(check_findings(st.s.internals), "");
      }
      // At least two failures are needed for the test to mean anything: only when the second or a
      // later release fails has a reference been given back before the retry.
      EXPECT_GE(failed, 2) << victim << ": the deletion made fewer releases than its item holds blocks";
    }
  }
}

TEST_F(FolderUpdateTest, DeleteItemsEmptiesTheFolderButKeepsIt) {
  update_storage_t st;
  const auto root = st.root();
  const auto vm = root->CreateSubfolder("vm");
  update_storage_t::write_fib(*vm, "a", {text_of(1, kBlock)});
  update_storage_t::write_fib(*vm, "b", {text_of(2, kBlock)});
  vm->CreateSubfolder("c");
  // Removes subfolders as well as files, and the folder object stays usable for listing
  // afterwards.
  vm->DeleteItems();
  EXPECT_TRUE(st.names(*vm).empty());
  EXPECT_EQ(st.names(*root), strings{"vm"});
  // The descriptors of the freed blocks are still listed, so each has to show 0.
  for (const std::uint32_t u : st.usage()) EXPECT_EQ(u, 0u);
}

TEST_F(FolderUpdateTest, RenamingRefusesANameAnotherItemBearsWhateverItsCase) {
  update_storage_t st;
  const auto root = st.root();
  update_storage_t::write_fib(*root, "disk", {text_of(1, kBlock)});
  root->BeginIncrementWrite("disk.inc", options())->Complete(0);
  root->CreateSubfolder("sub");

  // Covers the exact name, a case variant of it, and a case variant of a subfolder's name: files
  // and folders share one set of names.
  for (const char* taken : {"disk.inc", "DISK.INC", "Sub"}) {
    EXPECT_EQ(lines_of([&] { root->RenameItem("disk", taken); }).back(),
              std::string("tr:Failed to rename folder item [disk]. New item name: [") + taken + "].")
        << taken;
    EXPECT_THAT(lines_of([&] { root->RenameItem("disk", taken); }).front(), testing::HasSubstr("new name is taken"))
        << taken;
  }
  EXPECT_EQ(st.names(*root), (strings{"disk", "disk.inc", "sub"})) << "nothing was renamed";

  // The only item whose name matches is the renamed one itself, so this is no conflict. The next
  // call finds the item as "disk" although it is now stored as "DISK".
  root->RenameItem("disk", "DISK");
  EXPECT_EQ(st.names(*root), (strings{"DISK", "disk.inc", "sub"})) << "a case variant of its own name is allowed";
  root->RenameItem("disk", "renamed");
  EXPECT_TRUE(restore({root->TryOpenFileLayer("RENAMED", true)}) == text_of(1, kBlock));

  EXPECT_EQ(
      lines_of([&] { root->RenameItem("absent", "x"); }),
      (strings{"No item found. Item: [absent].", "tr:Failed to rename folder item [absent]. New item name: [x]."}));
  const std::string longName(129, 'n');
  EXPECT_THAT(lines_of([&] { root->RenameItem("renamed", longName); }),
              testing::ElementsAre(testing::StartsWith("The length of the field 'name' exceeds limit ("),
                                   "tr:Failed to rename folder item [renamed]. New item name: [" + longName + "]."));
  // Keeps the item open, and thereby locked, during the renaming attempt below.
  const auto open = root->TryOpenFileLayer("renamed", true);
  EXPECT_EQ(lines_of([&] { root->RenameItem("renamed", "other"); }).front(),
            "Cannot rename the folder item because it it locked. Item: [renamed].");
}

// The filter is switched on only after the item has been written, because it would refuse that
// write too. The folder "vm" is allowed, but this does not extend to the item inside it.
TEST_F(FolderUpdateTest, TheInternalPathFilterRefusesEveryNamedUpdateButRenaming) {
  update_storage_t st;
  const auto root = st.root();
  const auto vm = root->CreateSubfolder("vm");
  update_storage_t::write_fib(*vm, "denied", {text_of(1, kBlock)});
  const auto context = stglib::CStgLibContext::Get();
  context->EnableInternalPathPermissions();
  context->AllowInternalPath("vm", false);
  const auto folder = root->GetSubfolder("vm");

  // Keyed by the expected beginning of the last line, so the operations run in the order of these
  // texts and not as written. That does no harm, as each one is refused and changes nothing.
  const std::map<std::string, std::function<void()>> ops = {
      {"tr:Failed to open internal FIB for update. FIB: [denied]",
       [&] { folder->BeginIntFIBWrite("denied", nullptr, options()); }},
      {"tr:Failed to open external FIB for update. FIB: [denied]. External object: [",
       [&] {
         SExtFibAttachSpec spec;
         spec.identity = std::make_shared<stglib::shared::CExtFibIdentity>(extfibtest::identity_of("/r/x"));
         folder->BeginExtFIBWrite("denied", spec);
       }},
      {"tr:Failed to open patch for update. Patch: [denied].",
       [&] { folder->BeginPatchWrite("denied", nullptr, options()); }},
      {"tr:Failed to open increment for update. Increment: [denied].",
       [&] { folder->BeginIncrementWrite("denied", options()); }},
      {"tr:Failed to create new increment for update. Increment: [denied].",
       [&] { folder->BeginNewIncrementWrite("denied", 0, nullptr, options()); }},
      {"tr:Failed to set undir references for the item [denied].",
       [&] { folder->SetIntFibUndirInfo("denied", nullptr); }},
      {"tr:Failed to delete folder item. Folder: [" + folder->GetPath().ToString() + "]. Item: [denied].",
       [&] { folder->Delete("denied"); }},
  };
  for (const auto& [trace, op] : ops) {
    const strings lines = lines_of(op);
    // Exactly two lines, the refusal and then the trace of the called operation, so no other error
    // may come between them.
    ASSERT_EQ(lines.size(), 2u) << trace;
    EXPECT_EQ(lines[0], "Access to internal storage path [/vm/denied] is denied") << trace;
    EXPECT_THAT(lines[1], testing::StartsWith(trace));
  }
  // Read from the directory record, since a listing through the folder is subject to the filter
  // and could not tell a hidden item from a deleted one.
  EXPECT_EQ(st.record_names({"vm"}), strings{"denied"}) << "nothing was created or deleted";
  // Renaming works although neither the old nor the new path is allowed. The new path is allowed
  // only afterwards, so that the item can be opened and the renaming confirmed.
  folder->RenameItem("denied", "still.denied");
  context->AllowInternalPath("vm/still.denied", false);
  EXPECT_NE(folder->TryOpenFileLayer("still.denied", true), nullptr);
}

}  // namespace
}  // namespace folderupdatetest
