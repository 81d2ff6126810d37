// SPDX-License-Identifier: GPL-3.0-or-later
// The synthetic clone: an internal FIB of the backup folder made equal to another FIB of the same
// storage by taking its block references, step by step, optionally keeping what it replaces in a
// rollback patch. FIBs are drawn one character per block.
#include "backup/recorders/fib_clone.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/patch.h"
#include "backup/recorders/fib_recording_item.h"
#include "backup/recorders/synth_target.h"
#include "core/util/format.h"
#include "io/cnt/props_dictionary.h"
#include "io/digest/digests_array.h"
#include "tests/StgLib/recorder/recorder_test_support.h"
#include "tests/StgLib/shared/restorepoint/test_restore_point.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/ext_fib_test_support.h"
#include "tests/StgLib/tstg/stg_internal_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace backup::fib_clone_test {
namespace {

using rectest::data_fib_block;
using rectest::kBlock;
using rectest::text_of;
using testing::HasSubstr;
using strings = std::vector<std::string>;
using results = std::vector<std::uint64_t>;

const std::uint64_t B = kBlock;
// Has to stay below B, so that a lower-case letter is a partial block, which can stand only at the
// end of a picture.
constexpr std::uint64_t kShort = 5000;

// One character per block: an upper-case letter is a full block of text seeded by the letter, a
// lower-case letter a short last block, '-' a sparse full block.
std::string block_bytes(char c) {
  if (c == '-') return std::string(B, '\0');
  // Both cases of a letter share a seed and differ in length: 'a' and 'A' use seed 1, with 5000
  // and 65536 bytes. A target "ABc" therefore differs from "ABCD" at block 2 as well.
  if (c >= 'a' && c <= 'z') return text_of(static_cast<std::uint64_t>(c - 'a' + 1), kShort);
  return text_of(static_cast<std::uint64_t>(c - 'A' + 1), B);
}

// "ABCd" gives 3 * 65536 + 5000 = 201608 bytes, and an empty picture gives an empty file.
std::string image_of(const std::string& picture) {
  std::string out;
  for (const char c : picture) out += block_bytes(c);
  return out;
}

struct stg_t {
  // The parameter hides the member and has been moved from by the time file is built, hence
  // this->path. The order path, file, storage in the declarations matters, as each is built from
  // the one before it.
  explicit stg_t(std::string path = "/data/backup.ksf", std::uint64_t blockSize = B)
      : path(std::move(path)),
        // Storages are told apart by their paths.
        file(std::make_shared<storetest::fault_stg_file_t>(this->path)),
        storage(stglib::tstg::CreateStg(rectest::layer_of(file), std::make_shared<extfibtest::memory_ext_fs_t>(),
                                        nullptr, blockSize, 3)) {}

  std::shared_ptr<stglib::tstg::IFolder> Folder(const std::string& name) { return storage->CreateFolder(name); }

  // A completed FIB drawn by the picture.
  void Put(const std::string& folder, const std::string& name, const std::string& picture,
           const std::string& origin = std::string()) {
    const auto fib = Folder(folder)->BeginIntFIBWrite(name, nullptr, rectest::lz4_options());
    if (!origin.empty()) {
      auto props = std::make_shared<cnt::CPropsDictionary>();
      props->SetMbs("origin", origin);
      fib->SetProps(props);
    }
    // Offsets are counted in B, so pictures suit only storages made with the default block size;
    // the one made with 2 * B below gets an empty FIB without this method.
    for (std::uint64_t i = 0; i < picture.size(); ++i) {
      if (picture[i] == '-')
        fib->AppendBlock(io::block::CreateSparseFibBlock(i * B, i, B));
      else
        fib->AppendBlock(data_fib_block(i, block_bytes(picture[i])));
    }
    fib->Complete();
  }

  std::shared_ptr<stglib::tstg::IIntFib> Open(const std::string& folder, const std::string& name) {
    // Gives null when the layer is not an internal FIB. The helpers below use the result
    // unchecked, so the FIB has to be put first.
    return std::dynamic_pointer_cast<stglib::tstg::IIntFib>(Folder(folder)->TryOpenFileLayer(name, true));
  }
  stglib::tstg::CFibBlockInfo Descriptor(const std::string& folder, const std::string& name, std::uint64_t i) {
    stglib::tstg::CFibBlockInfo info;
    Open(folder, name)->GetBlockDescriptor(i, info);
    return info;
  }
  std::uint32_t Usage(std::uint64_t storageBlockId) {
    // The store and its counters belong to the whole storage. The FIB src/disk is merely the way
    // to reach them, so it must exist even when the block asked about belongs to a FIB of another
    // folder.
    return Open("src", "disk")->GetBlocksStore()->GetMeta()->OpenDescriptor(storageBlockId).Get().usageCounter;
  }
  std::uint64_t StoredBlocks() { return Open("src", "disk")->GetBlocksStore()->GetBlocksCount(); }
  void Commit() { storage->GetMetaPtr()->Flush(false, std::string()); }

  // The recorder's view with "vm" as the backup folder, and `rollback` as its rollback folder.
  SSynthTarget Target(std::shared_ptr<stglib::tstg::IFolder> rollback = nullptr) {
    SSynthTarget target;
    target.storage = storage;
    target.openFolder = [this] { return Folder("vm"); };
    // A null folder means a clone without a rollback. The folder is captured by value and stays
    // alive with the target, whereas openFolder holds this and needs the stg_t to outlive it.
    target.hasRollback = rollback != nullptr;
    target.openRollbackFolder = [rollback] { return rollback; };
    return target;
  }
  // The clone receives its source as a path and not as an open folder, so this has to carry the
  // same path the storage's file was made with.
  stglib::CStgItemPath SourceFolder() const { return stglib::CStgItemPath(stglib::CStgPath(path), "src"); }

  std::string path;
  std::shared_ptr<storetest::fault_stg_file_t> file;
  std::shared_ptr<stglib::tstg::IStg> storage;
};

// The file the layers restore, oldest first, from what the storages have committed: what a
// restart finds.
std::string restore(const std::vector<std::pair<stg_t*, std::string>>& layers, const std::string& name) {
  std::vector<std::shared_ptr<stglib::tstg::IStg>> opened;
  // The layer listed first takes precedence and later ones fill in what it lacks: with the patch
  // ahead of the FIB the old content comes back, with the FIB alone the new one.
  const auto point = std::make_shared<stgtest::test_restore_point_t>(name, 0, B);
  for (const auto& [stg, folder] : layers) {
    opened.push_back(stglib::tstg::OpenStg4Read(rectest::layer_of(stg->file->Copy()), nullptr, nullptr, nullptr));
    const auto layer = opened.back()->TryGetFileLayer(folder, name);
    // Returned as text, so that a missing layer shows up as a readable mismatch in the caller's
    // comparison and not as a null dereference.
    if (!layer) return "<no layer " + folder + "/" + name + ">";
    // As the restore point build does: the layers below the first one are exported forced.
    layer->ExportFileBase(point, opened.size() > 1);
  }
  point->SetCompleted(nullptr);
  return point->Restore();
}

SFibRecordingItem item_of(const std::string& name) {
  SFibRecordingItem item;
  item.name = name;
  item.options = *rectest::lz4_options();
  return item;
}

// What every operation returned, the completion's 0 last.
results run(IFibCloneHandle& handle) {
  // Each operation is executed before the next is taken, and a null one ends the loop. A result is
  // the number of blocks the step changed, so a step that finds everything equal also gives 0,
  // just like the completion.
  results out;
  while (const auto operation = handle.TakeNextOperation()) out.push_back(operation->Execute());
  return out;
}

class FibCloneTest : public stgtest::fresh_context_test_t {};

TEST_F(FibCloneTest, TargetBecomesTheSourceInStepsOfAtMostAHundredChanges) {
  const std::string sparse250(250, '-');
  const struct {
    const char* what;
    // An empty picture is not the same as nullptr: it puts a completed FIB without blocks, while
    // nullptr leaves the clone to create the FIB.
    const char* target;  // nullptr: no FIB of the name yet
    std::string source;
    // Changes are counted by block position. From "ABCDEF" to "ABCd" the positions 3, 4 and 5
    // differ, which gives 3. From "ABCDEF" to "ABCD" the comparison finds nothing and the drop of
    // E and F follows as a step of its own, hence 0, 2, 0. With an empty source there is nothing
    // to compare and the drop comes first.
    results expected;
  } cases[] = {
      {"equal: no block changes, then the completion", "ABCD", "ABCD", {0, 0}},
      {"block-aligned prefix: a resize drops the tail", "ABCDEF", "ABCD", {0, 2, 0}},
      {"one inner block differs", "AXCD", "ABCD", {1, 0}},
      {"sparse blocks replace data blocks", "ABCD", "A-C-", {2, 0}},
      {"grows by appends", "AB", "ABCD", {2, 0}},
      {"short target tail becomes full, one more block", "ABc", "ABCD", {2, 0}},
      {"short source tail: the longer tail dropped, then the short block", "ABCDEF", "ABCd", {3, 0}},
      {"same length, other short tail", "ABCe", "ABCd", {1, 0}},
      {"empty source: every block dropped", "AB", "", {2, 0}},
      {"no target FIB yet: a full clone", nullptr, "AB-d", {4, 0}},
      {"250 changed blocks in three steps", "", sparse250, {100, 100, 50, 0}},
  };
  // One storage for all cases, a pair of FIBs each.
  stg_t stg;
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A name of its own keeps a case from finding the FIBs of an earlier one in the shared
    // storage.
    const std::string name = "disk" + std::to_string(++number);
    stg.Put("src", name, c.source);
    if (c.target) stg.Put("vm", name, c.target);
    const auto handle = CloneSynthFib(stg.Target(), item_of(name), stg.SourceFolder(), name);
    EXPECT_EQ(run(*handle), c.expected);
    EXPECT_EQ(handle->TakeNextOperation(), nullptr) << "nothing after the completion";
    // Nothing is committed by the test before this, so the restored copy also shows that the
    // completion made the clone durable.
    EXPECT_TRUE(testsupport::same_bytes(restore({{&stg, "vm"}}, name), image_of(c.source)));
  }
}

TEST_F(FibCloneTest, EqualTargetKeepsItsBlockReferences) {
  stg_t stg;
  stg.Put("src", "disk", "AB-d");
  stg.Put("vm", "disk", "AB-d");
  // Compared by storage block id, because the restored bytes would be the same whether or not the
  // reference had been replaced.
  const std::uint64_t before = stg.Descriptor("vm", "disk", 1).GetStorageBlockId();
  const auto handle = CloneSynthFib(stg.Target(), item_of("disk"), stg.SourceFolder(), "disk");
  EXPECT_EQ(run(*handle), (results{0, 0}));
  EXPECT_EQ(stg.Descriptor("vm", "disk", 1).GetStorageBlockId(), before) << "equal blocks are not re-referenced";
}

TEST_F(FibCloneTest, BlockAlignedPrefixEndsWithAResizeStep) {
  stg_t stg;
  stg.Put("src", "disk", "AB");
  stg.Put("vm", "disk", "ABCd");
  // The capture has to exist before the operations run, as the resize is logged on the way.
  log_capture_t log;
  const auto handle = CloneSynthFib(stg.Target(), item_of("disk"), stg.SourceFolder(), "disk");
  EXPECT_EQ(handle->TakeNextOperation()->Execute(), 0u) << "both blocks are equal";
  // The target shrinks from 3 * 65536 + 5000 = 201608 bytes to 131072. The short block d counts as
  // one, like the full block C.
  EXPECT_EQ(handle->TakeNextOperation()->Execute(), 2u) << "the resize drops blocks 2 and 3";
  EXPECT_THAT(log.text(), HasSubstr("FIB should be resized. Current FIB size: [" + std::to_string(3 * B + kShort) +
                                    "]. New FIB size: [" + std::to_string(2 * B) + "]."));
  EXPECT_EQ(handle->TakeNextOperation()->Execute(), 0u) << "the completion";
  EXPECT_EQ(handle->TakeNextOperation(), nullptr);
  EXPECT_EQ(handle->TakeNextOperation(), nullptr);
}

TEST_F(FibCloneTest, OperationsTakenAheadArePlannedOverTheEarlierOnesAndRunOnlyInOrder) {
  stg_t stg;
  // 151 blocks and no target FIB yet, so the first operation takes blocks 0 to 99 and the second
  // blocks 100 to 150, which makes 51.
  const std::string source = std::string(150, 'A') + "b";
  stg.Put("src", "disk", source);
  const auto handle = CloneSynthFib(stg.Target(), item_of("disk"), stg.SourceFolder(), "disk");
  const auto first = handle->TakeNextOperation();
  const auto second = handle->TakeNextOperation();
  // Run too early, the second operation finds a FIB of size 0 where its plan expects 100 * B =
  // 6553600 bytes. The refusal does not use it up: the same operation succeeds once the first has
  // run.
  EXPECT_EQ(testsupport::first_msg_of([&] { second->Execute(); }),
            "FIB clone operations must be executed in the order they were taken. FIB size: [0]. Expected: [" +
                std::to_string(100 * B) + "].");
  EXPECT_EQ(first->Execute(), 100u);
  EXPECT_EQ(second->Execute(), 51u) << "appends from block 100 on, not from the empty FIB's start";
  EXPECT_EQ(run(*handle), (results{0}));
  EXPECT_TRUE(testsupport::same_bytes(restore({{&stg, "vm"}}, "disk"), image_of(source)));
}

TEST_F(FibCloneTest, RollbackPatchKeepsTheReplacedBlocksByReferenceInTheSameStorageAndByCopyElsewhere) {
  // Against the source "ABCD" blocks 1 and 3 differ and block 4 lies past its end, so X, Y and E
  // are what the patch has to keep, while A and C stay in the target.
  const char* const older = "AXCYE";
  for (const bool sameStorage : {true, false}) {
    SCOPED_TRACE(sameStorage ? "rollback in the same storage" : "rollback in another storage");
    stg_t stg;
    stg_t other("/data/rollback.ksf");
    stg_t& rollbackStg = sameStorage ? stg : other;
    stg.Put("src", "disk", "ABCD");
    stg.Put("vm", "disk", older);
    // Ids and counters are read before the clone, since afterwards the target's descriptors point
    // to the source's blocks and the old ids can no longer be found through it.
    const auto replaced = {stg.Descriptor("vm", "disk", 1).GetStorageBlockId(),
                           stg.Descriptor("vm", "disk", 3).GetStorageBlockId(),
                           stg.Descriptor("vm", "disk", 4).GetStorageBlockId()};
    const std::uint64_t sourceBlock = stg.Descriptor("src", "disk", 1).GetStorageBlockId();
    const std::uint32_t sourceUsage = stg.Usage(sourceBlock);
    const std::uint64_t storedBefore = stg.StoredBlocks();

    const auto handle =
        CloneSynthFib(stg.Target(rollbackStg.Folder("rollback")), item_of("disk"), stg.SourceFolder(), "disk");
    EXPECT_EQ(handle->TakeNextOperation()->Execute(), 2u) << "blocks 1 and 3 re-referenced";
    // Any commit of the backup storage (another FIB's flush) makes the new references durable:
    // the old blocks must be durable in the patch by then.
    stg.Commit();
    // The patch gives X and Y, and the target still has A, C and E. With the rollback elsewhere,
    // the commit above covers the backup storage alone, so the step must have made the patch
    // durable by itself.
    EXPECT_TRUE(testsupport::same_bytes(restore({{&rollbackStg, "rollback"}, {&stg, "vm"}}, "disk"), image_of(older)))
        << "what a crash after the step leaves";
    EXPECT_EQ(run(*handle), (results{1, 0})) << "block 4 dropped by the resize, then the completion";
    stg.Commit();

    // Holds in both rounds: replaced blocks are either linked by the patch or copied into the
    // other storage, and blocks whose usage falls to 0 are still counted here.
    EXPECT_EQ(stg.StoredBlocks(), storedBefore) << "no block data written into the backup storage";
    EXPECT_EQ(stg.Usage(sourceBlock), sourceUsage + 1) << "the target refers to the source's block";
    // Losing the target's reference takes a replaced block to 0 unless a patch in the same storage
    // refers to it, which makes 1. A patch elsewhere has its own copy and leaves no reference
    // here.
    for (const std::uint64_t id : replaced)
      EXPECT_EQ(stg.Usage(id), sameStorage ? 1u : 0u) << "the patch holds block " << id << " only when linked";
    EXPECT_TRUE(testsupport::same_bytes(restore({{&stg, "vm"}}, "disk"), image_of("ABCD")));
    // By now the resize has dropped E from the target, so the patch must supply blocks 1, 3 and 4
    // and the FIB's former size, with A and C coming from the new FIB.
    EXPECT_TRUE(testsupport::same_bytes(restore({{&rollbackStg, "rollback"}, {&stg, "vm"}}, "disk"), image_of(older)))
        << "the patch over the new FIB gives the old one back";
  }
}

TEST_F(FibCloneTest, PropertiesFollowTheContentAndALeftoverPatchIsReported) {
  stg_t stg;
  stg_t rollback("/data/rollback.ksf");
  stg.Put("src", "disk", "AB", "source");
  stg.Put("vm", "disk", "AX", "target");
  // A completed patch under the same name stands for an earlier run that was never cleaned up. The
  // clone reports it in the log and goes on, as the results 1 and 0 below show.
  rollback.Folder("rollback")
      ->BeginPatchWrite("disk", std::make_shared<stglib::tstg::CIntFibSummary>("disk", 2 * B, true, false),
                        rectest::lz4_options())
      ->Complete();
  log_capture_t log;
  const auto handle =
      CloneSynthFib(stg.Target(rollback.Folder("rollback")), item_of("disk"), stg.SourceFolder(), "disk");
  EXPECT_EQ(run(*handle), (results{1, 0}));
  EXPECT_THAT(log.text(), HasSubstr("Synthetic FIB clone will be performed with rollback."));
  EXPECT_THAT(log.text(), HasSubstr("Found patch for the FIB [disk]. [Fix backup] procedure was not performed prior "
                                    "to backup."));
  // Both storages are reopened from copies without a commit by the test. The properties have
  // swapped sides: the target takes those of the source, and its former ones move into the patch.
  const auto reopened = stglib::tstg::OpenStg4Read(rectest::layer_of(stg.file->Copy()), nullptr, nullptr, nullptr);
  EXPECT_EQ(reopened->TryGetFileLayer("vm", "disk")->GetProps()->GetMbs("origin"), "source");
  const auto patchStg = stglib::tstg::OpenStg4Read(rectest::layer_of(rollback.file->Copy()), nullptr, nullptr, nullptr);
  EXPECT_EQ(patchStg->TryGetFileLayer("rollback", "disk")->GetProps()->GetMbs("origin"), "target")
      << "the patch describes the FIB it restores";
}

TEST_F(FibCloneTest, ABlockThatIsNotStoredInTheStorageStopsTheClone) {
  stg_t stg;
  {
    const auto fib = stg.Folder("src")->BeginIntFIBWrite("disk", nullptr, rectest::lz4_options());
    fib->AppendBlock(data_fib_block(0, block_bytes('A')));
    // An ordinary block 0 comes first, so the id 1 in the message can only mean this one. A
    // reference can be taken over only for a block whose data the storage holds, and an archived
    // block has none there.
    stglib::tstg::CFibBlockInfo archived;
    const std::string digest(16, '\x5A');
    archived.GetMetrics().Assign(io::block::digest_ref_t(digest.data(), digest.size()), nullptr, B);
    archived.SetArchived(7);
    fib->AppendArchBlock(1, archived);
    fib->Complete();
  }
  const auto handle = CloneSynthFib(stg.Target(), item_of("disk"), stg.SourceFolder(), "disk");
  // The error comes while the operation is taken and not when it is executed: the plan already
  // reads the source's descriptors.
  EXPECT_EQ(testsupport::first_msg_of([&] { handle->TakeNextOperation(); }), "Invalid block type. Block ID: [1].");
}

TEST_F(FibCloneTest, StartIsRefusedBeforeAnyBlockChanges) {
  stg_t stg;
  stg.Put("src", "disk", "AB");
  stg.Put("vm", "disk", "XY");
  const auto props = std::make_shared<cnt::CPropsDictionary>();
  // An external FIB without blocks is enough, since the kind of the target is checked and not its
  // content.
  stg.Folder("vm")->ImportExtFibMeta("ext", std::make_shared<stglib::shared::CExtFibIdentity>(), props, 0,
                                     std::make_shared<digest::digests_array_t>(16, 0));
  SFibRecordingItem external = item_of("disk");
  // The mere presence of the spec makes the item external; it has no identity, and the refusal
  // comes before one would be needed.
  external.extFib = std::make_shared<stglib::tstg::SExtFibAttachSpec>();
  SFibRecordingItem copyOnWrite = item_of("disk");
  copyOnWrite.options.CopyOnWrite = true;
  stg_t rollback("/data/rollback.ksf");
  // A missing target is an error only together with a rollback, because there is no former content
  // to keep; without one the clone creates the FIB, as in the step test above. Each case checks
  // the cause in the first line and the clone's own context in the last, leaving the lines between
  // them open.
  const struct {
    SFibRecordingItem item;
    std::string sourceName;
    bool withRollback;
    std::string message;
  } cases[] = {
      {external, "disk", false, "Synthetic clone of external FIB is not supported."},
      {item_of("disk"), "missing", false, "Source FIB [missing] was not found."},
      {copyOnWrite, "disk", false, "FIB [disk] does not support random access."},
      {item_of("ext"), "disk", false, "FIB [ext] is not an internal FIB."},
      {item_of("new"), "disk", true, "No target internal FIB was found to clone with a rollback."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const SSynthTarget target = stg.Target(c.withRollback ? rollback.Folder("rollback") : nullptr);
    const strings lines =
        stginttest::lines_of([&] { CloneSynthFib(target, c.item, stg.SourceFolder(), c.sourceName); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), c.message);
    EXPECT_EQ(lines.back(), "tr:Failed to clone backup item [" + c.sourceName + "].");
  }
  // The target was drawn as "XY" so that any block taken from "AB" would show. The second check
  // makes sure the refused clone with a rollback did not create the FIB it was missing.
  EXPECT_TRUE(testsupport::same_bytes(restore({{&stg, "vm"}}, "disk"), image_of("XY")));
  EXPECT_EQ(stg.Folder("vm")->FindFib("new"), nullptr);
}

TEST_F(FibCloneTest, SourceOfAnotherStorageIsRefused) {
  stg_t stg;
  stg_t other("/data/other.ksf");
  other.Put("src", "disk", "AB");
  const auto target = stg.Folder("vm")->BeginIntFIBWrite("disk", nullptr, rectest::lz4_options());
  // The handle is built directly on open FIBs, and its constructor refuses them before any
  // operation is taken. A clone copies references and no data, and a block id has a meaning only
  // within its own storage.
  EXPECT_THAT(testsupport::first_msg_of([&] { CSbFibCloneHandle(other.Open("src", "disk"), target, nullptr, false); }),
              HasSubstr("lie in different storages"));
}

// A source of another block size is refused before the rollback patch and the target's update
// are begun: the refused clone leaves no patch behind and the target as it was.
TEST_F(FibCloneTest, SourceOfAnotherBlockSizeIsRefusedBeforeAnythingIsOpened) {
  stg_t stg;
  stg.Put("vm", "disk", "XY");
  stg_t other("/data/other.ksf", 2 * B);
  // An empty FIB will do, as block sizes are compared before any block is read.
  other.Folder("src")->BeginIntFIBWrite("disk", nullptr, rectest::lz4_options())->Complete();
  stg_t rollback("/data/rollback.ksf");
  const auto rollbackFolder = rollback.Folder("rollback");
  // The source also lies in another storage, yet the message is about block sizes, 131072 against
  // 65536: this check comes before the handle's own check of the storages.
  EXPECT_EQ(testsupport::first_msg_of([&] {
              CreateSynthCloneHandle(stg.Folder("vm"), rollbackFolder, rectest::lz4_options(), "disk",
                                     stg.Folder("vm")->FindFib("disk"), other.Open("src", "disk"));
            }),
            util::str_format("Source FIB block size [%1] does not match the target FIB block size [%2].", 2 * B, B));
  EXPECT_EQ(rollbackFolder->FindPatch("disk"), nullptr);
  EXPECT_TRUE(testsupport::same_bytes(restore({{&stg, "vm"}}, "disk"), image_of("XY")));
}

}  // namespace
}  // namespace backup::fib_clone_test
