// SPDX-License-Identifier: GPL-3.0-or-later
// How the synthetic recorder starts one item from the state of the backup and rollback folders,
// and what a rollback then makes of it: one table of folder states and outcomes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "StgLib/stglib/shared/extfs/fib_src_restore_info.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/fib.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "backup/recorders/fib_clone.h"
#include "backup/recorders/fib_record_handle.h"
#include "backup/recorders/tb_fib_increment_recorder.h"
#include "restore/file_restore.h"
#include "tests/StgLib/recorder/recorder_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/backup/cut_stg_factory.h"
#include "tests/backup/recorders/synth_folders_test_support.h"
#include "tests/backup/synth_recorder_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace backup::synth_cases_test {
namespace {

using namespace synthtest;
const std::uint64_t B = kBlock;
const std::string kTarget = kTargetStg;
const std::string kOther = kOtherStg;
constexpr const char* kName = kItemName;

// An image follows from its seed and size under this label, so a test can ask for the same bytes
// again when it checks them.
const images_t kImages{"case"};
std::string text(std::uint64_t seed, std::uint64_t size) { return kImages.text(seed, size); }
std::string older() { return kImages.older(); }
std::string before() { return kImages.before(); }
std::string after() { return kImages.after(); }

class SynthRecorderCasesTest : public synth_folders_test_t {
 protected:
  // The storages are made here for the tests without a table; the table tests call FreshStorages
  // again for each row.
  void SetUp() override {
    synth_folders_test_t::SetUp();
    FreshStorages();
  }

  // Takes one item from start to end with a recorder of its own, which is gone on return, before
  // the caller opens the storage again. A null `rollback` keeps no older version. `previous` is
  // the image the item holds before this write, empty for a first one.
  void Write(const stglib::CStgItemPath& target, const stglib::CStgItemPath* rollback, const std::string& image,
             const std::string& previous, const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options) {
    recorder_t recorder(target, rollback);
    write_image(*recorder->StartFibRecording(item_of(kName, *options), false), image, previous);
  }
  // The cast gives null for a missing FIB and for one that is not internal, and both count as
  // having no record. The summary is taken before Close and asked after it, so it has to answer
  // without the open storage.
  bool HasUndirRecord(const std::string& storage, const std::string& folder) {
    const auto stg = stglib::tstg::OpenStg4Read(layer_of(m_factory->files[storage]), nullptr, nullptr, nullptr);
    const auto summary =
        std::dynamic_pointer_cast<stglib::tstg::CIntFibSummary>(stg->OpenFolder(folder)->FindFib(kName));
    stg->Close();
    return summary && summary->HasUndirInfo();
  }
};

// In the table below CopyOnWrite goes with a handle that is not incremental even where the item
// exists: with a rollback folder, the old image is kept there as a full copy and not as a patch.
std::shared_ptr<stglib::tstg::SFibRecordOptions> options_with(bool copyOnWrite, std::uint64_t initialSize) {
  auto options = plain_options();
  options->CopyOnWrite = copyOnWrite;
  options->InitialSize = initialSize;
  return options;
}

// The rollback's result depends on what the row started from: before() for an ordinary update,
// older() where an earlier run left a patch or a completed copy, and no FIB for an item the run
// added or a run without rollback.
TEST_F(SynthRecorderCasesTest, TheStartFollowsTheFolderStatesAndTheRollbackUndoesIt) {
  // Compared as if it were an image, so it must equal the text Bytes() gives for a folder without
  // the FIB.
  const std::string kNone = "<none>";
  struct case_t {
    const char* name;
    // Before the run.
    bool exists;
    rollback_t rollback;
    bool copyOnWrite;
    std::uint64_t initialSize;
    // What an earlier run left behind: nothing, a patch, a complete copy with or without its undir
    // record, or a copy that was begun and not ended.
    left_t left;
    // Outcomes: the handle, the FIB's size right after the start, what the rollback folder holds
    // after the run, and the full backup's FIB after the rollback.
    bool incremental;
    std::uint64_t sizeAtStart;
    std::string kept;
    std::string afterUndir;
  };
  const std::string k = "<patch>";
  // A new item is marked in the rollback as the run's own addition, which the rollback deletes.
  const std::string added = "<added>";
  const case_t cases[] = {
      {"new item", false, rollback_t::elsewhere, false, 0, left_t::nothing, false, 0, added, kNone},
      {"new item with an initial size", false, rollback_t::elsewhere, false, 2 * B + 9, left_t::nothing, false,
       2 * B + 9, added, kNone},
      {"new item without rollback", false, rollback_t::none, false, 0, left_t::nothing, false, 0, kNone, kNone},
      {"update in place without rollback", true, rollback_t::none, false, 0, left_t::nothing, true, before().size(),
       kNone, kNone},
      {"copy on write without rollback", true, rollback_t::none, true, 0, left_t::nothing, false, 0, kNone, kNone},
      {"update in place, rollback elsewhere", true, rollback_t::elsewhere, false, 0, left_t::nothing, true,
       before().size(), k, before()},
      {"update in place, rollback in the same storage", true, rollback_t::sameStorage, false, 0, left_t::nothing, true,
       before().size(), k, before()},
      // The run that left it broke off (an ended run's rollback is another file): the item goes back
      // to the point the patch keeps, which is what the source's changes start from.
      {"a patch left by an earlier run", true, rollback_t::elsewhere, false, 0, left_t::patch, true, older().size(), k,
       older()},
      {"copy on write, rollback elsewhere", true, rollback_t::elsewhere, true, 0, left_t::nothing, false, 0, before(),
       before()},
      {"copy on write, rollback in the same storage", true, rollback_t::sameStorage, true, 0, left_t::nothing, false, 0,
       before(), before()},
      {"copy on write, a completed copy left", true, rollback_t::elsewhere, true, 0, left_t::completedCopy, false, 0,
       older(), older()},
      {"copy on write, a completed copy left without its undir record", true, rollback_t::elsewhere, true, 0,
       left_t::unmarkedCopy, false, 0, older(), older()},
      {"copy on write, an unfinished copy left", true, rollback_t::elsewhere, true, 0, left_t::unfinishedCopy, false, 0,
       before(), before()},
      // The run that made the copy broke off after it deleted the FIB: the item was the older
      // point's, and is no addition of this run.
      {"copy on write, a completed copy left and the FIB gone", false, rollback_t::elsewhere, true, 0,
       left_t::completedCopy, false, 0, older(), older()},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    FreshStorages();
    // A rollback in the target's own storage needs a folder other than kFolder, which holds the
    // full backup there; hence "rb".
    const std::string rbStorage = c.rollback == rollback_t::sameStorage ? kTarget : kOther;
    const std::string rbFolder = c.rollback == rollback_t::sameStorage ? "rb" : kFolder;
    const stglib::CStgItemPath rollback = Folder(rbStorage, rbFolder);
    // The path is built for each row, but the recorder gets null when the row has no rollback.
    const stglib::CStgItemPath* rollbackPtr = c.rollback == rollback_t::none ? nullptr : &rollback;
    if (c.exists) {
      if (c.left == left_t::patch) {
        // Two runs: older() in full, then before() over it with rollback. The target ends at
        // before() and the rollback folder holds a patch that leads back to older().
        Write(Folder(kTarget), nullptr, older(), "", plain_options());
        Write(Folder(kTarget), &rollback, before(), older(), plain_options());
      } else {
        Write(Folder(kTarget), nullptr, before(), "", plain_options());
      }
    }
    // The copy is made by using the rollback folder as a plain target. The unmarked state is
    // finished with this, a complete FIB without an undir record.
    if (c.left == left_t::completedCopy || c.left == left_t::unmarkedCopy)
      Write(rollback, nullptr, older(), "", plain_options());
    if (c.left == left_t::completedCopy) {
      // The record carries no details here. Its presence is what lets a rollback accept the FIB as
      // a copy; without one it is skipped, as the next test shows.
      Change(rbStorage, rbFolder, [](stglib::tstg::IFolder& folder) {
        folder.SetIntFibUndirInfo(kName, stglib::shared::CFibSrcRestoreInfo::Create());
      });
    }
    if (c.left == left_t::unfinishedCopy) {
      // One block is appended and the write is dropped without an end. The run has to replace this
      // remnant, since the row expects a full copy of before() afterwards.
      Change(rbStorage, rbFolder, [](stglib::tstg::IFolder& folder) {
        folder.BeginIntFIBWrite(kName, nullptr, plain_options())
            ->AppendBlock(rectest::data_area(0, text(9, B))->GetFibBlock(0));
      });
      ASSERT_EQ(Bytes(rbStorage, rbFolder), "<unfinished>");
    }
    {
      // The braces end the handle first and then the recorder, before the storages are read below.
      recorder_t recorder(Folder(kTarget), rollbackPtr);
      const auto options = options_with(c.copyOnWrite, c.initialSize);
      const auto handle = recorder->StartFibRecording(item_of(kName, *options), false);
      EXPECT_EQ(handle->IsIncremental(), c.incremental);
      std::uint64_t size = 0;
      // The same question is put twice: it is refused while the update runs and answered with the
      // new size once write_image has ended it.
      EXPECT_FALSE(recorder->TryGetFibSize(kName, size)) << "the FIB's update is running";
      // With a patch left behind, the start has already put the item back to older(), so the
      // changes are given against that image. Changes against before() would describe a state the
      // FIB no longer has.
      write_image(*handle, after(), c.left == left_t::patch ? older() : before());
      ASSERT_TRUE(recorder->TryGetFibSize(kName, size));
      EXPECT_EQ(size, after().size());
    }
    EXPECT_TRUE(testsupport::same_bytes(Bytes(kTarget), after()));
    if (c.rollback != rollback_t::none) {
      EXPECT_TRUE(testsupport::same_bytes(Bytes(rbStorage, rbFolder), c.kept));
      // The three markers are no full copies, so the record is asked for just where a copy is
      // kept. The row whose copy was left without a record comes here too: the run has to add it.
      if (c.kept != kNone && c.kept != k && c.kept != added) {
        EXPECT_TRUE(HasUndirRecord(rbStorage, rbFolder));
      }
    }
    {
      recorder_t recorder(Folder(kTarget), rollbackPtr);
      recorder->Undir(plain_options());
    }
    if (!c.afterUndir.empty()) {
      EXPECT_TRUE(testsupport::same_bytes(Bytes(kTarget), c.afterUndir));
    }
  }
}

// prepare() builds the folder states, then act() gets a new recorder that does nothing but roll
// back. With a rollback folder, items it does not hold, or holds without an undir record, stay as
// the full backup has them.
TEST_F(SynthRecorderCasesTest, RollbackActsOnlyOnWhatTheRollbackFolderHolds) {
  const std::string kNone = "<none>";
  const stglib::CStgItemPath rollback = Folder(kOther);
  struct case_t {
    const char* name;
    bool withRollback;
    // The lambdas hold the fixture and the test's locals by reference, so a row can be run just
    // within this test.
    std::function<void()> prepare;
    std::function<void(CSynthBRecorder&)> act;
    std::string target;
  };
  const auto full_backup = [&] { Write(Folder(kTarget), nullptr, before(), "", plain_options()); };
  const auto undir = [](CSynthBRecorder& r) { r.Undir(plain_options()); };
  const case_t cases[] = {
      {"without rollback the rollback empties the folder", false, full_backup, undir, kNone},
      {"without rollback the named items are deleted", false, full_backup,
       [](CSynthBRecorder& r) { r.UndirItems(plain_options(), {kName}); }, kNone},
      {"a FIB without undir record in the rollback folder is skipped", true,
       [&] {
         full_backup();
         // Gives a complete FIB without an undir record. The rollback passes over it, whereas a
         // copy on write start in the test above takes such a copy over and marks it.
         Write(rollback, nullptr, older(), "", plain_options());
       },
       undir, before()},
      {"a patch whose FIB is gone is skipped", true,
       [&] {
         full_backup();
         Write(Folder(kTarget), &rollback, after(), before(), plain_options());
         // The patch now has no FIB to be applied to, and the item stays gone instead of being
         // made from the patch's blocks.
         Change(kTarget, kFolder, [](stglib::tstg::IFolder& folder) { folder.Delete(kName); });
       },
       undir, kNone},
      {"a name the rollback folder lacks changes nothing", true, full_backup,
       [](CSynthBRecorder& r) {
         // Neither name is in the rollback folder. The one in the full backup must stay at
         // before(), and the unknown one must raise no error.
         r.UndirItems(plain_options(), {kName, "absent.img"});
       },
       before()},
      {"named items roll back without looking at other items", true,
       [&] {
         full_backup();
         Write(Folder(kTarget), &rollback, after(), before(), plain_options());
       },
       [](CSynthBRecorder& r) { r.UndirItems(plain_options(), {kName}); }, before()},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    FreshStorages();
    c.prepare();
    {
      // With a null rollback there is no older version to bring back, so the same calls delete:
      // Undir empties the folder and UndirItems removes the named items.
      recorder_t recorder(Folder(kTarget), c.withRollback ? &rollback : nullptr);
      c.act(*recorder.recorder);
    }
    EXPECT_TRUE(testsupport::same_bytes(Bytes(kTarget), c.target));
  }
}

TEST_F(SynthRecorderCasesTest, APartialRestorePointCreatesAMissingFibOnlyWhenForced) {
  // An increment holding block 1 alone: a restore point that reaches no full backup.
  const std::string changed = text(7, B);
  {
    const auto stg = stglib::tstg::OpenStg4Write(layer_of(m_factory->files[kOther]), nullptr, nullptr, nullptr);
    // The increment states the size of the whole image though it holds data for one block of it;
    // the FIB made by the forced patch gets that size.
    auto stat = std::make_shared<CTbItemStat>();
    stat->itemName = kName;
    stat->fileSize = before().size();
    const auto handle = CTbFibIncrementRecordHandle::Create(
        stat, stg->CreateFolder(kFolder)->BeginIncrementWrite(kName, plain_options()));
    // Block 0 gets no area at all, block 1 gets data, and the filler below runs from offset 2 * B
    // to the end of the image.
    handle->GetRecorder()->ProcessArea(rectest::data_area(1, changed));
    handle->GetRecorder()->ProcessArea(
        std::make_shared<io::area::CFillerArea>(false, 2, 2 * B, before().size() - 2 * B, B));
    handle->SetProps(props_of(before()));
    handle->GetRecorder()->Finalize(std::make_shared<synch::completion_port_t>());
    stg->Close();
  }
  recorder_t recorder(Folder(kTarget), nullptr);
  // One recorder serves both calls, so the refusal has to leave it usable for the forced one.
  EXPECT_EQ(testsupport::first_msg_of([&] { recorder->Patch({Folder(kOther)}, {kName}, plain_options()); }),
            "The FIB [f.img] does not exist. Rollback from partial backup is impossible.");
  auto forced = plain_options();
  forced->ForceExport = true;
  recorder->Patch({Folder(kOther)}, {kName}, forced);
  recorder.Close();
  // Zeros over the full size, then bytes B to 2 * B - 1 replaced by block 1. The replacement is
  // exactly B long, so the length does not change.
  std::string expected(before().size(), '\0');
  expected.replace(B, B, changed);
  EXPECT_TRUE(testsupport::same_bytes(Bytes(kTarget), expected))
      << "unmapped blocks are sparse, the mapped one restored";
}

TEST_F(SynthRecorderCasesTest, SmallAnswersDescribeTheTargetFolder) {
  recorder_t recorder(Folder(kTarget), nullptr);
  const SPrevBackupsAccessMode mode = recorder->GetPrevBackupsAccessMode();
  EXPECT_EQ(mode.mode, SPrevBackupsAccessMode::EEnabled);
  EXPECT_FALSE(mode.forceExport);
  EXPECT_EQ(recorder->GetStdBlockSize(), B);
  // For a FIB that is not there the call returns false and leaves its output alone; the start
  // value 77 would show a write to it.
  std::uint64_t size = 77;
  EXPECT_FALSE(recorder->TryGetFibSize(kName, size));
  EXPECT_EQ(size, 77u);
}

// The clone, the metadata import and the compilations have tests of their own; these show the
// recorder hands them its folders, its rollback and its trace lines.
TEST_F(SynthRecorderCasesTest, CloneImportAndCompilationWorkOnTheRecordersFolders) {
  // The source lies in another folder of the same storage, so the clone can carry the same item
  // name as its source.
  const stglib::CStgItemPath source = Folder(kTarget, "src");
  Write(source, nullptr, before(), "", plain_options());
  const SFibRecordingItem item = item_of(kName, *plain_options());
  {
    recorder_t recorder(Folder(kTarget), nullptr);
    const std::shared_ptr<IFibCloneHandle> clone = recorder->CloneFib(item, source, kName);
    int steps = 0;
    // The clone hands out its work one operation at a time and ends with null. The bound makes a
    // clone without an end fail at the 100th operation and not hang the test.
    while (const auto operation = clone->TakeNextOperation()) {
      operation->Execute();
      ASSERT_LT(++steps, 100);
    }
    EXPECT_THAT(testsupport::what_of([&] { recorder->BeginExtFibMetaImport("missing.img"); }),
                testing::HasSubstr("Failed to start external FIB [missing.img] metadata import."));
  }
  EXPECT_TRUE(testsupport::same_bytes(Bytes(kTarget), before())) << "the clone equals its source";
  const stglib::CStgItemPath rollback = Folder(kOther);
  // Both kinds of compilation must refuse a recorder that has a rollback. The source is the one
  // the clone read above, so it is not what causes the refusal.
  recorder_t withRollback(Folder(kTarget), &rollback);
  for (const auto& compile :
       std::vector<std::function<void()>>{[&] { withRollback->CompileArchivedFib({source}, kName, item); },
                                          [&] { withRollback->CompileFullArchivedFib({source}, kName, item); }})
    EXPECT_EQ(testsupport::first_msg_of(compile), "Rollback not supported");
}

// Each rollback entry names the recorder that wrote it. Recorders made one per item, as the
// recorder factory makes them, write one entry each: the next one never takes those for what a
// run that broke off left, also while the one before it is still writing. A recorder that wrote
// more than one item stands for a run: what it left unfinished, the next run undoes whole, also
// the items it does not back up itself.
TEST_F(SynthRecorderCasesTest, RecordersOfOneItemEachNeverUndoEachOtherAndABrokenRunIsUndoneWhole) {
  const std::string f = kName;
  const std::string g = "g.img";
  const std::string h = "h.img";
  // The seed joins version and first letter, so no two images are alike: "f.img" gets 112 and 122,
  // "g.img" 113 and 123, "h.img" 114 and 124.
  const auto image = [](const std::string& name, int version) { return text(10 * version + name[0], 2 * B + 9); };
  enum class run_t { per_item, per_item_overlapping, one_recorder_broken_then_another_item };
  const struct {
    const char* name;
    run_t run;
    // What the full backup holds after the runs: the run's version (2) or the one before (1).
    int f;
    int g;
  } cases[] = {
      {"a recorder per item, each to its end", run_t::per_item, 2, 2},
      {"a recorder per item, the first still writing when the second starts", run_t::per_item_overlapping, 2, 2},
      {"one recorder for both, broken in the second; the next backs up a third only",
       run_t::one_recorder_broken_then_another_item, 1, 1},
  };
  const stglib::CStgItemPath rollback = Folder(kOther);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshStorages();
    {
      // Version 1 goes in without rollback, as the state the point before the run has to give in
      // each row.
      recorder_t first(Folder(kTarget), nullptr);
      for (const std::string& name : {f, g})
        write_image(*first->StartFibRecording(item_of(name, *plain_options()), false), image(name, 1), "");
    }
    auto cache = std::make_shared<stglib::cache::CStgsCache>();
    // Each call makes another recorder over the shared cache, so `*recorder()` stands for a
    // recorder of one item; the broken row keeps one in a variable to write two.
    const auto recorder = [&] {
      return std::make_shared<CSynthBRecorder>(Folder(kTarget), std::make_shared<stglib::CStgItemPath>(rollback), cache,
                                               nullptr, std::make_shared<io::CRepositoryThrottlingCtx>());
    };
    const auto write = [&](CSynthBRecorder& to, const std::string& name) {
      write_image(*to.StartFibRecording(item_of(name, *plain_options()), false), image(name, 2), image(name, 1));
    };
    switch (c.run) {
      case run_t::per_item:
        write(*recorder(), f);
        write(*recorder(), g);
        break;
      case run_t::per_item_overlapping: {
        // The temporary recorder pointer is let go at the end of this statement while the handle
        // lives on, so this item is still being written when the next recorder starts.
        const auto handle = recorder()->StartFibRecording(item_of(f, *plain_options()), false);
        const auto writer = handle->GetRecorder();
        writer->ProcessArea(block_area(0, image(f, 2), image(f, 1)));
        handle->Flush();
        write(*recorder(), g);
        // Adds the blocks left after block 0: for the size 2 * B + 9 these are block 1 and the
        // short block 2.
        for (std::uint64_t id = 1; id * B < image(f, 2).size(); ++id)
          writer->ProcessArea(block_area(id, image(f, 2), image(f, 1)));
        handle->SetProps(props_of(image(f, 2)));
        writer->Finalize(std::make_shared<synch::completion_port_t>());
        break;
      }
      case run_t::one_recorder_broken_then_another_item: {
        const auto broken = recorder();
        write(*broken, f);
        // Stops after one block, with f complete and g unfinished. As one recorder wrote both, the
        // next run takes both back to version 1, although it backs up neither.
        write_failed(*broken->StartFibRecording(item_of(g, *plain_options()), false), image(g, 2), image(g, 1), 1);
        cache->CloseAll();
        write_image(*recorder()->StartFibRecording(item_of(h, *plain_options()), false), image(h, 2), "");
        break;
      }
    }
    cache->CloseAll();
    // Gives the error's text where the restore fails, so a refusal can be checked like an image.
    // The full backup alone gives the newest state; with the rollback storage ahead of it the
    // chain gives the point before the run.
    const auto restored = [&](const std::vector<std::string>& files, const std::string& name) {
      try {
        std::vector<stglib::CStgPath> paths;
        for (const std::string& file : files) paths.emplace_back(std::string(kPlatform) + "://" + file);
        stglib::CKolvafsLink link;
        link.name = name;
        link.folder = kFolder;
        const auto bytes = restore::RestoreFileToMemory(restore::OpenChainRestoreContext(paths), link, nullptr);
        return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    };
    EXPECT_TRUE(testsupport::same_bytes(restored({kTarget}, f), image(f, c.f)));
    EXPECT_TRUE(testsupport::same_bytes(restored({kTarget}, g), image(g, c.g)));
    for (const std::string& name : {f, g}) {
      SCOPED_TRACE(name + " at the point before the run");
      EXPECT_TRUE(testsupport::same_bytes(restored({kOther, kTarget}, name), image(name, 1)));
    }
    // The third item was new in the last run, so the point before that run must refuse it and not
    // hand out the run's version.
    if (c.run == run_t::one_recorder_broken_then_another_item) {
      EXPECT_TRUE(testsupport::same_bytes(restored({kTarget}, h), image(h, 2)));
      EXPECT_THAT(restored({kOther, kTarget}, h), testing::HasSubstr("is no file of the point that"));
    }
  }
}

}  // namespace
}  // namespace backup::synth_cases_test
