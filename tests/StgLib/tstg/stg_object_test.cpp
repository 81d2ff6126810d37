// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/stg_object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/ext_fib.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/increment_object.h"
#include "StgLib/stglib/tstg/int_fib_object.h"
#include "StgLib/stglib/tstg/int_fib_open.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/items_visitor.h"
#include "StgLib/stglib/tstg/patch_object.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "compression/digest_engine.h"
#include "core/io/in_out.h"
#include "core/posix/posix_file.h"
#include "io/throttling.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/cout_multiplexor.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/ext_fib_test_support.h"
#include "tests/StgLib/tstg/item_layer_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/python_fixture.h"
#include "tests/support/temp_dir.h"

namespace ctstgtest {
namespace {

using namespace stglib::tstg;
using itemlayertest::data_fib_block;
using itemlayertest::kBlock;
using itemlayertest::sparse_fib_block;
using itemlayertest::text_of;
using stginttest::lines_of;
using stgtest::test_restore_point_t;

// With a block of 65536 bytes this is 229376: three full blocks and a half one. It must equal
// older_file().size(), because written_t passes it to CreatePatch as the size of the file the
// patch leads back to.
constexpr std::uint64_t kOlderSize = 3 * kBlock + 32768;

SFibRecordOptions write_options() {
  // Deduplication is off for the items recorded with these options, both by written_t and by the
  // test that writes through folder objects.
  SFibRecordOptions options;
  options.Dedup = false;
  return options;
}

// The FIB "folder/DISK.img": four full blocks, the third all zeros, and a short last one.
std::string fib_file() {
  // The size is 4 * 65536 + 30000 = 292144 bytes. Both writers turn block 2 into a sparse block
  // instead of data, so the zeros here have to stay at index 2, in step with the `i == 2` test in
  // their loops.
  return text_of(10, kBlock) + text_of(11, kBlock) + std::string(kBlock, '\0') + text_of(13, kBlock) +
         text_of(14, 30000);
}

// The file before the FIB's backup, as the patch keeps it.
std::string older_file() {
  // Block 0 is taken from the FIB and is absent from the patch, so restoring this file needs both
  // layers. The other calls must use the same text_of arguments as the blocks the patch writes in
  // written_t, since the expected and the written bytes are generated separately.
  return fib_file().substr(0, kBlock) + text_of(101, kBlock) + std::string(kBlock, '\0') + text_of(103, 32768);
}

// The file after the FIB's backup, as the increment keeps it: block 1 changed, the short last
// block grown to a full one, one block added.
std::string newer_file() {
  // The resize drops the 30000-byte tail before a full block 4 and a 2000-byte block 5 are added,
  // which gives 5 * 65536 + 2000 = 329680 bytes. Blocks 0, 2 and 3 stay as in the FIB and are left
  // out of the increment.
  std::string out = fib_file();
  out.replace(kBlock, kBlock, text_of(1, kBlock));
  out.resize(4 * kBlock);
  return out + text_of(4, kBlock) + text_of(5, 2000);
}

// Two blocks, 65536 + 300 bytes, written with the same text_of arguments to "small.bin" at the end
// of written_t's constructor.
std::string small_file() { return text_of(7, kBlock) + text_of(8, 300); }

// A storage made by the creating entry point in memory and filled through the library's write
// side: an internal FIB, a patch and an increment of it in "folder", and an internal FIB in
// "folder/sub"; committed.
struct written_t {
  // The block size kBlock and the cluster alignment 3 given here are the values the first test
  // reads back from the reopened storage.
  written_t()
      : file(std::make_shared<stginttest::fault_stg_file_t>()),
        storage(CreateStg(stginttest::layer_of(file), nullptr, nullptr, kBlock, 3)) {
    const std::shared_ptr<CStgInternal>& internals = std::dynamic_pointer_cast<CTStg>(storage)->GetInternals();
    // This one call makes both "folder" and "folder/sub", so the two GetFolder calls below find
    // their folders in place.
    storage->CreateFolder("folder/sub");
    const auto folder = internals->GetMeta().GetDir()->GetFolder({"folder"});
    bool opened = false;

    // Items are made in two steps: the folder's metadata creates the entry, then an
    // Open...ForUpdate function turns that entry into an object that accepts blocks. The folder
    // path is passed again as text and has to name the same folder.
    const auto fib =
        OpenIntFibForUpdate("folder", folder->CreateIntFib("DISK.img", nullptr, opened), internals, write_options());
    const std::string base = fib_file();
    // The loop runs five times for 292144 bytes. In the last round substr starts at 262144 and is
    // cut at the end of the string, so block 4 gets its 30000 bytes without a special case.
    for (std::uint64_t i = 0; i * kBlock < base.size(); ++i) {
      const std::string bytes = base.substr(i * kBlock, kBlock);
      fib->AppendBlock(i == 2 ? sparse_fib_block(i, kBlock) : data_fib_block(i, bytes));
    }
    fib->Complete();

    const auto patch = OpenPatchForUpdate("folder", folder->CreatePatch("DISK.img.patch", kOlderSize, opened),
                                          internals, write_options());
    // Block 0 is skipped because the older file shares it with the FIB. Block 3 is 32768 bytes
    // long, which makes the last block end exactly at kOlderSize.
    patch->WriteBlock(data_fib_block(1, text_of(101, kBlock)));
    patch->WriteBlock(sparse_fib_block(2, kBlock));
    patch->WriteBlock(data_fib_block(3, text_of(103, 32768)));
    patch->Complete();

    // An increment is given the size of its file at Complete, whereas the patch above got its size
    // on creation. Blocks 1, 4 and 5 are those in which newer_file() differs from fib_file().
    const auto increment =
        OpenIncrementForUpdate("folder", folder->CreateIncrement("DISK.img.inc", opened), internals, write_options());
    increment->WriteBlock(data_fib_block(1, text_of(1, kBlock)));
    increment->WriteBlock(data_fib_block(4, text_of(4, kBlock)));
    increment->WriteBlock(data_fib_block(5, text_of(5, 2000)));
    increment->Complete(newer_file().size());

    const auto sub = internals->GetMeta().GetDir()->GetFolder({"folder", "sub"});
    const auto small =
        OpenIntFibForUpdate("folder/sub", sub->CreateIntFib("small.bin", nullptr, opened), internals, write_options());
    small->AppendBlock(data_fib_block(0, text_of(7, kBlock)));
    small->AppendBlock(data_fib_block(1, text_of(8, 300)));
    small->Complete();
    // The flush comes after the last Complete, so that the bytes copied out by bytes() contain the
    // metadata of all four items.
    storage->GetMetaPtr()->Flush(false, std::string());
  }

  std::string bytes() const { return std::string(file->bytes.begin(), file->bytes.end()); }

  // Members are initialized in the order of their declaration, so `file` has to stay above
  // `storage`, whose initializer builds a layer over it.
  std::shared_ptr<stginttest::fault_stg_file_t> file;
  std::shared_ptr<IStg> storage;
};

const std::string& written_image() {
  // The storage is built once per process, on first use. The temporary written_t lives until the
  // end of this statement, so the bytes are copied before the storage goes away, and callers can
  // keep the reference because the string is static.
  static const std::string image = written_t().bytes();
  return image;
}

std::shared_ptr<IStg> open_read(const std::string& image) {
  // The first null is the argument in which other tests pass an external file system. The tests
  // that open their storage through this function read internal FIBs, patches and increments,
  // which do without one.
  return OpenStg4Read(stginttest::layer_of(stginttest::file_of(image)), nullptr, nullptr, nullptr);
}

// What the layers restore, exported from the newest to the oldest as the restore engine does.
std::string restore(const std::string& name, const std::vector<std::shared_ptr<stglib::shared::IFileLayer>>& layers) {
  // The order of `layers` matters. For {patch, fib} the expected result has block 1 from the patch
  // and block 0 from the FIB, so a block exported by an earlier layer has to win over the same
  // block of a later one. The point is marked completed after the last layer and before the
  // restore.
  const auto point = std::make_shared<test_restore_point_t>(name, 0, kBlock);
  for (const auto& layer : layers) layer->ExportFileBase(point, false);
  point->SetCompleted(nullptr);
  return point->Restore();
}

class CTStgTest : public stgtest::fresh_context_test_t {};

TEST_F(CTStgTest, AStorageWrittenByTheLibraryOpensForReadAndEveryItemKindRestoresItsFile) {
  // The three item kinds are told apart by dynamic casts, which also fail on a null layer. The
  // contents are compared inside EXPECT_TRUE, so a mismatch does not print two strings of some 300
  // KB each.
  const auto storage = open_read(written_image());
  EXPECT_EQ(storage->GetStdBlockSize(), kBlock);
  EXPECT_EQ(storage->GetClusterAlign(), 3u);

  const auto fib = storage->TryGetFileLayer("folder", "DISK.img");
  ASSERT_NE(std::dynamic_pointer_cast<CIntFib>(fib), nullptr);
  EXPECT_TRUE(restore("DISK.img", {fib}) == fib_file());

  // The folder is spelled "folder", "/folder/" and "\\folder" in turn, and all three must lead to
  // the same place: separators at the ends are ignored and a backslash counts as one.
  const auto patch = storage->TryGetFileLayer("/folder/", "DISK.img.patch");
  ASSERT_NE(std::dynamic_pointer_cast<IPatch>(patch), nullptr);
  EXPECT_TRUE(restore("DISK.img", {patch, fib}) == older_file());

  const auto increment = storage->TryGetFileLayer("\\folder", "DISK.img.inc");
  ASSERT_NE(std::dynamic_pointer_cast<IIncrement>(increment), nullptr);
  EXPECT_TRUE(restore("DISK.img", {increment, fib}) == newer_file());

  const auto small = storage->TryGetFileLayer("folder/sub", "small.bin");
  ASSERT_NE(small, nullptr);
  EXPECT_TRUE(restore("small.bin", {small}) == small_file());
}

TEST_F(CTStgTest, AStorageWrittenThroughTheStorageObjectsFoldersReopensWithEveryFile) {
  // The file and the external file system are declared outside the inner block because both
  // outlive the first storage object and are used again for the reopening.
  const auto file = std::make_shared<stginttest::fault_stg_file_t>();
  const auto fs = std::make_shared<extfibtest::memory_ext_fs_t>();
  const std::string replica = text_of(40, kBlock) + text_of(41, 700);
  {
    const auto storage = CreateStg(stginttest::layer_of(file), fs, nullptr, kBlock, 3);
    const auto folder = storage->CreateFolder("vm/disks");
    auto options = std::make_shared<SFibRecordOptions>(write_options());
    const auto fib = folder->BeginIntFIBWrite("DISK.img", nullptr, options);
    const std::string base = fib_file();
    for (std::uint64_t i = 0; i * kBlock < base.size(); ++i)
      fib->AppendBlock(i == 2 ? sparse_fib_block(i, kBlock) : data_fib_block(i, base.substr(i * kBlock, kBlock)));
    fib->Complete();

    // No size is passed here, only the FIB the patch belongs to. The patch holds a single block,
    // and the expected result below keeps the FIB's full 292144 bytes, unlike written_t's patch
    // with its shorter older file.
    const auto patch = folder->BeginPatchWrite("DISK.img.patch", folder->FindFib("DISK.img"), options);
    patch->WriteBlock(data_fib_block(1, text_of(101, kBlock)));
    patch->Complete();

    const auto increment = folder->BeginIncrementWrite("DISK.img.inc", options);
    increment->WriteBlock(data_fib_block(1, text_of(1, kBlock)));
    increment->WriteBlock(data_fib_block(4, text_of(4, kBlock)));
    increment->WriteBlock(data_fib_block(5, text_of(5, 2000)));
    increment->Complete(newer_file().size());

    // An external FIB is attached to a file by its identity, so the spec must carry one before the
    // write begins. It goes into "vm", one level above the other items, so items of both levels
    // have to survive the reopening.
    SExtFibAttachSpec spec;
    spec.identity = std::make_shared<stglib::shared::CExtFibIdentity>(extfibtest::identity_of("/replica/d.vmdk"));
    const auto ext = storage->OpenFolder("vm")->BeginExtFIBWrite("replica.vmdk", spec);
    ext->AppendBlock(data_fib_block(0, text_of(40, kBlock)));
    ext->AppendBlock(data_fib_block(1, text_of(41, 700)));
    ext->Complete();
    // Close stands where written_t calls Flush. The file's bytes are copied only after this block,
    // when the storage is closed and its objects are gone.
    storage->Close();
  }

  // The copied bytes are opened as a new file, so nothing held in memory by the first storage can
  // help the reading. The same `fs` is handed over for the external FIB.
  const auto storage =
      OpenStg4Read(stginttest::layer_of(stginttest::file_of(std::string(file->bytes.begin(), file->bytes.end()))), fs,
                   nullptr, nullptr);
  const auto fib = storage->TryGetFileLayer("vm/disks", "DISK.img");
  ASSERT_NE(fib, nullptr);
  EXPECT_TRUE(restore("DISK.img", {fib}) == fib_file());
  const auto patch = storage->TryGetFileLayer("vm/disks", "DISK.img.patch");
  ASSERT_NE(std::dynamic_pointer_cast<IPatch>(patch), nullptr);
  // older_file() would be wrong here: this patch changed block 1 and nothing else, so block 3 and
  // the 30000-byte tail come from the FIB.
  std::string older = fib_file();
  older.replace(kBlock, kBlock, text_of(101, kBlock));
  EXPECT_TRUE(restore("DISK.img", {patch, fib}) == older);
  const auto increment = storage->TryGetFileLayer("vm/disks", "DISK.img.inc");
  ASSERT_NE(std::dynamic_pointer_cast<IIncrement>(increment), nullptr);
  EXPECT_TRUE(restore("DISK.img", {increment, fib}) == newer_file());
  const auto ext = storage->TryGetFileLayer("vm", "replica.vmdk");
  ASSERT_NE(std::dynamic_pointer_cast<CExtFib>(ext), nullptr);
  EXPECT_TRUE(restore("replica.vmdk", {ext}) == replica);
}

// The builder's storage with, beside "folder/DISK.img", an increment whose block 0 shares the
// FIB's stored block 2 and whose block 1 is sparse.
const std::string& builder_image() {
  static const std::string image = [] {
    std::string spec = itemlayertest::fib_spec("image");
    // The spec is a JSON object kept as text. Dropping its closing brace lets more keys be
    // appended, and the last piece below closes the entry, the entry list, the increment, the
    // increment list and the object again.
    spec.pop_back();
    const std::string zeros = std::string(kBlock, '\0');
    const alglib::calc::digest_t md5 = alglib::calc::CalcMd5Digest(zeros.data(), zeros.size());
    const std::string digest = testsupport::hex(md5);
    // The file size is 4 * 65536 + 30000 = 292144, the same as the FIB's. The entry of type 0
    // points at a stored block by number, while the entry of type 1 has no stored block and
    // carries the digest of its zeros.
    spec += R"(,"increments":[{"name":"DISK.img.inc","fib_size":)" + std::to_string(4 * kBlock + 30000) +
            R"(,"entries":[{"fib":0,"type":0,"size":65536,"block":2},)"
            R"({"fib":1,"type":1,"size":65536,"digest":")" +
            digest + R"("}]}]})";
    return testsupport::run_python_fixture("stg_image_builder.py", spec);
  }();
  return image;
}

TEST_F(CTStgTest, AStorageWrittenFromTheLayoutsOpensForReadAndEveryItemKindRestoresItsFile) {
  const auto storage = open_read(builder_image());
  const std::string plain = itemlayertest::fib_plain();

  const auto fib = storage->TryGetFileLayer("folder", "DISK.img");
  ASSERT_NE(std::dynamic_pointer_cast<CIntFib>(fib), nullptr);
  EXPECT_TRUE(restore("DISK.img", {fib}) == plain);

  const auto increment = storage->TryGetFileLayer("folder", "DISK.img.inc");
  ASSERT_NE(std::dynamic_pointer_cast<IIncrement>(increment), nullptr);
  // Block 0 of the increment refers to stored block 2, so the bytes at offset 131072 of the FIB
  // appear at offset 0 as well. Block 1 turns into zeros, and blocks 2 to 4 come from the FIB.
  std::string expected = plain;
  expected.replace(0, kBlock, plain.substr(2 * kBlock, kBlock));
  expected.replace(kBlock, kBlock, std::string(kBlock, '\0'));
  EXPECT_TRUE(restore("DISK.img", {increment, fib}) == expected);
}

TEST_F(CTStgTest, AnExternalFibOpensForReadAsTheLayerOfItsReplicatedFile) {
  extfibtest::ext_storage_t st(kBlock);
  const std::string path = "/replica/disk.vmdk";
  const std::string expected = extfibtest::write_three_block_ext_fib(st, "disk.vmdk", path, 30);
  // The writing side's context is reset before the same file object is opened a second time for
  // reading.
  st.internals->ResetContext();

  const auto storage = OpenStg4Read(stginttest::layer_of(st.file), st.fs, nullptr, nullptr);
  // The item lies in the root folder, which can be given as "/" or, as in the last check, as an
  // empty path. There the name is absent and the result is null, not an exception.
  const auto layer = storage->TryGetFileLayer("/", "disk.vmdk");
  ASSERT_NE(std::dynamic_pointer_cast<CExtFib>(layer), nullptr);
  EXPECT_TRUE(restore("disk.vmdk", {layer}) == expected);
  EXPECT_EQ(storage->TryGetFileLayer("", "other.vmdk"), nullptr);
}

std::vector<std::string> listing_of(const std::string& image) {
  // The vector starts with an entry that is in no storage. The expected lists do not contain "1
  // earlier", which shows that GetStgDir replaces the caller's content instead of appending to it.
  std::vector<SStgItemInfo> items = {{1, "earlier", 0}};
  GetStgDir(stginttest::layer_of(stginttest::file_of(image)), nullptr, items);
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(std::to_string(item.kind) + " " + item.name);
  return out;
}

TEST_F(CTStgTest, TheListingEntryPointGivesEveryItemWithItsFullPath) {
  // The numbers are item kinds: 3 for an internal FIB, 4 for a patch and 5 for an increment.
  // Folders have kind 1 and get no line of their own; they show up only within the full paths.
  EXPECT_EQ(listing_of(written_image()),
            (std::vector<std::string>{"3 /folder/DISK.img", "4 /folder/DISK.img.patch", "5 /folder/DISK.img.inc",
                                      "3 /folder/sub/small.bin"}));
  EXPECT_EQ(listing_of(builder_image()), (std::vector<std::string>{"3 /folder/DISK.img", "5 /folder/DISK.img.inc"}));
}

TEST_F(CTStgTest, AFileLayerOfAnAbsentFolderOrNameIsEmptyAndADeniedPathFails) {
  const auto storage = open_read(written_image());
  EXPECT_EQ(storage->TryGetFileLayer("absent", "DISK.img"), nullptr);
  EXPECT_EQ(storage->TryGetFileLayer("folder", "absent"), nullptr);
  EXPECT_EQ(storage->TryGetFileLayer("folder", "sub"), nullptr) << "a folder is no file layer";

  const auto context = stglib::CStgLibContext::Get();
  // The permissions take effect on a storage that is already open. Allowing "folder" with false
  // does not extend to what lies in it: "DISK.img" opens because it has an entry of its own, and
  // "DISK.img.inc" is refused because it has none.
  context->EnableInternalPathPermissions();
  context->AllowInternalPath("folder", false);
  context->AllowInternalPath("folder/DISK.img", false);
  EXPECT_NE(storage->TryGetFileLayer("folder", "DISK.img"), nullptr);
  EXPECT_EQ(lines_of([&] { storage->TryGetFileLayer("folder", "DISK.img.inc"); }),
            (std::vector<std::string>{
                "Access to internal storage path [folder/DISK.img.inc] is denied",
                "tr:Failed to open file restore layer. Internal folder path: [folder]. File name: [DISK.img.inc]."}));
}

TEST_F(CTStgTest, FoldersAreCreatedLevelByLevelReusedAndRefusedForDotsAndOtherKinds) {
  stginttest::created_t created(kBlock);
  const auto storage = std::make_shared<CTStg>(created.internals);

  // An empty path means the root for both calls, so CreateFolder("") returns the root folder and
  // does not fail.
  EXPECT_EQ(storage->OpenFolder("")->GetPath().GetInnerPath(), "");
  EXPECT_EQ(storage->CreateFolder("")->GetPath().GetInnerPath(), "");

  // Both separators split the path, so three levels are made. GetInnerPath still returns the text
  // as the caller wrote it, with the backslash in place.
  const auto made = storage->CreateFolder("a/b\\c");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetPath().GetInnerPath(), "a/b\\c");
  std::vector<SStgItemInfo> items;
  // EnumItems gives the direct children only: "a" lists "b" but not "c". The vector is cleared
  // between the calls so that each count covers one listing.
  storage->OpenFolder("a")->EnumItems(items);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, 1);
  EXPECT_EQ(items[0].name, "b");
  items.clear();
  storage->OpenFolder("/a/b/")->EnumItems(items);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "c");

  // An existing path is reused and nothing is added.
  storage->CreateFolder("a/b/c");
  items.clear();
  storage->OpenFolder("a")->EnumItems(items);
  EXPECT_EQ(items.size(), 1u);

  // The first line is the cause and the "tr:" line is added on the way out. It names the whole
  // requested path, not the element that was refused.
  EXPECT_EQ(lines_of([&] { storage->CreateFolder("a/../x"); }),
            (std::vector<std::string>{"TStorage does not support paths containing [..] elements.",
                                      "tr:Failed to create folder [a/../x]"}));

  bool opened = false;
  // A FIB named "fib" now occupies a place where the next call needs a folder. Creation fails at
  // the second level, so the trace has a line for that subfolder and ends with one for the full
  // path.
  created.internals->GetMeta().GetDir()->GetFolder({"a"})->CreateIntFib("fib", nullptr, opened);
  const std::vector<std::string> kind = lines_of([&] { storage->CreateFolder("a/fib/below"); });
  ASSERT_FALSE(kind.empty());
  EXPECT_EQ(kind.front(), "There is an folder item with the specified name and another type.");
  EXPECT_THAT(kind, testing::Contains("tr:Failed to create subfolder [fib] of the folder [a]."));
  EXPECT_EQ(kind.back(), "tr:Failed to create folder [a/fib/below]");
}

TEST_F(CTStgTest, OpeningAnAbsentFolderGivesNothingAndLogsTheScopeAsFailed) {
  const auto storage = open_read(written_image());
  log_capture_t log;
  EXPECT_EQ(storage->OpenFolder("folder/absent"), nullptr);
  const std::string text = log.text();
  // The two patterns match two different lines. This one wants the line to end right after the
  // storage name, as on entering the scope; the next one wants "Failed." behind it, as on leaving.
  // The missing folder is thus reported in the log and by a null result, without an exception.
  EXPECT_THAT(text, testing::ContainsRegex("Opening folder \\[folder/absent\\] in storage \\[.+\\]\\.\n"));
  EXPECT_THAT(text, testing::ContainsRegex("Opening folder \\[folder/absent\\] in storage \\[.+\\]\\. Failed\\.\n"));

  // A second capture is used because the text of the first already contains "Failed.". This one
  // must stay free of it for a folder that exists.
  log_capture_t found;
  ASSERT_NE(storage->OpenFolder("folder"), nullptr);
  EXPECT_THAT(found.text(), testing::Not(testing::HasSubstr("Failed."))) << found.text();
}

TEST_F(CTStgTest, AClosedStorageFailsEveryCallButGetFormatAndClosesAgain) {
  const auto storage = open_read(written_image());
  // This folder is obtained while the storage is open. Its own call must fail after Close too,
  // since a folder object does not keep the storage usable.
  const auto other = storage->OpenFolder("folder");
  storage->Close();

  // Each failure begins with the same two lines, the cause and the reset context. Calls that add a
  // trace of their own, such as OpenFolder and Dump, append it behind them, which is why those are
  // also checked with back().
  const auto closed = [](const std::vector<std::string>& lines) {
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(lines[0], testing::MatchesRegex("Storage '.*' is closed\\."));
    EXPECT_THAT(lines[1], testing::MatchesRegex("tr:Storage \\[0x[0-9a-f]{16}\\] context was reset\\."));
  };
  closed(lines_of([&] { storage->GetStdBlockSize(); }));
  closed(lines_of([&] { storage->GetMetaVersion(); }));
  closed(lines_of([&] { storage->GetStgPartitions(); }));
  const std::vector<std::string> opening = lines_of([&] { storage->OpenFolder("folder"); });
  closed(opening);
  EXPECT_EQ(opening.back(), "tr:Failed to open folder [folder]");
  std::ostringstream out;
  const std::vector<std::string> dump = lines_of([&] { storage->Dump(out); });
  closed(dump);
  EXPECT_THAT(dump.back(), testing::MatchesRegex("tr:Failed to dump storage metadata\\. Storage path: \\[.+\\]\\."));
  closed(lines_of([&] { other->GetStgStdBlockSize(); }));

  // The format remains readable after Close, including the block size that GetStdBlockSize refuses
  // to give at the top of this list. The second Close must return without an exception.
  ASSERT_NE(storage->GetFormat(), nullptr);
  EXPECT_EQ(storage->GetFormat()->GetStdBlockSize(), static_cast<std::int64_t>(kBlock));
  storage->Close();
}

TEST_F(CTStgTest, DumpsFrameTheMetadataAndAMissingDumpFolderFailsBeforeWriting) {
  const auto storage = open_read(written_image());
  std::ostringstream out;
  storage->Dump(out);
  const std::string text = out.str();
  const std::string rule(75, '=');
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // last check of this group takes 76 characters from the end, the 75 of the rule and a line
  // break.
  ASSERT_EQ(text.rfind(rule + "\nStorage: ", 0), 0u) << text.substr(0, 200);
  EXPECT_THAT(text, testing::HasSubstr("\nStorage file format: \n"));
  EXPECT_EQ(text.substr(text.size() - rule.size() - 1), rule + "\n");

  testsupport::temp_dir_t dir;
  const std::string path = dir.path() + "/dump.txt";
  storage->Dump(path);
  EXPECT_EQ(testsupport::read_file(path), text) << "a file dump holds what a stream dump does";

  // The parent folder does not exist, so opening the file fails. Exactly two lines are expected,
  // and the trace names both the dump path and the storage path.
  const std::string missing = dir.path() + "/absent/dump.txt";
  const std::vector<std::string> lines = lines_of([&] { storage->Dump(missing); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Failed to open dump file.");
  EXPECT_THAT(lines[1],
              testing::StartsWith("tr:Failed to dump storage metadata. Dump path: [" + missing + "]. Storage path: ["));
}

class recording_visitor_t : public IItemsVisitor {
 public:
  void VisitFolder(const std::string& path, const std::shared_ptr<CFolderMeta>&) override {
    visits.push_back("folder " + path);
  }
  void VisitItem(const std::string& path, const std::shared_ptr<IDirElemMeta>&) override {
    visits.push_back("item " + path);
  }

  std::vector<std::string> visits;
};

TEST_F(CTStgTest, TheItemWalkReachesEveryItemAndTheFactsComeFromTheOpenedStorage) {
  const auto storage = open_read(written_image());
  const auto visitor = std::make_shared<recording_visitor_t>();
  storage->VisitStgItems("", visitor);
  // A folder is visited before its content, and its items before its subfolders. Creation order
  // does not explain this: written_t creates "folder/sub" before the first item of "folder", yet
  // it comes last here.
  EXPECT_EQ(visitor->visits, (std::vector<std::string>{"folder /", "folder /folder", "item /folder/DISK.img",
                                                       "item /folder/DISK.img.patch", "item /folder/DISK.img.inc",
                                                       "folder /folder/sub", "item /folder/sub/small.bin"}));
  EXPECT_NE(storage->GetStgPartitions(), nullptr);
  EXPECT_EQ(storage->GetMetaPtr(), std::dynamic_pointer_cast<CTStg>(storage)->GetInternals()->GetMetaPtr());
  EXPECT_GT(storage->GetMetaVersion(), 0u);
}

// The standard output of the process for the object's life: a check prints its
// progress there, a percentage a line, with 100 last.
class captured_stdout_t {
 public:
  // m_text has to be declared before m_previous, because this initializer already uses its buffer.
  // The old buffer returned by rdbuf is kept for the destructor, which puts it back while m_text
  // still exists; a copy would put it back twice, so copying is deleted.
  captured_stdout_t() : m_previous(std::cout.rdbuf(m_text.rdbuf())) {}
  ~captured_stdout_t() { std::cout.rdbuf(m_previous); }
  captured_stdout_t(const captured_stdout_t&) = delete;
  captured_stdout_t& operator=(const captured_stdout_t&) = delete;
  std::string text() const { return m_text.str(); }

 private:
  std::ostringstream m_text;
  std::streambuf* m_previous;
};

TEST_F(CTStgTest, ACheckOfAHealthyStorageReportsNoErrorAtAnyLevel) {
  const captured_stdout_t progress;
  std::ostringstream console;
  std::istringstream none;
  const auto redirector = std::make_shared<io::CStdInOut>(&none, &console);
  const auto multiplexor = CCommonLibCtx::Instance()->GetCoutMultiplexor();
  // The multiplexor comes from the library's common context and outlives this test, while `none`
  // and `console` are locals. The redirector must therefore be removed before they go. lines_of
  // turns an exception from the check into lines, so the Remove call is still reached.
  multiplexor->Register(redirector);
  for (const std::string* image : {&written_image(), &builder_image()}) {
    const auto storage = open_read(*image);
    for (const std::int32_t level : {1, 2, 3}) {
      SCOPED_TRACE(level);
      EXPECT_EQ(lines_of([&] { storage->Check(level); }), std::vector<std::string>{testsupport::kNoException});
    }
  }
  multiplexor->Remove(redirector);
  EXPECT_EQ(console.str(), "");
  EXPECT_THAT(progress.text(), testing::EndsWith("100\n"));
}

TEST_F(CTStgTest, ACheckReportsADescriptorDigestThatNoLongerMatchesItsItemsAndDoesNotFail) {
  const auto storage =
      OpenStg4Write(stginttest::layer_of(stginttest::file_of(written_image())), nullptr, nullptr, nullptr);
  {
    // The descriptor is held in a block of its own, so it is released before the check reads the
    // table. XOR with 0xFF inverts all eight bits, so the byte differs from its old value whatever
    // that was.
    auto descriptor = storage->GetMetaPtr()->GetBlocksStoreMeta()->OpenDescriptorRW(0);
    descriptor.GetV7().digest[0] ^= 0xFF;
  }
  const captured_stdout_t progress;
  std::ostringstream console;
  std::istringstream none;
  const auto redirector = std::make_shared<io::CStdInOut>(&none, &console);
  const auto multiplexor = CCommonLibCtx::Instance()->GetCoutMultiplexor();
  multiplexor->Register(redirector);
  const std::vector<std::string> lines = lines_of([&] { storage->Check(1); });
  multiplexor->Remove(redirector);
  // A finding goes to the console as text and the check still returns normally, so both have to be
  // looked at: the lines for the absence of an exception, the console for the mismatch.
  EXPECT_EQ(lines, std::vector<std::string>{testsupport::kNoException});
  EXPECT_THAT(console.str(), testing::HasSubstr("Error: Block 0 digest mismatch. "));
}

// What the console multiplexor receives while the check `f` runs, and the lines of the exception
// it throws; its progress ends at 100, on the standard output.
template <class F>
std::string console_of(F&& f, std::vector<std::string>& lines) {
  std::ostringstream console;
  std::istringstream none;
  const auto redirector = std::make_shared<io::CStdInOut>(&none, &console);
  const auto multiplexor = CCommonLibCtx::Instance()->GetCoutMultiplexor();
  multiplexor->Register(redirector);
  {
    // The capture ends with this block, so standard output is back to its former buffer before the
    // redirector is removed. The result of `f` comes back through `lines`, since the return value
    // is the console text.
    const captured_stdout_t progress;
    lines = lines_of(std::forward<F>(f));
    EXPECT_THAT(progress.text(), testing::EndsWith("100\n"));
  }
  multiplexor->Remove(redirector);
  return console.str();
}

// The builder's storage file with one digest byte of block 1's descriptor inverted in the file
// itself, the CRCs over the damaged bank: the metadata loads, and only the check can tell.
TEST_F(CTStgTest, ACheckOfAStorageFileWithADamagedDescriptorDigestPrintsTheMismatchLine) {
  testsupport::temp_dir_t dir;
  std::string spec = itemlayertest::fib_spec("image");
  spec.pop_back();
  const std::string damaged =
      testsupport::run_python_fixture("stg_image_builder.py", spec + R"(,"bad_digest":{"block":1,"byte":7}})");
  // Equal size and different content confirm that the fixture changed bytes in place, so the
  // layout is the same as in the healthy image.
  ASSERT_EQ(damaged.size(), itemlayertest::fib_image().size());
  ASSERT_NE(damaged, itemlayertest::fib_image());

  const std::string plain = itemlayertest::fib_plain().substr(kBlock, kBlock);
  // The digest is turned into text before its byte 7 is inverted. The message then has the digest
  // of the items on the left and the damaged one from the descriptor on the right, and both can be
  // computed here from the plain bytes of block 1.
  alglib::calc::digest_t recorded = alglib::calc::CalcMd5Digest(plain.data(), plain.size());
  const std::string itemDigest = testsupport::hex(recorded);
  recorded[7] ^= 0xFF;
  const std::string expected =
      "Error: Block 1 digest mismatch. " + itemDigest + " != " + testsupport::hex(recorded) + " ";

  for (const bool damage : {false, true}) {
    const std::string path = dir / (damage ? "damaged.ksf" : "healthy.ksf");
    testsupport::write_file(path, damage ? damaged : itemlayertest::fib_image());
    // Unlike the tests in memory, this one reads a real file through the POSIX file and partition
    // layers. The healthy image takes the same route first, so a finding on the second round is
    // due to the damage.
    const auto storage = OpenStg4Read(
        std::make_shared<stglib::shared::CNormalStgPartitionLayer>(
            std::make_shared<stglib::shared::CHtStgFile>(stglib::CStgPath(path), posix::posix_file_t::Open4Read(path)),
            std::make_shared<io::CRepositoryThrottlingCtx>()),
        nullptr, nullptr, nullptr);
    for (const std::int32_t level : {1, 2, 3}) {
      SCOPED_TRACE(std::string(damage ? "damaged" : "healthy") + " level " + std::to_string(level));
      std::vector<std::string> lines;
      const std::string console = console_of([&] { storage->Check(level); }, lines);
      // Findings never fail the check.
      EXPECT_EQ(lines, std::vector<std::string>{testsupport::kNoException});
      if (!damage) {
        EXPECT_EQ(console, "");
        continue;
      }
      // The findings come as one error text, each behind "Error: " with nothing between them.
      std::vector<std::string> errors;
      std::istringstream in(console);
      for (std::string line; std::getline(in, line);)
        if (line.find("Error:") != std::string::npos) errors.push_back(line);
      // Several findings share one line, so the number of lines does not tell how many there are.
      // The higher levels are therefore checked by the prefix and by the texts that must follow
      // it.
      ASSERT_EQ(errors.size(), 1u) << console;
      // Level 1 stops at the blocks table and gives the mismatch alone, so the whole line can be
      // compared. Level 2 must add the index finding, and level 3 also the one from reading the
      // block's data.
      if (level == 1) {
        EXPECT_EQ(errors.front(), expected);
        continue;
      }
      // The indexes and the block's data are looked at after the blocks table.
      EXPECT_EQ(errors.front().substr(0, expected.size()), expected);
      EXPECT_THAT(errors.front(), testing::HasSubstr(" Error: Deduplication index not found for digest: "));
      if (level == 3) {
        EXPECT_THAT(errors.front(), testing::HasSubstr("Error: Block 1. Digest mismatch. "));
      }
    }
    storage->Close();
  }
}

// A sparse entry of `size` zero bytes for FIB block `fib`, as the builder writes it.
std::string sparse_entry(std::uint64_t fib, std::uint32_t size) {
  // The digest is computed for the given size, so an entry with a wrong size or block number still
  // has a digest that fits its zeros. The position is then the only thing wrong with it.
  const std::string zeros(size, '\0');
  return R"({"fib":)" + std::to_string(fib) + R"(,"type":1,"size":)" + std::to_string(size) + R"(,"digest":")" +
         testsupport::hex(alglib::calc::CalcMd5Digest(zeros.data(), zeros.size())) + R"("})";
}

// The lines of findings the check of `image` writes at `level`; the check itself must not fail,
// and without findings it writes nothing.
std::vector<std::string> check_errors(const std::string& image, std::int32_t level) {
  const auto storage = open_read(image);
  std::vector<std::string> lines;
  const std::string console = console_of([&] { storage->Check(level); }, lines);
  EXPECT_EQ(lines, std::vector<std::string>{testsupport::kNoException});
  std::vector<std::string> errors;
  std::istringstream in(console);
  for (std::string line; std::getline(in, line);)
    if (line.find("Error:") != std::string::npos) errors.push_back(line);
  if (errors.empty()) {
    // Lines without "Error:" are not collected, so an empty result alone would hide other output.
    // This makes sure that a check without findings leaves the console empty.
    EXPECT_EQ(console, "");
  }
  return errors;
}

// A patch or an increment of the builder's FIB (292144 bytes, five blocks) holds entries for some
// blocks only, and a reserved one holds no bytes at all; every other entry must lie at its place
// in the file, as a FIB's blocks do, after the entry before it. One sparse entry of the honest item
// is damaged at a time; the honest item checks clean at every level.
TEST_F(CTStgTest, ACheckNamesAPatchOrIncrementEntryThatDoesNotLieAtItsPlaceInTheFile) {
  // The index in this list is not the block number: entry 0 is block 1 and entry 3 is block 4, as
  // block 0 has no entry. The last one has 30000 bytes because 292144 - 4 * 65536 leaves that much
  // for block 4.
  const std::vector<std::string> honest = {
      sparse_entry(1, kBlock), R"({"fib":2,"type":0,"size":65536,"block":3})",
      R"({"fib":3,"type":2,"size":0,"digest":")" + std::string(32, '0') + R"(","data":-1})", sparse_entry(4, 30000)};
  // `entry` is the index to replace in the honest list, not a block number. An empty `finding`
  // means that the check must report nothing.
  struct case_t {
    const char* name;
    std::size_t entry;
    std::string damaged;
    std::string finding;
  };
  // The entry named in a finding need not be the damaged one. With entry 0 moved to block 2 it is
  // entry 1, also block 2, that fails to follow. Five blocks mean numbers 0 to 4, so block 5 is
  // already outside. The largest 64-bit number must be rejected as a block number, since
  // multiplying it by 65536 would wrap around.
  const std::vector<case_t> cases = {
      {"honest", 0, honest[0], ""},
      {"a sparse entry running over the stored block after it", 0, sparse_entry(1, 2 * kBlock),
       "Entry 0: block 1 at offset 65536 is 131072 bytes long; its place in the file is 65536 bytes long."},
      {"a sparse entry naming the stored entry's block", 0, sparse_entry(2, kBlock),
       "Entry 1: block 2 does not follow block 2 of entry 0."},
      {"the last sparse entry running past the file's end", 3, sparse_entry(4, kBlock),
       "Entry 3: block 4 at offset 262144 is 65536 bytes long; its place in the file is 30000 bytes long."},
      {"a sparse entry past the file's last block", 3, sparse_entry(5, 30000),
       "Entry 3: block 5 lies past the file's end; the file's 292144 bytes hold 5 blocks."},
      {"a sparse entry naming the last block number there is", 3, sparse_entry(0xFFFFFFFFFFFFFFFF, 30000),
       "Entry 3: block 18446744073709551615 lies past the file's end; the file's 292144 bytes hold 5 blocks."},
  };
  // Patches and increments go through the same spec key and differ by `kind`, and the expected
  // findings differ only in the leading word. Six cases for two kinds at three levels make 36
  // checks.
  for (const int kind : {4, 5}) {
    for (const case_t& c : cases) {
      SCOPED_TRACE(std::string(kind == 4 ? "patch, " : "increment, ") + c.name);
      std::vector<std::string> entries = honest;
      entries[c.entry] = c.damaged;
      std::string spec = itemlayertest::fib_spec("image");
      spec.pop_back();
      spec += R"(,"increments":[{"name":"dmg","kind":)" + std::to_string(kind) + R"(,"fib_size":)" +
              std::to_string(4 * kBlock + 30000) + R"(,"entries":[)";
      // The entries are joined with commas, none before the first. The text added after the loop
      // closes the entry list, the item, the item list and the whole spec, whose brace was removed
      // above.
      for (std::size_t i = 0; i < entries.size(); ++i) spec += (i == 0 ? "" : ",") + entries[i];
      const std::string image = testsupport::run_python_fixture("stg_image_builder.py", spec + "]}]}");
      const std::vector<std::string> expected =
          c.finding.empty() ? std::vector<std::string>{}
                            : std::vector<std::string>{std::string("Error: ") + (kind == 4 ? "Patch" : "Increment") +
                                                       " /folder/dmg. " + c.finding};
      for (const std::int32_t level : {1, 2, 3}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(check_errors(image, level), expected);
      }
    }
  }
}

TEST_F(CTStgTest, ACheckOfAClosedStorageFailsNamingTheStorage) {
  const auto storage = open_read(written_image());
  storage->Close();
  const std::vector<std::string> lines = lines_of([&] { storage->Check(1); });
  // The list must be non-empty before front() and back() are used. The cause comes first and the
  // trace of Check last; lines between them are left open.
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.front(), testing::MatchesRegex("Storage '.*' is closed\\."));
  EXPECT_THAT(lines.back(), testing::MatchesRegex("tr:Failed to check storage metadata\\. Storage path: \\[.+\\]\\."));
}

}  // namespace
}  // namespace ctstgtest
