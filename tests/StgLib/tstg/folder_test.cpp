// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/ext_fib.h"
#include "StgLib/stglib/tstg/ext_fib_importer.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/increment_object.h"
#include "StgLib/stglib/tstg/int_fib_object.h"
#include "StgLib/stglib/tstg/int_fib_open.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"
#include "StgLib/stglib/tstg/patch_object.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/ext_fib_test_support.h"
#include "tests/StgLib/tstg/item_layer_test_support.h"
#include "tests/support/bytes.h"

namespace foldertest {
namespace {

using namespace stglib::tstg;
using namespace itemlayertest;
using stginttest::lines_of;
using stgtest::test_restore_point_t;

// The patch is created with this size, 229376 bytes, which is smaller than the FIB's 292144.
// Restoring the patch over the FIB therefore also has to drop the FIB's tail.
constexpr std::uint64_t kOlderSize = 3 * kBlock + 32768;

SFibRecordOptions folder_write_options() {
  SFibRecordOptions options;
  options.Dedup = false;
  return options;
}

// The file before the FIB's backup, as the patch keeps it.
std::string older_file() {
  // Block 0 comes straight from the FIB because the patch never writes it. The other three pieces
  // must match, seed for seed and size for size, what folder_storage_t writes into the patch, or
  // the restore comparison fails.
  return fib_plain().substr(0, kBlock) + text_of(101, kBlock) + std::string(kBlock, '\0') + text_of(103, 32768);
}

// The file after the FIB's backup, as the increment keeps it: block 1 changed, the short last
// block grown to a full one, one block added.
std::string newer_file() {
  std::string out = fib_plain();
  out.replace(kBlock, kBlock, text_of(1, kBlock));
  // The resize cuts the FIB's 30000-byte last block away, and the next line puts a full block 4
  // and 2000 bytes of block 5 in its place, which gives 5 * 65536 + 2000 = 329680 bytes.
  out.resize(4 * kBlock);
  return out + text_of(4, kBlock) + text_of(5, 2000);
}

// The builder's storage with, beside "folder/DISK.img", a patch, an increment, a subfolder with
// an internal FIB of its own, all written through the library's write side and committed.
struct folder_storage_t {
  // Items are created in the order patch, increment, subfolder, and the listing test relies on it.
  // Each object is completed before the commit, so the committed directory holds finished items.
  // The flag that the create calls fill is passed only because they need it, and it is not read
  // here.
  folder_storage_t() {
    bool opened = false;
    // The patch gets its file size when it is created, while the increment below gets its size
    // only in Complete.
    const auto patch = OpenPatchForUpdate("folder", s.folder->CreatePatch("DISK.img.patch", kOlderSize, opened),
                                          s.internals, folder_write_options());
    patch->WriteBlock(data_fib_block(1, text_of(101, kBlock)));
    // The zero block is written as a sparse one, so this patch covers a changed block, a zero
    // block and a short last block.
    patch->WriteBlock(sparse_fib_block(2, kBlock));
    patch->WriteBlock(data_fib_block(3, text_of(103, 32768)));
    patch->Complete();

    const auto increment = OpenIncrementForUpdate("folder", s.folder->CreateIncrement("DISK.img.inc", opened),
                                                  s.internals, folder_write_options());
    increment->WriteBlock(data_fib_block(1, text_of(1, kBlock)));
    increment->WriteBlock(data_fib_block(4, text_of(4, kBlock)));
    increment->WriteBlock(data_fib_block(5, text_of(5, 2000)));
    // The final size is 329680 bytes and has to agree with the last block written: five full
    // blocks and then 2000 bytes.
    increment->Complete(newer_file().size());

    const auto sub = s.folder->CreateSubfolder("sub");
    const auto fib = OpenIntFibForUpdate("folder/sub", sub->CreateIntFib("small.bin", nullptr, opened), s.internals,
                                         folder_write_options());
    fib->AppendBlock(data_fib_block(0, text_of(7, kBlock)));
    fib->AppendBlock(data_fib_block(1, text_of(8, 300)));
    fib->Complete();
    s.commit();
  }

  std::shared_ptr<IFolder> root() {
    // Each call builds a new folder object over the same directory metadata, so two results share
    // the storage but are not the same pointer.
    return std::make_shared<CFolder>("", s.internals->GetMeta().GetDir()->GetRoot(), s.internals);
  }
  // Going through GetSubfolder, not building the folder directly, gives it the inner path
  // "/folder", which the path filter and the messages work with.
  std::shared_ptr<IFolder> folder() { return root()->GetSubfolder("folder"); }

  storage_t s;
};

// What a layer restores alone, or over the FIB "folder/DISK.img" when it is a patch or increment.
std::string restore(const std::shared_ptr<stglib::shared::IFileLayer>& layer, const std::string& name,
                    storage_t* fibBelow = nullptr) {
  // The order matters: the layer goes into the restore point first and the FIB below it second.
  // Blocks the layer has already supplied must win over the FIB's, and the layer's file size must
  // hold even when the FIB is longer. With no FIB below, the point is completed by hand before the
  // file is read back.
  const auto point = std::make_shared<test_restore_point_t>(name, 0, kBlock);
  layer->ExportFileBase(point, false);
  if (fibBelow != nullptr)
    fibBelow->export_fib(*point);
  else
    point->SetCompleted(nullptr);
  return point->Restore();
}

class FolderTest : public stgtest::fresh_context_test_t {};

// One entry is put in the vector beforehand to show that EnumItems appends. The FIB comes first
// and the others follow in the order of their creation. The listing does not descend: "small.bin"
// inside "sub" does not appear.
TEST_F(FolderTest, ListingAppendsEveryItemInRecordOrderWithItsKindAndSize) {
  folder_storage_t st;
  std::vector<SStgItemInfo> items = {{9, "earlier", 7}};
  st.folder()->EnumItems(items);
  // This has to stop the test on a mismatch, since the loop below indexes up to items[4].
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].name, "earlier") << "the vector is not cleared";
  const std::vector<std::pair<std::int32_t, std::string>> expected = {
      {3, "DISK.img"}, {4, "DISK.img.patch"}, {5, "DISK.img.inc"}, {1, "sub"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(items[i + 1].kind, expected[i].first) << expected[i].second;
    EXPECT_EQ(items[i + 1].name, expected[i].second);
  }
  EXPECT_EQ(items[1].size, fib_plain().size());
  EXPECT_EQ(items[4].size, 0u);
  EXPECT_EQ(st.folder()->GetStgStdBlockSize(), kBlock);
}

TEST_F(FolderTest, LookupByNameTellsTheKindsApart) {
  folder_storage_t st;
  const auto folder = st.folder();
  // The second spelling differs only in case, so it passes only if lookup by name ignores case.
  for (const char* name : {"DISK.img", "disk.IMG", "DISK.img.patch", "DISK.img.inc", "sub"}) {
    EXPECT_TRUE(folder->IsContainItem(name)) << name;
    EXPECT_NE(folder->FindPatch(name), nullptr) << "any kind gives a patch summary: " << name;
  }
  // An absent name is an ordinary answer here, false or null, and not an error.
  EXPECT_FALSE(folder->IsContainItem("missing"));
  EXPECT_EQ(folder->FindPatch("missing"), nullptr);
  EXPECT_EQ(folder->FindFib("missing"), nullptr);

  const auto fib = folder->FindFib("DISK.img");
  ASSERT_NE(fib, nullptr);
  EXPECT_TRUE(fib->IsIntFib());
  EXPECT_EQ(fib->GetName(), "DISK.img");
  EXPECT_EQ(fib->GetFibSize(), fib_plain().size());
  EXPECT_TRUE(fib->IsUpdateCompleted());

  // Unlike FindPatch, FindFib throws for an item of another kind, so a caller has to expect both a
  // null and an exception.
  for (const char* name : {"DISK.img.patch", "DISK.img.inc", "sub"}) {
    // The lines run from the innermost message outwards, and those starting with "tr:" are the
    // trace lines added on the way up.
    EXPECT_EQ(lines_of([&] { folder->FindFib(name); }),
              (std::vector<std::string>{"There is an item with the specified name and another type.",
                                        std::string("tr:Lookup of the FIB [") + name + "] has failed."}))
        << name;
  }
}

TEST_F(FolderTest, EachItemKindOpensAsTheLayerThatRestoresItsFile) {
  folder_storage_t st;
  const auto folder = st.folder();

  const auto fib = folder->TryOpenFileLayer("DISK.img", true);
  // The cast shows which layer class was chosen, and the restore after it shows that the layer
  // reads the right data.
  ASSERT_NE(std::dynamic_pointer_cast<CIntFib>(fib), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<CIntFib>(fib)->GetFolderPath(), "/folder");
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of several hundred
  // kilobytes, as EXPECT_EQ would.
  EXPECT_TRUE(restore(fib, "DISK.img") == fib_plain());

  const auto patch = folder->TryOpenFileLayer("DISK.img.patch", true);
  ASSERT_NE(std::dynamic_pointer_cast<IPatch>(patch), nullptr);
  // Blocks 1, 2 and 3 come from the patch, the second as zeros, and block 0 from the FIB. The
  // result ends at 229376 bytes although the FIB goes on to 292144.
  EXPECT_TRUE(restore(patch, "DISK.img", &st.s) == older_file());

  const auto increment = folder->TryOpenFileLayer("DISK.img.inc", true);
  ASSERT_NE(std::dynamic_pointer_cast<IIncrement>(increment), nullptr);
  // Blocks 1, 4 and 5 come from the increment and blocks 0, 2 and 3 from the FIB. The increment's
  // block 4 replaces the FIB's short one, so the file grows to 329680 bytes.
  EXPECT_TRUE(restore(increment, "DISK.img", &st.s) == newer_file());

  const auto small = folder->GetSubfolder("sub")->TryOpenFileLayer("small.bin", true);
  ASSERT_NE(small, nullptr);
  EXPECT_TRUE(testsupport::same_bytes(restore(small, "small.bin"), text_of(7, kBlock) + text_of(8, 300)));

  // Both a folder and an absent name give null without throwing, so the caller cannot tell them
  // apart from this result.
  EXPECT_EQ(folder->TryOpenFileLayer("sub", true), nullptr) << "a folder is no file layer";
  EXPECT_EQ(folder->TryOpenFileLayer("missing", true), nullptr);
}

// Where TryOpenFileLayer answers null for an absent name, OpenExtFibByName throws.
TEST_F(FolderTest, OpeningByNameAsAnExternalFibRefusesOtherKindsAndAbsentNames) {
  folder_storage_t st;
  const auto folder = st.folder();
  EXPECT_EQ(lines_of([&] { folder->OpenExtFibByName("missing", true); }),
            (std::vector<std::string>{"Cannot open external FIB by name [missing]",
                                      "tr:Failed to open file layer. File: [missing]."}));
  // The number in the first message is the item kind that the listing reports for an internal FIB,
  // 3.
  EXPECT_EQ(
      lines_of([&] { folder->OpenExtFibByName("DISK.img", true); }),
      (std::vector<std::string>{"Unexpected type of the metadata: [3].", "tr:Failed to open external FIB [DISK.img].",
                                "tr:Failed to open file layer. File: [DISK.img]."}));
}

TEST_F(FolderTest, SubfoldersExtendTheInnerPathAndRefuseAbsentOrOtherKinds) {
  folder_storage_t st;
  const auto root = st.root();
  EXPECT_EQ(root->GetPath().GetInnerPath(), "");
  const auto folder = root->GetSubfolder("folder");
  EXPECT_EQ(folder->GetPath().GetInnerPath(), "/folder");
  EXPECT_EQ(folder->GetSubfolder("sub")->GetPath().GetInnerPath(), "/folder/sub");
  EXPECT_EQ(folder->GetPath().GetStgPath(), st.s.internals->GetStgPath());

  // The inner path is whatever the constructor is given and is not worked out from the metadata,
  // so the same directory can be opened here as "/x/". Its trailing separator must not be doubled
  // when "sub" is joined to it.
  const auto trailing = std::make_shared<CFolder>("/x/", st.s.folder, st.s.internals);
  EXPECT_EQ(trailing->GetSubfolder("sub")->GetPath().GetInnerPath(), "/x/sub");
  EXPECT_EQ(folder->CreateSubfolder("/abs")->GetPath().GetInnerPath(), "/abs")
      << "a name with a leading separator gives the whole inner path";

  EXPECT_EQ(lines_of([&] { folder->GetSubfolder("absent"); }),
            (std::vector<std::string>{"There is no subfolder with the specified name.",
                                      "tr:Failed to open subfolder 'absent' of the folder '/folder'."}));
  // Further trace lines lie between the first and the last one, so the test pins both ends and
  // looks for the middle one by substring.
  const std::vector<std::string> kind = lines_of([&] { folder->GetSubfolder("DISK.img"); });
  ASSERT_FALSE(kind.empty());
  EXPECT_EQ(kind.front(), "There is an folder item with the specified name and another type.");
  EXPECT_THAT(kind, testing::Contains(testing::HasSubstr("Failed to retrieve subfolder [DISK.img]")));
  EXPECT_EQ(kind.back(), "tr:Failed to open subfolder 'DISK.img' of the folder '/folder'.");

  const auto made = folder->CreateSubfolder("made");
  EXPECT_EQ(made->GetPath().GetInnerPath(), "/folder/made");
  EXPECT_TRUE(folder->IsContainItem("made"));
  // Creating a subfolder that exists opens it, but a name held by another kind of item is refused,
  // as the next check shows.
  EXPECT_EQ(folder->CreateSubfolder("made")->GetPath().GetInnerPath(), "/folder/made") << "an existing one is reused";
  EXPECT_THAT(lines_of([&] { folder->CreateSubfolder("DISK.img"); }),
              testing::Contains("There is an folder item with the specified name and another type."));
}

// Once the filter is on, a path is open only if it was allowed. Queries treat a denied item as
// absent, while operations that must return the named object throw.
TEST_F(FolderTest, TheInternalPathFilterHidesDeniedItemsAndRefusesNamedOperations) {
  folder_storage_t st;
  const auto context = stglib::CStgLibContext::Get();
  context->EnableInternalPathPermissions();
  // Allowing "folder" in this way does not open what lies beneath it: "sub", the patch and the
  // increment stay denied, and "DISK.img" needs an entry of its own. The paths are given without
  // the leading separator that the messages show.
  context->AllowInternalPath("folder", false);
  context->AllowInternalPath("folder/DISK.img", false);
  const auto folder = st.folder();

  std::vector<SStgItemInfo> items;
  folder->EnumItems(items);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "DISK.img");
  EXPECT_NE(folder->TryOpenFileLayer("DISK.img", true), nullptr);

  // FindFib gives null here, where without the filter it throws about another type. The path check
  // must therefore come before the type check, or the error would reveal that the item exists.
  for (const char* name : {"DISK.img.patch", "DISK.img.inc"}) {
    EXPECT_FALSE(folder->IsContainItem(name)) << name;
    EXPECT_EQ(folder->FindFib(name), nullptr) << name;
    EXPECT_EQ(folder->FindPatch(name), nullptr) << name;
    EXPECT_EQ(folder->TryOpenFileLayer(name, true), nullptr) << name;
  }
  EXPECT_EQ(lines_of([&] { folder->GetSubfolder("sub"); }),
            (std::vector<std::string>{"Access to internal storage path [/folder/sub] is denied",
                                      "tr:Failed to open subfolder 'sub' of the folder '/folder'."}));
  EXPECT_EQ(lines_of([&] { folder->OpenExtFibByName("DISK.img.inc", true); }),
            (std::vector<std::string>{"Access to internal storage path [/folder/DISK.img.inc] is denied",
                                      "tr:Failed to open file layer. File: [DISK.img.inc]."}));
  EXPECT_THAT(lines_of([&] { folder->CreateSubfolder("made"); }),
              testing::Contains("Access to internal storage path [/folder/made] is denied"))
      << "the new folder's construction checks its own path";
}

TEST_F(FolderTest, AClosedStorageFailsEveryOperationThatReachesIt) {
  folder_storage_t st;
  // The folder is taken while the storage is open, so the failures below come from the operations
  // themselves. A folder object may outlive its storage and must report that with an error.
  const auto folder = st.folder();
  st.s.internals->ResetContext();
  EXPECT_THAT(lines_of([&] { folder->GetStgStdBlockSize(); }), testing::Contains(testing::HasSubstr("is closed.")));
  EXPECT_THAT(lines_of([&] { folder->TryOpenFileLayer("DISK.img", true); }),
              testing::Contains(testing::HasSubstr("is closed.")));
}

// The second storage holds the same image bytes under another path, so equal content alone must
// not make the folders match. Since st.folder() and st.root() build new objects, comparing folder
// pointers would fail the first two checks.
TEST_F(FolderTest, FoldersAreInOneStorageWhenTheirStoragePathsAreEqual) {
  folder_storage_t st;
  auto otherFile = std::make_shared<stginttest::fault_stg_file_t>("/data/other.ksf");
  otherFile->bytes.assign(fib_image().begin(), fib_image().end());
  const auto other = CStgInternal::Open(stginttest::layer_of(otherFile), nullptr, false, nullptr, nullptr, false);
  const auto otherRoot = std::make_shared<CFolder>("", other->GetMeta().GetDir()->GetRoot(), other);

  EXPECT_TRUE(IsInSameStorage(st.folder(), st.root()));
  EXPECT_TRUE(IsInSameStorage(st.folder()->GetSubfolder("sub"), st.folder()));
  EXPECT_FALSE(IsInSameStorage(st.folder(), otherRoot));
}

// The FIB's data lies in a separate replicated file, and the storage keeps the identity needed to
// find it. The summary, the opened layer and the restored bytes are all checked against that file.
TEST_F(FolderTest, AnExternalFibIsFoundAndOpenedThroughItsReplicatedFile) {
  extfibtest::ext_storage_t st(kBlock);
  const std::string path = "/replica/disk.vmdk";
  const std::string expected = extfibtest::write_three_block_ext_fib(st, "disk.vmdk", path, 20);
  const auto root = std::make_shared<CFolder>("", st.internals->GetMeta().GetDir()->GetRoot(), st.internals);

  const auto summary = std::dynamic_pointer_cast<CExtFibSummary>(root->FindFib("disk.vmdk"));
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->GetFibSize(), expected.size());
  EXPECT_EQ(summary->GetExtFibIdentity()->ToString(), extfibtest::identity_of(path).ToString());
  EXPECT_NE(summary->GetExtFibCaps(), nullptr);

  // Clearing the record leaves only the openings made below: one read-only through
  // TryOpenFileLayer, one not through OpenExtFibByName. The count of two also shows that the
  // restore in between does not open the file again.
  st.fs->constraints.clear();
  const auto layer = root->TryOpenFileLayer("DISK.VMDK", true);
  ASSERT_NE(std::dynamic_pointer_cast<CExtFib>(layer), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<IFib>(layer)->GetFibSize(), expected.size());
  EXPECT_TRUE(restore(layer, "disk.vmdk") == expected);
  ASSERT_NE(root->OpenExtFibByName("disk.vmdk", false), nullptr);
  ASSERT_EQ(st.fs->constraints.size(), 2u);
  EXPECT_NE(st.fs->constraints[0], st.fs->constraints[1]) << "the read-only flag reaches the replicated file";

  // Without a replicated-file factory the summary cannot be made.
  st.internals->ResetContext();
  // The same file opens normally without a factory, and so does its root folder. Only the lookup
  // that needs the external file fails, and it throws where a null would wrongly say that the FIB
  // is absent.
  const auto bare = CStgInternal::Open(stginttest::layer_of(st.file), nullptr, false, nullptr, nullptr, false);
  const auto bareRoot = std::make_shared<CFolder>("", bare->GetMeta().GetDir()->GetRoot(), bare);
  EXPECT_EQ(lines_of([&] { bareRoot->FindFib("disk.vmdk"); }),
            (std::vector<std::string>{"External FS factory is not initialized",
                                      "tr:Lookup of the FIB [disk.vmdk] has failed."}));
}

}  // namespace
}  // namespace foldertest
