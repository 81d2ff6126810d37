// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/ext_fib_importer.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/increment_object.h"
#include "StgLib/stglib/tstg/int_fib_open.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"
#include "StgLib/stglib/tstg/patch_object.h"
#include "io/cnt/props_dictionary.h"
#include "io/digest/digests_array.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/ext_fib_test_support.h"
#include "tests/StgLib/tstg/item_layer_test_support.h"
#include "tests/logging/log_capture.h"

namespace folderimporttest {
namespace {

using namespace stglib::tstg;
using extfibtest::identity_of;
using extfibtest::md5;
using extfibtest::pattern;
using itemlayertest::data_fib_block;
using itemlayertest::fib_image;
using itemlayertest::fib_plain;
using itemlayertest::kBlock;
using itemlayertest::text_of;
using stginttest::lines_of;
using testing::HasSubstr;

using strings = std::vector<std::string>;

// Runs a folder's import, export, re-sync and erase operations on a complete storage held in
// memory. The results are checked through item kinds, restored bytes, digests, block usage
// counters and the lines of the thrown errors, from the cause to the outermost trace.
// import_storage_t builds the storage and reads its state back; a typical test takes usages(),
// runs an operation through folder(), commits and compares. The commit comes before the comparison
// because released blocks are freed only then. Deduplication is off here, so the patch and
// increment blocks stay apart from equal ones already stored.
SFibRecordOptions write_options() {
  SFibRecordOptions options;
  options.Dedup = false;
  return options;
}

std::shared_ptr<stglib::shared::CExtFibIdentity> identity_ptr(const std::string& path) {
  return std::make_shared<stglib::shared::CExtFibIdentity>(identity_of(path));
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The builder's storage ("folder/DISK.img", five stored blocks of usage 1) opened for writing with
// replicated files in memory, and beside the FIB a patch and an increment whose data blocks the
// library wrote, each holding the only reference of its blocks.
struct import_storage_t {
  // The storage is opened over the file and the replicated file system, so both are built first.
  // The patch and increment are then written through the normal update path, which gives their
  // blocks real usage counts for the release tests to check.
  import_storage_t()
      : file(stginttest::file_of(fib_image())),
        fs(std::make_shared<extfibtest::memory_ext_fs_t>()),
        internals(CStgInternal::Open(stginttest::layer_of(file), fs, false, nullptr, nullptr, false)) {
    const auto folder = internals->GetMeta().GetDir()->GetFolder({"folder"});
    bool opened = false;
    {
      // The writer lives in its own scope, so it is completed and gone before the increment is
      // opened and before the commit.
      const auto patch = OpenPatchForUpdate("folder", folder->CreatePatch("DISK.img.patch", 5 * kBlock, opened),
                                            internals, write_options());
      // Only blocks 1 and 3 of the five are written, so the patch refers to two storage blocks.
      patch->WriteBlock(data_fib_block(1, text_of(101, kBlock)));
      patch->WriteBlock(data_fib_block(3, text_of(103, kBlock)));
      patch->Complete();
    }
    {
      const auto increment =
          OpenIncrementForUpdate("folder", folder->CreateIncrement("DISK.img.inc", opened), internals, write_options());
      increment->WriteBlock(data_fib_block(0, text_of(1, kBlock)));
      increment->WriteBlock(data_fib_block(2, text_of(2, kBlock)));
      // An increment learns the full file size when it is completed, while the patch above was
      // given its size at creation.
      increment->Complete(5 * kBlock);
    }
    // Without this flush the tests would start from changes still pending, and their own first
    // commit would mix these with the effects under test.
    commit();
  }

  // Each call makes a new folder object over the same root metadata and internals. Changes made
  // through one are therefore visible through the next.
  std::shared_ptr<IFolder> root() {
    return std::make_shared<CFolder>("", internals->GetMeta().GetDir()->GetRoot(), internals);
  }
  std::shared_ptr<IFolder> folder() { return root()->GetSubfolder("folder"); }
  // The folder's item path as the log lines give it.
  std::string log_form() { return folder()->GetPath().ToString(); }
  std::shared_ptr<CFolderMeta> folder_meta() { return internals->GetMeta().GetDir()->GetFolder({"folder"}); }

  void commit() { internals->GetMeta().Flush(false, std::string()); }
  // The usage counter of every storage block, by id.
  std::vector<std::uint32_t> usages() {
    // The position in the result is the storage block id, so two results can be compared entry by
    // entry, and a longer one means that descriptors were added.
    const auto meta = internals->GetMeta().GetBlocksStoreMeta();
    std::vector<std::uint32_t> out;
    for (std::uint64_t id = 0; id < meta->GetDescriptorsCount(); ++id)
      out.push_back(std::uint32_t{meta->OpenDescriptor(id).Get().usageCounter});
    return out;
  }
  // The storage blocks the item of that name refers to.
  std::vector<std::uint64_t> referenced(const std::string& name) {
    // An id is listed once for each block that refers to it, which is what a release has to give
    // back. An absent item, or one that is neither an internal FIB nor a holder of patch blocks,
    // gives an empty list.
    const auto item = folder_meta()->FindItem(name);
    std::vector<std::uint64_t> ids;
    if (auto fib = std::dynamic_pointer_cast<CIntFibMeta>(item)) {
      CFibContentMeta& content = fib->GetFibContentMeta();
      for (std::uint64_t i = 0; i < content.GetBlocksCount(); ++i) {
        std::uint64_t id = 0;
        // Blocks without a storage block, such as sparse ones, answer false and add nothing.
        if (content.TryGetStorageBlockId(i, id)) ids.push_back(id);
      }
    } else if (auto blocks = std::dynamic_pointer_cast<CPatchBlocksMeta>(item)) {
      // Patches and increments are read here. Slots that were never written are skipped, so the
      // patch yields two ids for its blocks 1 and 3.
      for (std::uint64_t i = 0; i < blocks->GetBlocksCount(); ++i) {
        std::uint64_t id = 0;
        if (blocks->GetStorageBlockId(i, id)) ids.push_back(id);
      }
    }
    return ids;
  }
  std::int32_t kind_of(const std::string& name) {
    // The numbers the tests compare with are 1 for a folder, 2 for an external FIB and 3 for an
    // internal FIB; a patch is 4. The result 0 means that no listed item has exactly this name,
    // case included.
    std::vector<SStgItemInfo> items;
    folder()->EnumItems(items);
    for (const SStgItemInfo& item : items)
      if (item.name == name) return item.kind;
    return 0;
  }

  // The file and file system stay reachable so that tests can look at the raw storage bytes and at
  // what happened to the replicated files. They must be declared before the internals, which are
  // opened from them.
  std::shared_ptr<stginttest::fault_stg_file_t> file;
  std::shared_ptr<extfibtest::memory_ext_fs_t> fs;
  std::shared_ptr<CStgInternal> internals;
};

// What a layer restores alone.
std::string import_restored(const std::shared_ptr<stglib::shared::IFileLayer>& layer, const std::string& name) {
  // The point receives just this one layer and is marked complete before it is restored, so the
  // result shows what the item holds without help from other layers. The layer must not be null.
  const auto point = std::make_shared<stgtest::test_restore_point_t>(name, 0, kBlock);
  layer->ExportFileBase(point, false);
  point->SetCompleted(nullptr);
  return point->Restore();
}

// Digests of a file of that many bytes, block by block.
std::shared_ptr<digest::digests_array_t> digests_of(const std::vector<std::uint8_t>& bytes) {
  // Rounds up so that a partial tail gets its own digest: kBlock + 10 bytes give 2 digests, and an
  // empty file gives none.
  const std::uint64_t count = (bytes.size() + kBlock - 1) / kBlock;
  auto digests = std::make_shared<digest::digests_array_t>(16, count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // The last digest covers only the bytes that exist, without padding: for kBlock + 10 bytes,
    // the second one is taken over 10 bytes.
    const auto digest = md5(bytes, i * kBlock, std::min<std::uint64_t>(kBlock, bytes.size() - i * kBlock));
    digests->SetElement(i, digest.data(), digest.size());
  }
  return digests;
}

// Copies the digests into plain vectors so that they can be compared by value. The count must not
// go beyond the number of elements in the array.
std::vector<std::vector<char>> elements_of(digest::digests_array_t& digests, std::uint64_t count) {
  std::vector<std::vector<char>> out(count);
  for (std::uint64_t i = 0; i < count; ++i) digests.GetElement(i, out[i]);
  return out;
}

class FolderImportTest : public stgtest::fresh_context_test_t {};

TEST_F(FolderImportTest, AReplicatedFileImportsIntoANewInternalFibThatRestoresIt) {
  import_storage_t st;
  // Four blocks: two of text, one of zeros and a tail of 777 bytes. Only three of them need
  // storage, which the counts below rely on.
  std::string source = text_of(40, 2 * kBlock) + std::string(kBlock, '\0') + text_of(41, 777);
  st.fs->Add(identity_of("/src/new.img"), bytes_of(source));
  const auto before = st.usages();

  st.folder()->ImportToIntFib("new.img", identity_ptr("/src/new.img"), 0, nullptr);

  EXPECT_EQ(st.kind_of("new.img"), 3);
  const auto summary = st.folder()->FindFib("new.img");
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->GetFibSize(), source.size());
  EXPECT_TRUE(summary->IsUpdateCompleted());
  // The strings are compared inside EXPECT_TRUE, so a failure does not print the whole file
  // content.
  EXPECT_TRUE(import_restored(st.folder()->TryOpenFileLayer("new.img", true), "new.img") == source);
  EXPECT_EQ(st.referenced("new.img").size(), 3u) << "the zero block is sparse";
  const auto after = st.usages();
  EXPECT_EQ(after.size(), before.size() + 3);
  // Compares only the first before.size() entries; this works because new blocks take ids after
  // the existing ones.
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << "older blocks keep their counts";
}

TEST_F(FolderImportTest, AReImportOverAFilledInternalFibIsRefusedAndTheFibKeepsItsContent) {
  import_storage_t st;
  st.fs->Add(identity_of("/src/other.img"), bytes_of(text_of(50, 3 * kBlock)));
  const auto before = st.usages();

  // The error lines run from the cause to the outermost step. The refusal depends on the five
  // blocks already held, not on the name being taken.
  EXPECT_EQ(lines_of([&] { st.folder()->ImportToIntFib("DISK.img", identity_ptr("/src/other.img"), 0, nullptr); }),
            (strings{"Cannot import into the internal FIB [DISK.img]: it already holds [5] blocks.",
                     "tr:Failed to import internal FIB [DISK.img]."}));
  // A reference wrongly given back would show fully only after a commit, so the counters are read
  // after one.
  st.commit();
  EXPECT_EQ(st.usages(), before) << "no reference was given back or taken";
  EXPECT_TRUE(import_restored(st.folder()->TryOpenFileLayer("DISK.img", true), "DISK.img") == fib_plain());
  EXPECT_EQ(st.fs->constraints.size(), 0u) << "refused before the source was opened";
}

TEST_F(FolderImportTest, AnImportWhoseSourceIsMissingLeavesAnEmptyFibThatALaterImportFills) {
  import_storage_t st;
  // The internal FIB record is created before the source is opened, so a missing source fails the
  // import but leaves an empty item under the name.
  const std::vector<std::string> missing =
      lines_of([&] { st.folder()->ImportToIntFib("late.img", identity_ptr("/src/late.img"), 0, nullptr); });
  ASSERT_FALSE(missing.empty());
  EXPECT_THAT(missing.front(), HasSubstr("The file to import does not exist"));
  EXPECT_EQ(missing.back(), "tr:Failed to import internal FIB [late.img].");
  EXPECT_EQ(st.kind_of("late.img"), 3) << "the record made before the failure stays";

  const std::string source = text_of(60, kBlock + 5);
  st.fs->Add(identity_of("/src/late.img"), bytes_of(source));
  // The second import is accepted because the leftover FIB holds no blocks; the same call on
  // DISK.img, which holds five, is refused.
  st.folder()->ImportToIntFib("late.img", identity_ptr("/src/late.img"), 0, nullptr);
  EXPECT_TRUE(import_restored(st.folder()->TryOpenFileLayer("late.img", true), "late.img") == source);

  // The source exists by now, so this failure comes from the target name, which belongs to an
  // increment. The type check stops it while the internal FIB is being created.
  EXPECT_THAT(lines_of([&] { st.folder()->ImportToIntFib("DISK.img.inc", identity_ptr("/src/late.img"), 0, nullptr); }),
              testing::ElementsAre("There is an folder item with the specified name and another type.",
                                   HasSubstr("Failed to create internal FIB [DISK.img.inc]"),
                                   "tr:Failed to import internal FIB [DISK.img.inc]."));
}

// Importing digests over an item that holds storage blocks gives its references back, as its
// deletion would; the bare record removal left them counted for good.
TEST_F(FolderImportTest, DigestsImportedOverAnItemWithStoredBlocksReleaseThem) {
  for (const char* name : {"DISK.img", "DISK.img.patch", "DISK.img.inc"}) {
    SCOPED_TRACE(name);
    // Each name gets a fresh storage, so a release in one round can't change the counts of the
    // next.
    import_storage_t st;
    const std::vector<std::uint64_t> held = st.referenced(name);
    // With nothing held, the expected counters would equal the old ones, and the test would pass
    // without checking a release.
    ASSERT_FALSE(held.empty());
    std::vector<std::uint32_t> expected = st.usages();
    // Takes off one use for each reference. The blocks here have a single use, so theirs drop from
    // 1 to 0. The length of the list stays the same: freed descriptors keep their place, and
    // imported digests add no storage blocks.
    for (const std::uint64_t id : held) --expected[id];

    const auto replica = bytes_of(text_of(70, kBlock + 10));
    auto props = std::make_shared<cnt::CPropsDictionary>();
    st.folder()->ImportExtFibMeta(name, identity_ptr("/replica/x.vmdk"), props, replica.size(), digests_of(replica));

    EXPECT_EQ(st.kind_of(name), 2);
    st.commit();
    EXPECT_EQ(st.usages(), expected);
  }
}

TEST_F(FolderImportTest, DigestsImportedOverAnOpenItemAreRefusedBeforeAnythingChanges) {
  import_storage_t st;
  const auto before = st.usages();
  const auto folder = st.folder();
  // The layer must stay in a variable: while it is open the item is locked, and that lock is what
  // makes the import fail.
  const auto open = folder->TryOpenFileLayer("DISK.img", true);
  const auto replica = bytes_of(text_of(70, kBlock));
  EXPECT_EQ(lines_of([&] {
              folder->ImportExtFibMeta("DISK.img", identity_ptr("/replica/x.vmdk"),
                                       std::make_shared<cnt::CPropsDictionary>(), replica.size(), digests_of(replica));
            }),
            (strings{"Cannot delete the folder item because it it locked. Item: [DISK.img].",
                     "tr:Failed to import existing external FIB [DISK.img]."}));
  st.commit();  // a block given back to no reference is freed by the next commit
  // Checks that the lock is tested before the release of references begins. A release done first
  // would leave DISK.img in place with its blocks already given up.
  EXPECT_EQ(st.usages(), before);
  EXPECT_EQ(st.kind_of("DISK.img"), 3);
}

TEST_F(FolderImportTest, DigestsImportedOverAFolderReplaceItOnlyWhenItIsEmpty) {
  import_storage_t st;
  const auto folder = st.folder();
  folder->CreateSubfolder("empty");
  // This folder contains one item, the smallest content that must block the replacement; the other
  // one contains none.
  folder->CreateSubfolder("full")->CreateSubfolder("inner");
  const auto replica = bytes_of(text_of(70, kBlock));
  const auto import = [&](const std::string& name) {
    folder->ImportExtFibMeta(name, identity_ptr("/replica/" + name), std::make_shared<cnt::CPropsDictionary>(),
                             replica.size(), digests_of(replica));
  };
  import("empty");
  // The kind changes from 1 to 2: the empty folder is gone and an external FIB has its name.
  EXPECT_EQ(st.kind_of("empty"), 2);
  EXPECT_EQ(lines_of([&] { import("full"); }),
            (strings{"The folder [full] holds [1] items: it cannot be replaced by an external FIB.",
                     "tr:Failed to import existing external FIB [full]."}));
  // The refused folder is still a folder, so the check on its content runs before anything is
  // removed.
  EXPECT_EQ(st.kind_of("full"), 1);
}

TEST_F(FolderImportTest, ExportedDigestsAndPropertiesAreTheImportedOnes) {
  import_storage_t st;
  // The replica has four blocks: two of text, one of zeros and a tail of 5 bytes. The zero block
  // has a digest like the others, so four elements are compared below.
  const auto replica = bytes_of(text_of(80, 2 * kBlock) + std::string(kBlock, '\0') + text_of(81, 5));
  auto props = std::make_shared<cnt::CPropsDictionary>();
  props->SetMbs("Disk", "scsi0:1");
  const auto folder = st.folder();
  folder->ImportExtFibMeta("disk.vmdk", identity_ptr("/replica/disk.vmdk"), props, replica.size(), digests_of(replica));

  std::uint64_t size = 0;
  std::shared_ptr<cnt::CPropsDictionary> outProps;
  std::shared_ptr<digest::digests_array_t> outDigests;
  // The name is given in another case than at import, and the item is still found.
  folder->ExportExtFibMeta("DISK.VMDK", size, outProps, outDigests);
  EXPECT_EQ(size, replica.size());
  ASSERT_NE(outProps, nullptr);
  EXPECT_EQ(outProps->GetMbs("Disk"), "scsi0:1");
  ASSERT_NE(outDigests, nullptr);
  EXPECT_EQ(elements_of(*outDigests, 4), elements_of(*digests_of(replica), 4));

  // The cause comes from the lookup, then the step that opens the FIB and the export each add
  // their own line.
  EXPECT_EQ(lines_of([&] { folder->ExportExtFibMeta("missing", size, outProps, outDigests); }),
            (strings{"Cannot find external FIB [missing].",
                     "tr:Failed to open external FIB [missing] in the folder [folder].",
                     "tr:Failed to export existing external FIB [missing]."}));
  // The name exists but is an internal FIB, so the cause differs from that of an absent name while
  // the outer lines follow the same pattern.
  EXPECT_THAT(lines_of([&] { folder->ExportExtFibMeta("DISK.img", size, outProps, outDigests); }),
              testing::ElementsAre("There is an folder item with the specified name and another type.",
                                   HasSubstr("Failed to open external FIB [DISK.img]"),
                                   "tr:Failed to export existing external FIB [DISK.img]."));
}

TEST_F(FolderImportTest, AReplicatedFileImportsAsAnExternalFibAndResyncsAfterItGrows) {
  import_storage_t st;
  std::vector<std::uint8_t> replica = pattern(2 * kBlock + 300, 9);
  const auto file = st.fs->Add(identity_of("/replica/disk.vmdk"), replica);
  const auto folder = st.folder();
  folder->ImportAsExtFib("disk.vmdk", identity_ptr("/replica/disk.vmdk"), 0, nullptr);
  // The same name and path again must not fail: an existing external FIB is taken over, and the
  // export below still shows one full set of digests.
  folder->ImportAsExtFib("disk.vmdk", identity_ptr("/replica/disk.vmdk"), 0, nullptr);  // reused

  std::uint64_t size = 0;
  std::shared_ptr<cnt::CPropsDictionary> props;
  std::shared_ptr<digest::digests_array_t> digests;
  folder->ExportExtFibMeta("disk.vmdk", size, props, digests);
  EXPECT_EQ(size, replica.size());
  // A size of 2 * kBlock + 300 bytes gives three digests, the last one over 300 bytes.
  EXPECT_EQ(elements_of(*digests, 3), elements_of(*digests_of(replica), 3));
  EXPECT_TRUE(import_restored(folder->TryOpenFileLayer("disk.vmdk", true), "disk.vmdk") ==
              std::string(replica.begin(), replica.end()));

  const std::vector<std::uint8_t> tail = pattern(kBlock, 10);
  // Growth fills the partial third block with zeros up to its end, then adds a fourth. The old
  // digest over 300 bytes is therefore out of date, and a re-sync that only appended new blocks
  // would fail the comparison below.
  file->bytes.resize(3 * kBlock, 0);
  file->bytes.insert(file->bytes.end(), tail.begin(), tail.end());
  // Only the name is passed; the path of the replicated file comes from the identity recorded at
  // import.
  folder->SyncExtFibContent("disk.vmdk");
  folder->ExportExtFibMeta("disk.vmdk", size, props, digests);
  EXPECT_EQ(size, 4 * kBlock);
  EXPECT_EQ(elements_of(*digests, 4), elements_of(*digests_of(file->bytes), 4));

  // DISK.img is an internal FIB, so the import stops at the type check instead of reusing the
  // item.
  EXPECT_THAT(lines_of([&] { folder->ImportAsExtFib("DISK.img", identity_ptr("/replica/disk.vmdk"), 0, nullptr); }),
              testing::ElementsAre("There is an folder item with the specified name and another type.",
                                   HasSubstr("Failed to create external FIB [DISK.img]"),
                                   "tr:Failed to import existing external FIB [DISK.img]."));
}

TEST_F(FolderImportTest, ResyncNamesAnAbsentOrOtherKindOfItem) {
  import_storage_t st;
  const auto folder = st.folder();
  const std::string log = st.log_form();
  // Both failures end in the same trace apart from the item name, so only their first lines tell
  // an absent item from one of another kind.
  const std::string trace = "] by exposed file. Folder: [" + log + "].";
  EXPECT_EQ(lines_of([&] { folder->SyncExtFibContent("missing"); }),
            (strings{"There is no external FIB [missing] in [" + log + "].",
                     "tr:Failed to re-sync digests of the external FIB [missing" + trace}));
  // The message names the kind it found, 4 for a patch, so this case can be told from a missing
  // item.
  EXPECT_EQ(lines_of([&] { folder->SyncExtFibContent("DISK.img.patch"); }),
            (strings{"The folder [" + log + "] contains item [DISK.img.patch] with unexpected type ([4]).",
                     "tr:Failed to re-sync digests of the external FIB [DISK.img.patch" + trace}));
}

TEST_F(FolderImportTest, APartWiseImportStartsOnlyOnAnExternalFibAndLogsOnlyItsFailure) {
  import_storage_t st;
  const auto folder = st.folder();
  const auto replica = bytes_of(text_of(90, kBlock));
  // A part-wise import needs an external FIB that already exists; it does not create one, as the
  // missing name below shows.
  folder->ImportExtFibMeta("disk.vmdk", identity_ptr("/replica/disk.vmdk"), std::make_shared<cnt::CPropsDictionary>(),
                           replica.size(), digests_of(replica));
  {
    // The capture is limited to this scope, so its text holds only what the successful start
    // wrote, and the failing call below is checked against a capture of its own.
    log_capture_t log;
    EXPECT_NE(folder->BeginExtFibMetaImport("disk.vmdk"), nullptr);
    EXPECT_THAT(log.text(), testing::Not(HasSubstr("digests metadata import")));
  }
  log_capture_t log;
  EXPECT_EQ(lines_of([&] { folder->BeginExtFibMetaImport("missing"); }),
            (strings{"There is not FIB [missing] metadata in storage.",
                     "tr:Failed to begin external FIB [missing] metadata import."}));
  EXPECT_THAT(log.text(), HasSubstr("Starting FIB [missing] digests metadata import. Failed."));
  // The item is found here but is not an external FIB, which gives another cause than the missing
  // name.
  EXPECT_EQ(lines_of([&] { folder->BeginExtFibMetaImport("DISK.img"); }),
            (strings{"Wrong FIB type.", "tr:Failed to begin external FIB [DISK.img] metadata import."}));
}

TEST_F(FolderImportTest, ErasingExternalFibMetadataKeepsTheReplicatedFile) {
  import_storage_t st;
  const auto file = st.fs->Add(identity_of("/replica/disk.vmdk"), pattern(kBlock, 3));
  const auto folder = st.folder();
  folder->ImportAsExtFib("disk.vmdk", identity_ptr("/replica/disk.vmdk"), 0, nullptr);

  {
    // While this handle is open the FIB is locked, so erasing it must fail. The handle closes at
    // the end of the scope, and the same erase then succeeds.
    const auto open = folder->OpenExtFibByName("disk.vmdk", true);
    EXPECT_EQ(lines_of([&] { folder->EraseExtFibMeta("disk.vmdk"); }),
              (strings{"Item is locked for read/write operations.",
                       "tr:Failed to erase ext. fib metadata. Folder: [" + st.log_form() + "]. Item: [disk.vmdk]."}));
  }
  folder->EraseExtFibMeta("disk.vmdk");
  EXPECT_FALSE(folder->IsContainItem("disk.vmdk"));
  // Getting back the same object shows that the replicated file was neither removed nor made anew;
  // the deletion counter confirms that no delete was asked for.
  EXPECT_EQ(st.fs->Get(identity_of("/replica/disk.vmdk")), file);
  EXPECT_EQ(st.fs->deletions, 0);

  // An internal FIB is refused by the cast to external metadata and stays in the folder, so this
  // call can't be used to drop stored data.
  const std::vector<std::string> other = lines_of([&] { folder->EraseExtFibMeta("DISK.img"); });
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(other[0], "Failed to cast directory item meta-data to external FIB meta-data.");
  EXPECT_THAT(other[1], HasSubstr("Failed to erase ext. fib metadata."));
  EXPECT_EQ(st.kind_of("DISK.img"), 3);
}

TEST_F(FolderImportTest, ErasingAnAbsentNameWarnsAndStillCommits) {
  import_storage_t st;
  // A copy of the raw storage bytes, taken before the call, is the only way to notice the commit
  // here, since no item changes.
  const std::string committed = std::string(st.file->bytes.begin(), st.file->bytes.end());
  log_capture_t log;
  // An absent name does not throw: the call logs that the name could not be resolved and carries
  // on to the commit.
  st.folder()->EraseExtFibMeta("missing");
  EXPECT_THAT(log.text(), HasSubstr("Failed to resolve name of the folder item to its ID. Item: [missing]."));
  EXPECT_THAT(log.text(), HasSubstr("Ext. fib missing metadata erased"));
  EXPECT_NE(std::string(st.file->bytes.begin(), st.file->bytes.end()), committed) << "a commit was written";
}

TEST_F(FolderImportTest, EveryOperationChecksTheInternalPathFilterFirst) {
  import_storage_t st;
  // The folder object is fetched before the filter is switched on, so the lookup itself is not
  // subject to it and each refusal below comes from the operation called.
  const auto folder = st.folder();
  const auto context = stglib::CStgLibContext::Get();
  context->EnableInternalPathPermissions();
  // This opens the folder itself but not the items in it, so the path /folder/x stays denied, as
  // the expected text shows.
  context->AllowInternalPath("folder", false);
  const std::string denied = "Access to internal storage path [/folder/x] is denied";
  std::uint64_t size = 0;
  // These pointers stay null, and two of the import cases receive them so. The filter has to
  // refuse the call before it reads them.
  std::shared_ptr<cnt::CPropsDictionary> props;
  std::shared_ptr<digest::digests_array_t> digests;
  const auto id = identity_ptr("/replica/x");
  // The lambdas hold references to the local variables above, so they must run within this test,
  // as the loop below does.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { folder->SyncExtFibContent("x"); },
       "Failed to re-sync digests of the external FIB [x] by exposed file. Folder: [" + st.log_form() + "]."},
      {[&] { folder->ImportAsExtFib("x", id, 0, nullptr); }, "Failed to import existing external FIB [x]."},
      {[&] { folder->ImportExtFibMeta("x", id, props, 0, digests); }, "Failed to import existing external FIB [x]."},
      {[&] { folder->BeginExtFibMetaImport("x"); }, "Failed to begin external FIB [x] metadata import."},
      {[&] { folder->ImportToIntFib("x", id, 0, nullptr); }, "Failed to import internal FIB [x]."},
      {[&] { folder->ExportExtFibMeta("x", size, props, digests); }, "Failed to export existing external FIB [x]."},
      {[&] { folder->EraseExtFibMeta("x"); },
       "Failed to erase ext. fib metadata. Folder: [" + st.log_form() + "]. Item: [x]."},
  };
  // Exactly two lines are expected: the denial and the operation's own trace. A third line would
  // mean that the call had gone deeper, for example into opening or creating the FIB, before the
  // path was checked.
  for (const auto& [call, trace] : cases) EXPECT_EQ(lines_of(call), (strings{denied, "tr:" + trace}));
  // The lookup goes straight to the directory metadata, since the same question asked through the
  // folder object could itself be filtered.
  EXPECT_EQ(st.folder_meta()->FindItem("x"), nullptr) << "nothing was created";
}

}  // namespace
}  // namespace folderimporttest
