// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "compression/digest_engine.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/item_layer_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"

namespace foldertransformtest {
namespace {

using namespace stglib::tstg;
using itemlayertest::fib_plain;
using itemlayertest::fib_spec;
using itemlayertest::kBlock;
using itemlayertest::storage_t;
using itemlayertest::text_of;
using stginttest::lines_of;
using testing::HasSubstr;

using strings = std::vector<std::string>;

constexpr std::uint64_t kLastSize = 30000;  // the builder FIB's short last block

std::string hex_md5(const std::string& bytes) {
  return testsupport::hex(alglib::calc::CalcMd5Digest(bytes.data(), bytes.size()));
}

// Increment entries as the builder takes them.
std::string shared_entry(std::uint64_t fib, std::uint64_t block, std::uint64_t size = kBlock) {
  // The "block" value is an index into the builder's FIB, not a position in the increment:
  // shared_entry(0, 2) puts the FIB's block 2 at the start of the increment's file. No digest is
  // given, unlike in the other two kinds of entry.
  return R"({"fib":)" + std::to_string(fib) + R"(,"type":0,"size":)" + std::to_string(size) + R"(,"block":)" +
         std::to_string(block) + "}";
}
std::string sparse_entry(std::uint64_t fib, std::uint64_t size = kBlock) {
  // The digest is that of a run of zeros as long as the entry, so a sparse block of another size
  // gets another digest.
  return R"({"fib":)" + std::to_string(fib) + R"(,"type":1,"size":)" + std::to_string(size) + R"(,"digest":")" +
         hex_md5(std::string(size, '\0')) + R"("})";
}
std::string typed_entry(std::uint64_t fib, int type, const std::string& location) {
  // The location is pasted in as raw JSON members, without braces or a trailing comma, because
  // each type names its place with different fields. The size is fixed at one full block.
  return R"({"fib":)" + std::to_string(fib) + R"(,"type":)" + std::to_string(type) + R"(,"size":65536,)" + location +
         R"(,"digest":")" + hex_md5(text_of(fib, kBlock)) + R"("})";
}

struct increment_spec_t {
  std::string name;
  // This is stated apart from the entries and nothing here makes them agree, which lets a case
  // declare more bytes than its blocks hold.
  std::uint64_t fibSize;
  std::vector<std::string> entries;
};

// The builder's storage: the FIB "folder/DISK.img" (five stored blocks, the last of 30000 bytes)
// and after it the increments, whose type 0 entries share the FIB's storage blocks.
std::string image_with(const std::vector<increment_spec_t>& increments) {
  std::string spec = fib_spec("image");
  // Removing the closing brace reopens the builder's JSON object so that the "increments" array
  // can be added to it. The "]}" in the return statement closes the array and then the object.
  // This holds only while fib_spec ends exactly with that brace.
  spec.pop_back();
  spec += R"(,"increments":[)";
  for (std::size_t i = 0; i < increments.size(); ++i) {
    if (i != 0) spec += ",";
    spec += R"({"name":")" + increments[i].name + R"(","fib_size":)" + std::to_string(increments[i].fibSize) +
            R"(,"entries":[)";
    // The comma goes before each entry but the first, so an increment without entries gives a
    // valid empty array.
    for (std::size_t j = 0; j < increments[i].entries.size(); ++j)
      spec += (j == 0 ? "" : ",") + increments[i].entries[j];
    spec += "]}";
  }
  return testsupport::run_python_fixture("stg_image_builder.py", spec + "]}");
}

// Only indexes 0 to 4 are valid. Index 4 gives the 30000-byte tail, and from 5 on the offset lies
// past the end of the string, so substr throws.
std::string builder_block(std::uint64_t i) { return fib_plain().substr(i * kBlock, i == 4 ? kLastSize : kBlock); }

// An increment that holds every block of its file: FIB blocks 2, 0, 3 and 4 of the builder's FIB
// with a zero block between the first two.
const increment_spec_t& full_increment() {
  // The FIB's block 1 is left out and its order is changed, so a transform that copied the FIB
  // below instead of the increment would be noticed. The short block has to stay last. The size is
  // 4 * 65536 + 30000 = 292144 bytes.
  static const increment_spec_t spec{
      "full.inc",
      4 * kBlock + kLastSize,
      {shared_entry(0, 2), sparse_entry(1), shared_entry(2, 0), shared_entry(3, 3), shared_entry(4, 4, kLastSize)}};
  return spec;
}
std::string full_content() {
  // This spells out the same order as the entries of full_increment, and the two must be changed
  // together.
  return builder_block(2) + std::string(kBlock, '\0') + builder_block(0) + builder_block(3) + builder_block(4);
}

struct transform_storage_t {
  explicit transform_storage_t(const std::vector<increment_spec_t>& increments) : s(nullptr, image_with(increments)) {}

  std::shared_ptr<IFolder> folder() {
    return std::make_shared<CFolder>("", s.internals->GetMeta().GetDir()->GetRoot(), s.internals)
        ->GetSubfolder("folder");
  }
  // The position in the result is the storage block's ID, so two snapshots can be compared to see
  // whether any reference was gained or lost.
  std::vector<std::uint32_t> usages() {
    const auto meta = s.internals->GetMeta().GetBlocksStoreMeta();
    std::vector<std::uint32_t> out;
    for (std::uint64_t id = 0; id < meta->GetDescriptorsCount(); ++id)
      out.push_back(std::uint32_t{meta->OpenDescriptor(id).Get().usageCounter});
    return out;
  }
  // Kind and name of every item of the folder, in order.
  std::vector<std::string> items() {
    std::vector<SStgItemInfo> listed;
    folder()->EnumItems(listed);
    std::vector<std::string> out;
    // An increment appears as "5 name" and an internal FIB as "3 name", so one comparison shows a
    // change of kind, of name or of order.
    for (const SStgItemInfo& item : listed) out.push_back(std::to_string(item.kind) + " " + item.name);
    return out;
  }

  storage_t s;
};

// The layer is exported with nothing beneath it, so an increment gives its whole file only if it
// holds every block.
std::string transform_restored(const std::shared_ptr<stglib::shared::IFileLayer>& layer, const std::string& name) {
  const auto point = std::make_shared<stgtest::test_restore_point_t>(name, 0, kBlock);
  layer->ExportFileBase(point, false);
  point->SetCompleted(nullptr);
  return point->Restore();
}

class FolderTransformTest : public stgtest::fresh_context_test_t {};

// The increment is restored before and after the transform, and both results must equal the same
// expected content. In between, the test checks the folder's listing, the reference counts, the
// block table and the log.
TEST_F(FolderTransformTest, AFullIncrementBecomesAnInternalFibThatRestoresItsContent) {
  transform_storage_t st({full_increment()});
  EXPECT_TRUE(testsupport::same_bytes(transform_restored(st.folder()->TryOpenFileLayer("full.inc", true), "full.inc"),
                                      full_content()));
  const std::vector<std::uint32_t> before = st.usages();
  // The builder's FIB holds one reference to each of its five blocks, and the increment adds one
  // to each block it shares. Block 1 is not shared and stays at 1, and the sparse block uses no
  // storage block.
  EXPECT_EQ(before, (std::vector<std::uint32_t>{2, 1, 2, 2, 2}));

  log_capture_t log;
  st.folder()->TransformIncrementToIntFIB("full.inc");

  EXPECT_EQ(st.items(), (strings{"3 DISK.img", "3 full.inc"})) << "no temporary item stays";
  EXPECT_EQ(st.usages(), before) << "each reference moved from the increment to the FIB";
  const auto summary = st.folder()->FindFib("full.inc");
  ASSERT_NE(summary, nullptr);
  EXPECT_TRUE(summary->IsIntFib());
  EXPECT_EQ(summary->GetFibSize(), full_content().size());
  EXPECT_TRUE(summary->IsUpdateCompleted());
  EXPECT_TRUE(testsupport::same_bytes(transform_restored(st.folder()->TryOpenFileLayer("full.inc", true), "full.inc"),
                                      full_content()));
  // The metadata is read directly to show that the blocks were taken over by reference: file block
  // 0 points at storage block 2, and the zero block stayed sparse instead of being stored.
  const auto fib = std::dynamic_pointer_cast<CIntFibMeta>(st.s.folder->FindItem("full.inc"));
  ASSERT_NE(fib, nullptr);
  CFibBlockInfo block;
  fib->GetFibContentMeta().GetBlock(block, 1);
  EXPECT_TRUE(block.IsSparse());
  fib->GetFibContentMeta().GetBlock(block, 0);
  EXPECT_EQ(block.GetStorageBlockId(), 2u);
  // The log gives the sequence: a FIB is built under a temporary name and then renamed to the
  // increment's name.
  EXPECT_THAT(log.text(), HasSubstr("Creating temporary internal FIB. Item name: [full.inc]. Folder name: [folder]."));
  EXPECT_THAT(log.text(), HasSubstr("Renaming temporary item. New item name: [full.inc]."));
  EXPECT_THAT(log.text(), HasSubstr("Increment full.inc transform to int. FIB"));

  // The commit made it durable: the storage as written reopens with the FIB.
  const auto reopened = CStgInternal::Open(stginttest::layer_of(stginttest::file_of(st.s.bytes())), nullptr, false,
                                           nullptr, nullptr, false);
  // The reopened storage is built from the written bytes and shares no objects with the first one,
  // so a change left only in memory would fail here.
  const auto root = std::make_shared<CFolder>("", reopened->GetMeta().GetDir()->GetRoot(), reopened);
  EXPECT_TRUE(transform_restored(root->GetSubfolder("folder")->TryOpenFileLayer("full.inc", true), "full.inc") ==
              full_content());
}

TEST_F(FolderTransformTest, TheTemporaryNameSkipsNamesTheFolderHolds) {
  transform_storage_t st({full_increment(), {"empty.inc", 0, {}}});
  // The two folders occupy the first two candidate names. The second is in capitals, so taking
  // "fib_transform_1" would show that the name check respects case. The expected choice is
  // therefore number 2.
  st.folder()->CreateSubfolder("fib_transform_0");
  st.folder()->CreateSubfolder("FIB_TRANSFORM_1");
  log_capture_t log;
  st.folder()->TransformIncrementToIntFIB("full.inc");
  EXPECT_THAT(log.text(), HasSubstr("to internal FIB [fib_transform_2]."));
  // An increment with no entries and a size of 0 is a valid input and becomes a FIB of 0 bytes.
  st.folder()->TransformIncrementToIntFIB("empty.inc");
  // Both transformed items now stand after the two subfolders, although the increments were in the
  // folder before them. The FIB is a new record at the end of the folder and does not take the
  // increment's old place.
  EXPECT_EQ(st.items(), (strings{"3 DISK.img", "1 fib_transform_0", "1 FIB_TRANSFORM_1", "3 full.inc", "3 empty.inc"}));
  const auto empty = st.folder()->FindFib("empty.inc");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetFibSize(), 0u);
}

struct bad_increment_t {
  const char* what;
  std::uint64_t fibSize;
  std::vector<std::string> entries;
  // This is the innermost line of the error, and the outer trace line is the same for each case.
  std::string message;
};

// Each increment is refused; before the mend a gap, a reserved or an archived entry left a
// temporary FIB behind whose blocks kept the references it had taken.
TEST_F(FolderTransformTest, AnIncrementThatCannotBecomeAFibIsRefusedAndEverythingStaysAsItWas) {
  // Most cases carry one bad entry, but two depend on sizes. In "short inner block" the sizes add
  // up to the declared 30000 + 65536 bytes, so only the check of each block's size can catch it.
  // In "missing tail" blocks 0 and 1 follow each other without a gap, so only the total shows the
  // fault: 2 * 65536 = 131072 bytes against 5 * 65536 = 327680.
  const std::vector<bad_increment_t> cases = {
      {"gap",
       4 * kBlock,
       {shared_entry(0, 0), shared_entry(1, 1), shared_entry(3, 3)},
       "FIB block [2] is missing in increment."},
      {"reserved",
       3 * kBlock,
       {shared_entry(0, 0), R"({"fib":1,"type":2,"size":0,"digest":")" + std::string(32, '0') + R"("})",
        shared_entry(2, 2)},
       "Unexpected reserved block in target increment."},
      {"archived",
       3 * kBlock,
       {shared_entry(0, 0), shared_entry(1, 1), typed_entry(2, 3, R"("data":77)")},
       "Unexpected block of location type [Archived] in target increment. FIB block: [2]."},
      {"in blob",
       2 * kBlock,
       {shared_entry(0, 0), typed_entry(1, 4, R"("value":11,"blob":12,"offset":6656)")},
       "Unexpected block of location type [BlockInBlob] in target increment. FIB block: [1]."},
      {"reserved in blob",
       2 * kBlock,
       {shared_entry(0, 0), typed_entry(1, 5, R"("value":11)")},
       "Unexpected block of location type [BlockInBlobReserved] in target increment. FIB block: [1]."},
      {"short inner block",
       kBlock + kLastSize,
       {shared_entry(0, 4, kLastSize), shared_entry(1, 0)},
       "Unexpected size [30000] of the FIB block [0] in target increment. Block size: [65536]."},
      {"missing tail",
       5 * kBlock,
       {shared_entry(0, 0), shared_entry(1, 1)},
       "The blocks of the increment hold [131072] bytes of its FIB of [327680] bytes."},
  };
  for (const bad_increment_t& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a storage of its own, so nothing left by one refusal can affect the next.
    transform_storage_t st({{"bad.inc", c.fibSize, c.entries}});
    const std::vector<std::uint32_t> before = st.usages();
    const strings items = st.items();

    EXPECT_EQ(lines_of([&] { st.folder()->TransformIncrementToIntFIB("bad.inc"); }),
              (strings{c.message, "tr:Failed to transform increment metadata to int. FIB. Item name: [bad.inc]."}));
    EXPECT_EQ(st.items(), items);
    st.s.commit();  // a block given back to no reference is freed by the next commit
    EXPECT_EQ(st.usages(), before);
    // The increment must still open with all its entries, since a refusal may not use up its
    // source.
    EXPECT_EQ(st.s.folder->OpenIncrement("bad.inc")->GetBlocksCount(), c.entries.size());
  }
}

// An entry that passes the checks but names a storage block the storage does not hold fails in the
// copy: the references taken for the entries before it are given back with the temporary FIB.
TEST_F(FolderTransformTest, ACopyThatFailsMidwayRemovesTheTemporaryFibAndItsReferences) {
  // The "data" field names a storage block directly, unlike the "block" index of a shared entry.
  // Number 99 does not exist, but the entry's type, size and position are in order, so the error
  // appears only after entries 0 and 1 have been copied.
  const std::string ghost =
      R"({"fib":2,"type":0,"size":65536,"data":99,"digest":")" + hex_md5(text_of(2, kBlock)) + R"("})";
  transform_storage_t st({{"ghost.inc", 3 * kBlock, {shared_entry(0, 0), shared_entry(1, 1), ghost}}});
  const std::vector<std::uint32_t> before = st.usages();
  const strings items = st.items();

  log_capture_t log;
  const strings lines = lines_of([&] { st.folder()->TransformIncrementToIntFIB("ghost.inc"); });
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.front(), HasSubstr("refers to the non-existing data-block. Block ID: [99]"));
  EXPECT_EQ(lines.back(), "tr:Failed to transform increment metadata to int. FIB. Item name: [ghost.inc].");
  EXPECT_EQ(st.items(), items);
  // The commit has to come before the counts are compared, because blocks given back are settled
  // only then.
  st.s.commit();
  EXPECT_EQ(st.usages(), before);
  // This message belongs to giving up the increment's own references, a step that must not be
  // reached when the copy has failed.
  EXPECT_THAT(log.text(), testing::Not(HasSubstr("Resetting increment")));
}

TEST_F(FolderTransformTest, OnlyAnUnlockedIncrementOfTheFolderIsTransformed) {
  transform_storage_t st({full_increment()});
  st.s.fib.reset();  // the fixture's own record of the FIB would lock it
  const auto folder = st.folder();
  const std::string trace = "tr:Failed to transform increment metadata to int. FIB. Item name: [";
  {
    // The open layer holds the lock until the end of this scope, so the checks after it are not
    // refused for that reason.
    const auto open = folder->TryOpenFileLayer("full.inc", true);
    EXPECT_EQ(lines_of([&] { folder->TransformIncrementToIntFIB("full.inc"); }),
              (strings{"Item is locked for read/write operations.", trace + "full.inc]."}));
  }
  EXPECT_EQ(lines_of([&] { folder->TransformIncrementToIntFIB("missing"); }),
            (strings{"Increment [missing] was not found.",
                     "tr:Failed to open record for the increment object [missing] in the folder [folder].",
                     trace + "missing]."}));
  EXPECT_EQ(lines_of([&] { folder->TransformIncrementToIntFIB("DISK.img"); }),
            (strings{"There is an folder item with the specified name and another type.",
                     "tr:Failed to open record for the increment object [DISK.img] in the folder [folder].",
                     trace + "DISK.img]."}));
  // None of the refused calls changed anything: the increment is still of kind 5 under its own
  // name.
  EXPECT_EQ(st.items(), (strings{"3 DISK.img", "5 full.inc"}));

  const auto context = stglib::CStgLibContext::Get();
  context->EnableInternalPathPermissions();
  context->AllowInternalPath("folder", false);
  // The folder was opened before the filter was turned on, so the check is made at the call. No
  // "tr:" line follows the message, unlike in the refusals above, so the path is checked before
  // the part that adds the trace.
  EXPECT_EQ(lines_of([&] { folder->TransformIncrementToIntFIB("full.inc"); }),
            (strings{"Access to internal storage path [/folder/full.inc] is denied"}));
}

}  // namespace
}  // namespace foldertransformtest
