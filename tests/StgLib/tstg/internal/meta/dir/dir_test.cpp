// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/ext_file.h"
#include "StgLib/stglib/shared/extfs/ext_fs.h"
#include "StgLib/stglib/shared/extfs/fib_src_restore_info.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/shared/util/stg_path_helpers.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_hdr.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"
#include "StgLib/stglib/tstg/internal/meta/records/stg_check_context.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/dir_item_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_blob.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "compression/digest_engine.h"
#include "io/cnt/props_dictionary.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/internal/meta/dir/dir_test_support.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace dirtreetest {

using namespace stglib::tstg;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::first_msg_of;
using testsupport::what_of;

// A complete directory over in-memory banks, started from an empty snapshot. The members are
// initialized in declaration order and build on each other: runtime needs factory, and dir needs
// runtime and format, so dir must stay last.
struct storage_t {
  explicit storage_t(std::uint32_t version = 12)
      : factory(std::make_shared<pooltest::memory_bank_factory_t>(static_cast<std::int32_t>(version))),
        runtime(CRuntimeStore::CreateFromSnapshot(std::make_shared<CMetaSnapshot>(), factory)),
        format(dirtest::make_format(version, 4096)),
        dir(CDir::Create(runtime, format)) {}

  std::shared_ptr<pooltest::memory_bank_factory_t> factory;
  std::shared_ptr<CRuntimeStore> runtime;
  std::shared_ptr<CStgFormat> format;
  std::shared_ptr<CDir> dir;
};

// Names come back in the order EnumItems lists them, duplicates included, so tests can check both
// the content and the order of a folder.
std::vector<std::string> names_of(CFolderMeta& folder) {
  std::list<SFolderItemInfo> items;
  folder.EnumItems(items);
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name);
  return names;
}

// The paths given here are just recorded in the directory. No test creates a file at them, and the
// replica check gets its bytes from replica_factory_t instead.
stglib::shared::CExtFibIdentity host_identity(const std::string& path) {
  stglib::shared::CExtFibIdentity identity;
  identity.SetAbsPath(path);
  return identity;
}

// One test below switches on path permissions in the context returned by CStgLibContext::Get().
// That setting must not carry over into other tests, hence the shared base fixture.
class DirTest : public stgtest::fresh_context_test_t {};

TEST_F(DirTest, ANewDirectoryIsEmptyAndEveryEmptyPathIsTheRoot) {
  storage_t s;
  // Creating the directory already allocates a page for the root folder, so the root reference is
  // valid although it counts no children.
  const SDirRootRef& ref = *s.runtime->GetMetaRoots()->GetRootFolderHdrRec();
  EXPECT_EQ(std::uint64_t{ref.childrenCount}, 0u);
  EXPECT_NE(std::uint64_t{ref.rootFolderPage}, kNoPage);
  EXPECT_TRUE(names_of(*s.dir->GetRoot()).empty());
  // Folders are compared by key rather than by pointer, since two handles of one folder may be
  // different objects.
  for (const std::string path : {"", "/", ".", "./"})
    EXPECT_EQ(s.dir->GetFolder(stglib::shared::SplitStgPath(path))->GetFolderKey(), s.dir->GetRoot()->GetFolderKey())
        << path;
  // The root accepts a read of its properties and answers with none, but refuses to store any,
  // even an empty dictionary.
  std::map<std::string, std::uint32_t> properties;
  s.dir->GetRoot()->GetProperties()->GetNamesAndTypes(properties);
  EXPECT_TRUE(properties.empty());
  EXPECT_EQ(first_msg_of([&] { s.dir->GetRoot()->SetProperties(std::make_shared<cnt::CPropsDictionary>()); }),
            "Properties of the storage root cannot be updated.");
  // The directory reopens over the same roots.
  CDir reopened(s.runtime, s.format);
  EXPECT_TRUE(names_of(*reopened.GetRoot()).empty());
}

TEST_F(DirTest, PathsAreWalkedAndCreatedAndDotDotIsRefusedAfterTheElementsBeforeIt) {
  storage_t s;
  // Elements are created one at a time as the path is walked, so "a" and "b" exist by the time
  // ".." is met, and "c" is not reached.
  EXPECT_THAT(first_msg_of([&] {
                CDir::CreateFolder(s.dir->GetRoot(), {"a", "b", "..", "c"});
              }),
              "TStorage does not support paths containing [..] elements.");
  ASSERT_TRUE(CDir::FindFolder(s.dir->GetRoot(), {"a", "b"})) << "folders before .. stay created";
  EXPECT_FALSE(CDir::FindFolder(s.dir->GetRoot(), {"a", "b", "c"}));
  // GetFolder throws for a missing path and names the whole path it was asked for, whereas
  // FindFolder returns null.
  EXPECT_EQ(first_msg_of([&] { s.dir->GetFolder({"x", "y"}); }), "There is no subfolder [x/y] in folder [].");
  EXPECT_THAT(first_msg_of([&] {
                CDir::FindFolder(s.dir->GetRoot(), {"a", ".."});
              }),
              "TStorage does not support paths containing [..] elements.");
  // "A" and "B" match the existing folders and "." is skipped, so nothing is created and the name
  // comes back in its stored case.
  const auto b = CDir::CreateFolder(s.dir->GetRoot(), {"A", ".", "B"});
  EXPECT_EQ(b->GetName(), "b") << "the existing folder, found without regard to case";
  // An empty parent adds no leading slash, and a parent that already ends in a slash gets no
  // second one.
  EXPECT_EQ(CDir::JoinPath("", "n"), "n");
  EXPECT_EQ(CDir::JoinPath("/a/", "n"), "/a/n");
  EXPECT_EQ(CDir::JoinElements({"a", "b"}), "a/b");
}

TEST_F(DirTest, LookupIgnoresCaseAndTheEarlierOfTwoEqualNamesWins) {
  storage_t s;
  const auto root = s.dir->GetRoot();
  bool opened = false;
  root->CreateIntFib("Data", nullptr, opened);
  // The folder needs a different name at first: creating it as "DATA" would find the internal FIB
  // "Data" and be refused as another kind. The rename below then produces the duplicate.
  root->CreateSubfolder("data2");
  root->RenameItem("data2", "DATA");  // renaming does not look for duplicates
  EXPECT_THAT(names_of(*root), ElementsAre("Data", "DATA"));
  for (const std::string name : {"data", "DATA", "Data"}) {
    const auto item = root->FindItem(name);
    ASSERT_TRUE(item) << name;
    // Type 3 is what an internal FIB reports, so this shows that item 0 was found and not the
    // renamed folder behind it, even for the exact spelling "DATA".
    EXPECT_EQ(item->GetType(), 3u) << name;
  }
}

TEST_F(DirTest, CreateReturnsTheExistingItemOfItsKindAndRefusesAnotherKind) {
  storage_t s;
  const auto root = s.dir->GetRoot();
  // Starts with the opposite of the expected answer, so the check below shows that the call really
  // writes the flag.
  bool opened = true;
  const auto fib = root->CreateIntFib("f", nullptr, opened);
  EXPECT_FALSE(opened);
  // The block marks this FIB. Finding one block through the second handle shows that the existing
  // item was opened and not replaced by a new empty one.
  fib->GetFibContentMeta().AppendBlock(0, 4096, metatest::digest(1), 5, nullptr);
  const std::uint64_t pages = s.runtime->GetBanksCount();
  const auto again = root->CreateIntFib("F", nullptr, opened);
  EXPECT_TRUE(opened);
  EXPECT_EQ(again->GetFibContentMeta().GetBlocksCount(), 1u);
  // Opening an existing item must not add storage, so the bank count stays where it was.
  EXPECT_EQ(s.runtime->GetBanksCount(), pages);
  root->CreateSubfolder("dir");
  // The two sentences come from different levels, the refusal itself and the context added around
  // it. what_of returns the nested text, where first_msg_of would give just the first message.
  const std::string wrongKind = what_of([&] { root->CreateIntFib("dir", nullptr, opened); });
  EXPECT_THAT(wrongKind, HasSubstr("There is an folder item with the specified name and another type."));
  EXPECT_THAT(wrongKind, HasSubstr("Failed to create internal FIB [dir] in the folder []."));
  root->CreateNewIncrement("inc", 100, nullptr);
  // Unlike CreateIntFib, this call refuses an existing item instead of opening it.
  EXPECT_THAT(first_msg_of([&] { root->CreateNewIncrement("inc", 100, nullptr); }), "Increment 'inc' already created.");
  EXPECT_EQ(root->OpenIncrement("inc")->GetFibSize(), 100u);
  EXPECT_THAT(first_msg_of([&] { root->OpenIncrement("nope"); }), "Increment [nope] was not found.");
  EXPECT_THAT(first_msg_of([&] { root->OpenExtFib("nope"); }), "Cannot find external FIB [nope].");
  bool patchOpened = true;
  root->CreatePatch("p", 8192, patchOpened);
  EXPECT_FALSE(patchOpened);
  // A missing subfolder is answered with null, while a missing increment or external FIB throws.
  EXPECT_FALSE(root->GetSubfolder("missing"));
}

TEST_F(DirTest, NamesOf128BytesAreTakenAnd129Refused) {
  storage_t s;
  const auto root = s.dir->GetRoot();
  bool opened = false;
  root->CreateIntFib(std::string(128, 'n'), nullptr, opened);
  // Taken after the longest accepted name is stored, so the comparison at the end covers just the
  // two refused creations.
  const std::uint64_t used = s.factory->created;
  EXPECT_THAT(what_of([&] { root->CreateIntFib(std::string(129, 'n'), nullptr, opened); }),
              HasSubstr("The length of the field 'name' exceeds limit (128)."));
  EXPECT_THAT(what_of([&] { root->CreateSubfolder(std::string(129, 'n')); }),
              HasSubstr("The length of the field 'name' exceeds limit (128)."));
  // Neither refusal may leave a record behind. The bank count below also must not move, so a
  // refused name costs no new bank.
  EXPECT_EQ(names_of(*root).size(), 1u);
  EXPECT_EQ(s.factory->created, static_cast<int>(used));
}

TEST_F(DirTest, OpenItemsCannotBeDeletedOrRenamedAndDeletionFreesPages) {
  storage_t s;
  const auto root = s.dir->GetRoot();
  bool opened = false;
  // Keeping the returned handle keeps item "a" locked. The handle of "b" on the next line is
  // dropped at once, which leaves "b" unlocked.
  auto fib = root->CreateIntFib("a", nullptr, opened);
  root->CreateSubfolder("b");
  EXPECT_TRUE(root->IsLocked("a"));
  EXPECT_FALSE(root->IsLocked("b"));
  // A name that does not exist counts as unlocked and does not throw.
  EXPECT_FALSE(root->IsLocked("none"));
  EXPECT_EQ(first_msg_of([&] { root->DeleteItem("a"); }),
            "Cannot delete the folder item because it it locked. Item: [a].");
  EXPECT_EQ(first_msg_of([&] { root->RenameItem("a", "z"); }),
            "Cannot rename the folder item because it it locked. Item: [a].");
  // Renaming a missing item throws, while deleting one, as at the end of this test, just logs a
  // message.
  EXPECT_EQ(first_msg_of([&] { root->RenameItem("none", "z"); }), "No item found. Item: [none].");
  // The open b keeps its item after a is deleted before it.
  auto b = root->GetSubfolder("b");
  b->CreateSubfolder("inner");
  // Dropping the last handle releases the lock, and without that the deletion below would be
  // refused like the earlier one.
  fib.reset();
  root->DeleteItem("a");
  EXPECT_THAT(names_of(*root), ElementsAre("b"));
  // "b" moved from id 1 to id 0 when "a" went. Its open handle was renumbered with it, so both the
  // name and the content still resolve.
  EXPECT_EQ(b->GetName(), "b");
  EXPECT_THAT(names_of(*b), ElementsAre("inner"));
  // The capture has to exist before the deletion, because the log is the one place where the
  // missing name is reported.
  log_capture_t log;
  root->DeleteItem("gone");
  EXPECT_THAT(log.text(), HasSubstr("Failed to resolve name of the folder item to its ID. Item: [gone]."));
}

TEST_F(DirTest, HierarchyDumpDrawsTheTree) {
  storage_t s;
  bool opened = false;
  // The folder handle is a temporary that goes at the end of the statement. The dump reads the
  // tree from storage and needs no open handles.
  CDir::CreateFolder(s.dir->GetRoot(), {"a"})->CreateIntFib("f", nullptr, opened);
  std::ostringstream out;
  s.dir->DumpHierarchy(CDumpIndent(0), out);
  // Each level shifts the drawing by four columns, so "a" sits at 4 and "f" at 8. A folder gets no
  // kind suffix, an internal FIB does.
  EXPECT_EQ(out.str(), "/\n    |\n    ----a\n        |\n        ----f (internal FIB)\n");
  std::ostringstream items;
  s.dir->DumpItems(CDumpIndent(0), items);
  // DumpItems prints full paths and the content of the items, where the hierarchy dump prints
  // names alone.
  EXPECT_THAT(items.str(), HasSubstr("/a/f (internal FIB)\n"));
  EXPECT_THAT(items.str(), HasSubstr("Blocks number: 0"));
}

TEST_F(DirTest, AnItemOfAnUnknownKindIsReportedByEveryWalk) {
  storage_t s;
  const auto root = s.dir->GetRoot();
  root->CreateSubfolder("odd");
  // The record's kind word damaged to 7.
  {
    // Opens a second view of the folder's items by its root page, with a record count of 1 to
    // match the one subfolder. It has a lock map of its own, so the handle does not lock the item
    // for the folder itself. The scope ends it before the walks start.
    auto handle = std::make_shared<CDirItemAccessor>(
        0, std::make_shared<CDirLocksMap>(),
        CreateMetaVec<SDirItemRec>(std::make_shared<CTableVecHdr>(root->GetFolderKey(), 1),
                                   s.runtime->GetPagesAllocator(), 12));
    handle->GetItemRecRW()->kind = 7;
  }
  // Lookup has to throw here because it must build an object of the item's kind. The two texts are
  // the cause and the context added around it.
  EXPECT_THAT(what_of([&] { root->FindItem("odd"); }), HasSubstr("Unknown type of the folder item [7]"));
  EXPECT_THAT(what_of([&] { root->FindItem("odd"); }), HasSubstr("Failed to find item [odd]"));
  std::ostringstream tree;
  // The tree dump needs just the name, so it prints the item as unknown and carries on.
  root->DumpHierarchy(CDumpIndent(0), tree, 1);
  EXPECT_THAT(tree.str(), HasSubstr("----odd (unknown)\n"));
  std::ostringstream items;
  root->DumpItems("", CDumpIndent(0), items);
  // The item dump turns the failure into a line of output and does not throw, so one damaged item
  // cannot stop the dump.
  EXPECT_EQ(items.str(), "!!! Failed to dump /odd\n\n\n");
  log_capture_t log;
  SStgMetrics metrics;
  // Metrics skip the item and leave a warning in the log, again without throwing.
  s.dir->CollectMetrics(metrics);
  EXPECT_THAT(log.text(), HasSubstr("Unable to collect metrics for the item because its type is unexpected. Item: "
                                    "[odd]. Type: [7]."));
  CStgCheckContext context(nullptr, nullptr, 4096, 0, 1);
  // Both checks meet the damaged record and each adds its own finding, which is why the same text
  // is expected twice.
  s.dir->CheckItems(context);
  s.dir->CheckExtFibs(context);
  EXPECT_THAT(context.GetFindings(), ElementsAre("Wrong element type: 7", "Wrong element type: 7"));
  // Deletion is strict: without a known kind there is no telling which pages belong to the item,
  // so it refuses instead of dropping the record.
  EXPECT_EQ(first_msg_of([&] { root->DeleteItem("odd"); }),
            "Failed to free pages allocated for the directory item because item type is unexpected. Item: [odd]. "
            "Type: [7].");
}

TEST_F(DirTest, MetricsCountEveryKindAndSkipInaccessibleFolders) {
  storage_t s;
  const auto root = s.dir->GetRoot();
  bool opened = false;
  auto fib = root->CreateIntFib("f", nullptr, opened);
  // These two blocks give "f" 4096 + 10 = 4106 bytes of data. The external FIB "e" gets no blocks
  // and adds to no block or size figure.
  fib->GetFibContentMeta().AppendBlock(0, 4096, metatest::digest(1), 5, nullptr);
  fib->GetFibContentMeta().AppendBlock(1, 10, metatest::digest(1), 6, nullptr);
  root->CreateExtFib("e", host_identity("/tmp/e.img"));
  auto patch = root->CreatePatch("p", 8192, opened);
  // The patch is 8192 bytes long but holds one block, and the totals count the 4096 bytes of that
  // block.
  patch->SetDataBlock(1, 4096, metatest::digest(2), 7, nullptr);
  root->CreateIncrement("i", opened)->SetDataBlock(0, 100, metatest::digest(3), 8, nullptr);
  // The FIB in "x" and the patch in "y/z" are empty. They change the item counts and show that the
  // walk goes down into subfolders.
  CDir::CreateFolder(root, {"x"})->CreateIntFib("hidden", nullptr, opened);
  CDir::CreateFolder(root, {"y", "z"})->CreatePatch("p2", 4096, opened);
  // FIBs, external FIBs, patches, increments, blocks, data size.
  const auto counts = [](const SStgMetrics& m) {
    return std::vector<std::uint64_t>{m.intFibCount,    m.extFibCount,     m.patchCount,
                                      m.incrementCount, m.intBlocksNumber, m.intSummaryDataSize};
  };
  SStgMetrics all;
  s.dir->CollectMetrics(all);
  // Internal FIBs are "f" and "hidden", patches are "p" and "p2". Blocks come to 2 + 1 + 1 = 4 and
  // data to 4106 + 4096 + 100 = 8302 bytes.
  EXPECT_EQ(counts(all), (std::vector<std::uint64_t>{2, 1, 2, 1, 2 + 1 + 1, 4106 + 4096 + 100}));

  // "x" is denied with its FIB, and so is the increment "i" beside allowed items of the root.
  auto context = stglib::CStgLibContext::Get();
  // From here on a path that was not allowed is left out of the metrics, so the order against the
  // first collection matters.
  context->EnableInternalPathPermissions();
  for (const char* allowed : {"/f", "/e", "/p"}) context->AllowInternalPath(allowed, false);
  // With true the permission also covers what lies below: "/y/z/p2" is counted although just "/y"
  // was named.
  context->AllowInternalPath("/y", true);
  SStgMetrics metrics;
  s.dir->CollectMetrics(metrics);
  // Against the first result, "hidden" and "i" are missing. The increment takes its one block of
  // 100 bytes with it, leaving 3 blocks and 8202 bytes.
  EXPECT_EQ(counts(metrics), (std::vector<std::uint64_t>{1, 1, 2, 0, 2 + 1, 4106 + 4096}));
}

// Deleting an item frees its properties before its content: a properties chain that cannot be
// walked fails the deletion before anything of the record is freed, so the item stays whole and
// readable instead of an emptied record that no later deletion gets past.
TEST_F(DirTest, AnItemWhosePropertiesChainLoopsStaysWholeWhenItsDeletionFails) {
  storage_t s;
  const auto root = s.dir->GetRoot();
  bool opened = false;
  // The internal FIB, the patch and the increment get a block, so that content freed too early
  // would show up as a changed record.
  root->CreateIntFib("f", nullptr, opened)->GetFibContentMeta().AppendBlock(0, 4096, metatest::digest(1), 5, nullptr);
  root->CreateExtFib("e", host_identity("/tmp/e.img"));
  root->CreatePatch("p", 8192, opened)->SetDataBlock(1, 4096, metatest::digest(2), 7, nullptr);
  root->CreateIncrement("i", opened)->SetDataBlock(0, 100, metatest::digest(3), 8, nullptr);
  const auto properties = std::make_shared<cnt::CPropsDictionary>();
  properties->SetInt("kept", 1);
  // A second view over the same root page, opened with the count of 4 created items. It lets the
  // test read raw records while the folder itself does the deletions.
  const auto items = CreateMetaVec<SDirItemRec>(std::make_shared<CTableVecHdr>(root->GetFolderKey(), 4),
                                                s.runtime->GetPagesAllocator(), 12);
  for (std::uint64_t index = 0; index < 4; ++index) {
    // Index and item stay matched through the loop because each deletion fails. A deletion that
    // went through would shift the later records.
    const std::string name = items->GetRecordRO(index)->GetName();
    SCOPED_TRACE(name);
    root->FindItem(name)->SetProperties(properties);
    // Read after SetProperties, since that call stores the dictionary and puts its page into the
    // record.
    const std::uint64_t page = items->GetRecordRO(index)->GetPropertiesPage();
    // The blob's first page names itself as the next one.
    std::memcpy(s.runtime->GetPagesAllocator()->OpenPageRW(page).get() + kBlobNextOffset, &page, sizeof(page));
    // Copied by value after the damage is done, so the comparison below sees what the deletion
    // changed and nothing else.
    const SDirItemRec before = *items->GetRecordRO(index);

    // The walk notices that the chain comes back to a page it has visited and throws, where
    // following the links blindly would not end.
    EXPECT_THAT(first_msg_of([&] { root->DeleteItem(name); }), HasSubstr("returns to page"));
    const SDirItemRec after = *items->GetRecordRO(index);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(SDirItemRec)), 0) << "the record is not emptied";
  }
  EXPECT_THAT(names_of(*root), ElementsAre("f", "e", "p", "i"));
  // The block table of "f" can still be opened and read, so its content pages were not freed
  // either.
  EXPECT_EQ(std::dynamic_pointer_cast<CIntFibMeta>(root->FindItem("f"))->GetFibContentMeta().GetBlocksCount(), 1u);
}

TEST_F(DirTest, InternalFibsKeepRestoreInfoAndVersionTables) {
  storage_t s;
  const auto root = s.dir->GetRoot();
  bool opened = false;
  auto plain = root->CreateIntFib("plain", nullptr, opened);
  // A FIB created with a null restore info reports none.
  EXPECT_FALSE(plain->GetRestoreInfo());
  auto info = std::make_shared<stglib::shared::CFibSrcRestoreInfo>(
      std::make_shared<stglib::shared::CExtFibIdentity>(host_identity("/src/disk.img")));
  root->CreateIntFib("copy", info, opened);
  // The handle returned by the creation was dropped, so the restore info seen here was read back
  // from storage.
  auto copy = std::dynamic_pointer_cast<CIntFibMeta>(root->FindItem("copy"));
  ASSERT_TRUE(copy && copy->GetRestoreInfo());
  // The reopened FIB builds its own object, so the descriptions are compared and not the pointers.
  EXPECT_EQ(copy->GetRestoreInfo()->Describe(), info->Describe());

  plain->GetFibContentMeta().AppendBlock(0, 4096, metatest::digest(1), 5, nullptr);
  std::string version;
  // A block without a version answers false, while a block id past the end throws. Callers can
  // tell "no version" from "no such block".
  EXPECT_FALSE(plain->GetBlockVersion(0, version));
  EXPECT_EQ(first_msg_of([&] { plain->GetBlockVersion(1, version); }), "Block [1] is out of FIB bound. FIB size: [1]");
  plain->SetBlockVersion(0, "2026-12-17");
  // A new handle is opened while "plain" is still held, to show that the version was stored and
  // not just kept in the first object.
  auto reopened = std::dynamic_pointer_cast<CIntFibMeta>(root->FindItem("plain"));
  ASSERT_TRUE(reopened->GetBlockVersion(0, version));
  EXPECT_EQ(version, "2026-12-17");
  struct stats_t : IDataBlockStatsSource {
    SDataBlockStats GetDataBlockStats(std::uint64_t) override { return {77, 4}; }
  } stats;
  // The reset drops the versions and also turns the stored block 0 into a reserved one, as the
  // location check below shows. The stats source gives the same answer for each id.
  reopened->ResetBlockVersions(stats);
  EXPECT_FALSE(reopened->GetBlockVersion(0, version));
  // A further handle confirms that the reset reached storage.
  EXPECT_FALSE(std::dynamic_pointer_cast<CIntFibMeta>(root->FindItem("plain"))->GetBlockVersion(0, version));
  std::uint64_t storageId = 0;
  EXPECT_EQ(reopened->GetBlockLocation(0, storageId), SBlockLocation::kReserved);

  // Null removes the stored info, both for this handle and for one opened afterwards.
  copy->SetRestoreInfo(nullptr);
  EXPECT_FALSE(copy->GetRestoreInfo());
  EXPECT_FALSE(std::dynamic_pointer_cast<CIntFibMeta>(root->FindItem("copy"))->GetRestoreInfo());
}

TEST_F(DirTest, ExternalFibsKeepTheirIdentityAndStateAndFreeEverything) {
  storage_t s;
  const auto root = s.dir->GetRoot();
  auto ext = root->CreateExtFib("e", host_identity("/tmp/one.img"));
  EXPECT_EQ(ext->GetType(), 2u);
  EXPECT_EQ(ext->GetState(), 0);
  ext->SetState(2);
  ext->SetExtFibPath(host_identity("/tmp/two.img"));
  // The first handle is still open and the name differs in case. The new handle must see the state
  // and the path written through the other one.
  auto again = root->OpenExtFib("E");
  EXPECT_EQ(again->GetState(), 2);
  EXPECT_EQ(again->GetExtFibPath()->ToString(), host_identity("/tmp/two.img").ToString());
  std::ostringstream out;
  again->Dump("/e", CDumpIndent(0), out);
  EXPECT_THAT(out.str(), HasSubstr("/e (external FIB)\nreplicated file: "));
  CStgCheckContext context(nullptr, nullptr, 4096, 0, 2);
  again->Check(context, "/e");  // levels up to 2 do nothing, not even ask for the factory
  // The handles go first because FreeRecord below frees the pages they work on.
  ext.reset();
  again.reset();
  // The record is copied out by value, so FreeRecord resets the copy. The folder's own record
  // still names the freed pages, so the item must not be opened again after this.
  SDirItemRec record = *std::make_shared<CDirItemAccessor>(
                            0, std::make_shared<CDirLocksMap>(),
                            CreateMetaVec<SDirItemRec>(std::make_shared<CTableVecHdr>(root->GetFolderKey(), 1),
                                                       s.runtime->GetPagesAllocator(), 12))
                            ->GetItemRec();
  CExtFibMeta::FreeRecord(record, s.runtime->GetPagesAllocator(), s.format);
  EXPECT_EQ(record.GetExtFibState(), 0);
  EXPECT_EQ(std::uint64_t{record.fib.blobPage}, kNoPage);
  EXPECT_EQ(std::uint64_t{record.fib.blocksRootPage}, kNoPage);
}

// A replicated file in memory, served by a factory that knows one identity.
class replica_t : public stglib::shared::IExtFile {
 public:
  // A range that runs past the end throws instead of returning fewer bytes, so a test replica has
  // to be as long as the blocks it stands for.
  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    if (offset + size > bytes.size()) throw exc::runtime_exc_t("short read");
    std::memcpy(buffer, bytes.data() + offset, size);
  }
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>&) override {
    // The data is in the buffer when the call returns, and the task argument is not used.
    Read(offset, buffer, size);
  }
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t&, std::uint64_t&) override { return nullptr; }
  std::uint64_t GetSize() override { return bytes.size(); }
  void Write(std::uint64_t, const void*, std::uint64_t, bool) override {}
  void SetSize(std::uint64_t) override {}
  void OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>&) override {}
  bool IsExpandRequired(std::uint64_t) override { return false; }
  std::string bytes;
};

class replica_factory_t : public stglib::shared::IExtFsFactory {
 public:
  // The identity is ignored: whichever one is asked for, the answer depends on whether a test has
  // set file.
  bool IsFileExist(const stglib::shared::CExtFibIdentity&) override { return file != nullptr; }
  std::shared_ptr<stglib::shared::IExtFile> OpenExistingFile(const stglib::shared::CExtFibIdentity&,
                                                             stglib::shared::EReadOnlyConstraint constraint) override {
    // Kept so that a test can check which access mode the code under test asked for.
    constraints.push_back(constraint);
    // Null until a test sets a replica, which is how the test below makes the open fail.
    return file;
  }
  std::shared_ptr<stglib::shared::IExtFile> CreateNewFile(const stglib::shared::CExtFibIdentity&,
                                                          std::uint64_t) override {
    return nullptr;
  }
  std::shared_ptr<stglib::shared::SExtFibCaps> GetCaps(const stglib::shared::CExtFibIdentity&) override {
    return nullptr;
  }
  void DeleteFile(const stglib::shared::CExtFibIdentity&) override {}
  std::shared_ptr<replica_t> file;
  std::vector<stglib::shared::EReadOnlyConstraint> constraints;
};

TEST_F(DirTest, TheExternalFibCheckComparesTheReplicaWithTheBlockTable) {
  storage_t s;
  auto ext = s.dir->GetRoot()->CreateExtFib("e", host_identity("/tmp/e.img"));
  const std::string block(4096, 'r');
  // Both table entries get the digest of the 'r' block, so a replica with different bytes in its
  // second block must fail at block 1 and nowhere else.
  const auto md5 = alglib::calc::CalcMd5Digest(block.data(), block.size());
  for (std::uint64_t i = 0; i < 2; ++i)
    ext->GetFibContentMeta().AppendBlock(i, 4096, SDigestBytes(md5.data(), 16), i, nullptr);
  auto factory = std::make_shared<replica_factory_t>();
  std::ostringstream progress;
  // The fifth argument is the check level. The data is compared from level 3 on, and level 2 is
  // shown above to do nothing.
  CStgCheckContext context(nullptr, factory, 4096, 0, 3, progress, [] { return std::int64_t{0}; });
  // No replica is set yet. A file that cannot be opened makes the check throw, while a wrong block
  // below is recorded as a finding and the check returns normally.
  EXPECT_THAT(what_of([&] { ext->Check(context, "/e"); }), HasSubstr("Cannot open file in CExtFibMeta::Check()"));
  EXPECT_THAT(what_of([&] { ext->Check(context, "/e"); }), HasSubstr("Cannot check External FIB Meta. Path: [/e]"));
  factory->file = std::make_shared<replica_t>();
  // Two full blocks, 8192 bytes, so both reads succeed and the difference lies in the content.
  factory->file->bytes = block + std::string(4096, 'x');
  ext->Check(context, "/e");
  // Checking must not be able to change the replica, so the last open has to have asked for
  // read-only access.
  EXPECT_EQ(factory->constraints.back(), stglib::shared::EReadOnly);
  ASSERT_EQ(context.GetFindings().size(), 1u);
  EXPECT_THAT(context.GetFindings().front(), HasSubstr("Block 1. Digest mismatch."));
}

}  // namespace dirtreetest
