// SPDX-License-Identifier: GPL-3.0-or-later
// Forward chains written by the traditional recorder: a full backup, then increments that hold
// only what changed against the previous backups, restored back to every image byte for byte;
// how the access mode and the change-tracking flag pick the way an item is written; the clone
// of an item inside the increment storage; and the factory that picks the recorder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs_link.h"
#include "StgLib/stglib/shared/restorepoint/run_marks.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/increment.h"
#include "StgLib/stglib/tstg/stg.h"
#include "backup/recorders/backup_spec.h"
#include "backup/recorders/brecorder_factory.h"
#include "backup/recorders/fib_clone.h"
#include "backup/recorders/synth_b_recorder.h"
#include "backup/recorders/synth_backup_spec.h"
#include "backup/recorders/trad_b_recorder.h"
#include "backup/recorders/trad_backup_spec.h"
#include "io/cnt/props_dictionary.h"
#include "io/digest/digests_array.h"
#include "restore/file_restore.h"
#include "tests/backup/backup_test_support.h"
#include "tests/backup/synth_recorder_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/restore/chain_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace backup::trad_recorder_test {
namespace {

using namespace synthtest;
using ::testing::HasSubstr;
using ::testing::Not;
// Storages are made with this block size unless a test says otherwise, so an edit at a multiple of
// B and of length B changes one whole block: offset 2 * B is block 2.
const std::uint64_t B = kBlock;
using mode_t_ = SPrevBackupsAccessMode::EMode;

// A different seed stands for different content, so each changed block gets a seed of its own.
std::string text(std::uint64_t seed, std::uint64_t size) { return testsupport::numbered_lines("trad", seed, size); }

// Blocks 0 and 2 changed; the size stays.
std::string image_c() {
  // Starting from B's image, not A's, makes blocks 0 and 2 the whole difference to the point
  // before, which is what the second increment is expected to hold.
  std::string s = image_b();
  s.replace(0, B, text(21, B));
  s.replace(2 * B, B, text(22, B));
  return s;
}

// One backup session with a storage cache of its own. The cache outlives the recorder, so the
// session's files can be closed at a known moment and opened again by path.
struct recorder_t {
  // The chain goes newest first and `names` lists every item the session may start. Only the
  // target takes `folder`: the previous backups are looked up through folder_in whatever it is, so
  // a run into another folder still rests on the ordinary chain.
  recorder_t(const std::vector<std::string>& chain, const std::string& target, const std::vector<std::string>& names,
             SPrevBackupsAccessMode mode, const std::string& folder = kFolder)
      : cache(std::make_shared<stglib::cache::CStgsCache>()) {
    std::vector<stglib::CStgItemPath> paths;
    for (const std::string& path : chain) paths.push_back(folder_in(path));
    recorder = std::make_shared<CTradBRecorder>(paths, stglib::CStgItemPath(stglib::CStgPath(target), folder), names,
                                                mode, cache, std::make_shared<io::CRepositoryThrottlingCtx>());
  }
  ~recorder_t() {
    // The recorder has to go first, by hand: members are destroyed only after this body, so
    // CloseAll would otherwise run while the recorder still held on to the cache's storages.
    // Handles declared after the session are gone by now, as locals are destroyed in reverse
    // order.
    recorder.reset();
    cache->CloseAll();
  }
  // Lets a test call the recorder as if the session were the pointer itself; the raw pointer gives
  // no ownership and is null once `recorder` was reset.
  CTradBRecorder* operator->() const { return recorder.get(); }

  std::shared_ptr<stglib::cache::CStgsCache> cache;
  std::shared_ptr<CTradBRecorder> recorder;
};

// Gives each test three empty storages in a temporary folder: Run fills them through the recorder,
// then IncrementBlocks and RestoresTo open the closed files again to see what was written.
class TradRecorderTest : public backuptest::host_context_test_t {
 protected:
  void SetUp() override {
    host_context_test_t::SetUp();
    // The recorder is handed storages that already exist, so all three are made before each test;
    // one that a test does not use just stays empty.
    for (const std::string& path : {m_full, m_inc1, m_inc2}) Fresh(path);
  }
  static void Fresh(const std::string& path, std::uint64_t blockSize = B) {
    // The result is ignored because a missing file is the normal case in SetUp. In a loop the
    // removal drops what the round before wrote.
    std::remove(path.c_str());
    backuptest::commit_and_close(backuptest::create_storage(path, blockSize));
  }

  // One run of the image into the target: unchanged blocks are left out only where the handle
  // carries the previous backups' digests.
  static void Run(const std::vector<std::string>& chain, const std::string& target, const std::string& image,
                  const std::string& previous, SPrevBackupsAccessMode mode = SPrevBackupsAccessMode(),
                  const std::string& folder = kFolder) {
    // The session lives for this call alone. When it ends, its destructor closes the storages, so
    // the next run or a check can open the file by path.
    recorder_t recorder(chain, target, {kFile}, mode, folder);
    const auto handle = recorder->StartFibRecording(item_of(kFile, *plain_options()), false);
    // The order of the test matters: digests are asked for only on an incremental handle. An
    // increment without access to the previous backups has none, so its count is 0 and the image
    // is handed over with an empty `previous`, which makes every block a changed one.
    const bool knowsPrevious = handle->IsIncremental() && handle->GetDigests()->GetCount() > 0;
    write_image(*handle, image, knowsPrevious ? previous : std::string());
  }

  // The chain starts with the point to restore and goes back to its full backup, the same order
  // the recorder takes.
  bool RestoresTo(const std::vector<std::string>& chain, const std::string& image) {
    return restores_to(m_dir.path(), chain, image);
  }

  // The set is empty for an item written as a full FIB, so it also tells the two kinds apart. The
  // folder lets a clone be compared with its source.
  static std::set<std::uint64_t> IncrementBlocks(const std::string& path, const std::string& folder = kFolder) {
    return backuptest::increment_blocks(path, folder, kFile);
  }

  // Must stay declared before the paths: members are initialised in declaration order and the
  // paths are built from it.
  testsupport::temp_dir_t m_dir;
  const std::string m_full = m_dir / "JobT2026-12-01T220000.ksf";
  const std::string m_inc1 = m_dir / "JobT2026-12-02T220000.ksi";
  const std::string m_inc2 = m_dir / "JobT2026-12-03T220000.ksi";
};

TEST_F(TradRecorderTest, ForwardChainRestoresEveryImageAndIncrementsHoldOnlyChangedBlocks) {
  // With an empty chain there is nothing to rest on, so the first run writes the item whole.
  Run({}, m_full, image_a(), "");
  Run({m_full}, m_inc1, image_b(), image_a());
  // The newest file comes first in the chain, and the image to compare with is that of the newest
  // point, B. Passing A's here would hand over B's blocks again.
  Run({m_inc1, m_full}, m_inc2, image_c(), image_b());

  EXPECT_TRUE(IncrementBlocks(m_full).empty()) << "the first run writes a full FIB";
  // B changed blocks 1 and 4, filled the short block 6 and added 7 and 8; C changed 0 and 2.
  EXPECT_EQ(IncrementBlocks(m_inc1), (std::set<std::uint64_t>{1, 4, 6, 7, 8}));
  // Blocks that C shares with B stay out even though the full backup holds older bytes for them,
  // as the comparison is with the newest point and not with the full backup.
  EXPECT_EQ(IncrementBlocks(m_inc2), (std::set<std::uint64_t>{0, 2}));

  EXPECT_TRUE(RestoresTo({m_full}, image_a()));
  EXPECT_TRUE(RestoresTo({m_inc1, m_full}, image_b()));
  // Here all three files are needed: blocks 0 and 2 come from the second increment, 1, 4, 6, 7 and
  // 8 from the first, and 3 and 5 from the full backup.
  EXPECT_TRUE(RestoresTo({m_inc2, m_inc1, m_full}, image_c()));
}

// Goes through the table of access modes, change tracking and chain, and checks three things for
// each: the log line that names the choice, the kind of the handle, and how many previous digests
// it carries.
TEST_F(TradRecorderTest, AccessModeAndChangeTrackingPickHowAnItemIsWritten) {
  Run({}, m_full, image_a(), "");
  // Rounded up, since A ends inside block 6: six whole blocks and a short one give 7 digests.
  const std::uint64_t blocksOfA = (image_a().size() + B - 1) / B;
  // The `way` texts are compared by address further down, so a row has to use these pointers; an
  // equal literal written in the table need not compare equal.
  const char* const kFull = "full FIB";
  const char* const kWithPrev = "increment with previous backups";
  const char* const kWithoutPrev = "increment without previous backups";
  struct case_t {
    std::uint32_t mode;
    bool ctk;
    bool emptyChain;
    const char* way;
    const char* line;
  };
  // A full backup has two different reasons in the log: the previous backups were looked at and
  // lack the item, or they were not looked at and the list is empty.
  const char* const kNotBackedUp = "The item was not backed up early. Full backup is required.";
  const char* const kListEmpty = "The previous backups list is empty: full backup is required.";
  const char* const kWith = "Starting incremental backup with access to the previous backups.";
  const char* const kWithout = "Starting incremental backup without previous backup state check.";
  // EEnabledIfNoCtk follows the EEnabled rows where `ctk` is false and the EDisabled rows where it
  // is true, with an empty chain as well: the same full FIB is then explained by kNotBackedUp or
  // by kListEmpty.
  const case_t cases[] = {
      {SPrevBackupsAccessMode::EEnabled, false, true, kFull, kNotBackedUp},
      {SPrevBackupsAccessMode::EEnabled, true, true, kFull, kNotBackedUp},
      {SPrevBackupsAccessMode::EEnabled, false, false, kWithPrev, kWith},
      {SPrevBackupsAccessMode::EEnabled, true, false, kWithPrev, kWith},
      {SPrevBackupsAccessMode::EDisabled, false, true, kFull, kListEmpty},
      {SPrevBackupsAccessMode::EDisabled, true, true, kFull, kListEmpty},
      {SPrevBackupsAccessMode::EDisabled, false, false, kWithoutPrev, kWithout},
      {SPrevBackupsAccessMode::EDisabled, true, false, kWithoutPrev, kWithout},
      {SPrevBackupsAccessMode::EEnabledIfNoCtk, false, true, kFull, kNotBackedUp},
      {SPrevBackupsAccessMode::EEnabledIfNoCtk, true, true, kFull, kListEmpty},
      {SPrevBackupsAccessMode::EEnabledIfNoCtk, false, false, kWithPrev, kWith},
      {SPrevBackupsAccessMode::EEnabledIfNoCtk, true, false, kWithoutPrev, kWithout},
      // An unknown mode never reads the previous backups.
      {7, false, false, kWithoutPrev, kWithout},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " ctk " << c.ctk << " empty chain " << c.emptyChain);
    // The round before has already started the item in this storage, and starting it again would
    // be refused. The full backup is only read, so it is kept.
    Fresh(m_inc1);
    // Has to begin before the session, because the line about the block size check is logged while
    // the recorder is constructed.
    log_capture_t log;
    recorder_t recorder(c.emptyChain ? std::vector<std::string>{} : std::vector<std::string>{m_full}, m_inc1, {kFile},
                        SPrevBackupsAccessMode(c.mode));
    // The mode is kept as given, the unknown 7 included, and is not turned into one of the known
    // ones.
    EXPECT_EQ(recorder->GetPrevBackupsAccessMode().mode, c.mode);
    const auto handle = recorder->StartFibRecording(item_of(kFile, *plain_options()), c.ctk);
    EXPECT_THAT(log.text(), HasSubstr(c.line));
    EXPECT_THAT(log.text(), HasSubstr("Starting traditional backup of the item \"disk.img\"."));
    // The check belongs to the session, which opens before any item brings its change-tracking
    // flag. EEnabledIfNoCtk therefore skips it in every row, even where the item then does read
    // the previous backups.
    if (c.mode == SPrevBackupsAccessMode::EEnabled) {
      EXPECT_THAT(log.text(), Not(HasSubstr("Skipping std. block size check.")));
    } else {
      EXPECT_THAT(log.text(), HasSubstr("Skipping std. block size check."));
    }
    if (c.way == kFull) {
      EXPECT_FALSE(handle->IsIncremental());
    } else {
      ASSERT_TRUE(handle->IsIncremental());
      // With access there is one digest for each block of A, 7 in all; without it the array is
      // there but empty. Run relies on this difference when it decides whether blocks may be left
      // out.
      EXPECT_EQ(handle->GetDigests()->GetCount(), c.way == kWithPrev ? blocksOfA : 0u);
    }
  }
}

// Separates two kinds of missing item: one the session names but the previous backups lack gives
// false, and one the session does not name throws.
TEST_F(TradRecorderTest, StatisticFindsNamesInAnyCaseAndRefusesNamesOutsideTheSession) {
  Run({}, m_full, image_a(), "");
  // The item was backed up as kFile; the session names it in capitals and the lookup below uses a
  // third spelling, so neither step can pass by an exact match.
  recorder_t recorder({m_full}, m_inc1, {"DISK.IMG", "absent.img"}, SPrevBackupsAccessMode());

  std::uint64_t size = 0;
  EXPECT_TRUE(recorder->TryGetFibSize("Disk.Img", size));
  EXPECT_EQ(size, image_a().size());
  // A value no lookup would give here, to show that a failed lookup leaves the caller's variable
  // as it was.
  size = 5;
  EXPECT_FALSE(recorder->TryGetFibSize("absent.img", size)) << "named, but not in the previous backups";
  EXPECT_EQ(size, 5u);
  EXPECT_THAT(testsupport::what_of([&] { recorder->TryGetFibSize("other.img", size); }),
              HasSubstr("The backup statistic for the item [other.img] was not cached early."));

  // The match in any case holds for recording too: the handle is incremental only because the item
  // was found in the full backup under its other spelling.
  EXPECT_TRUE(recorder->StartFibRecording(item_of("DISK.IMG", *plain_options()), false)->IsIncremental());
  const std::string failure =
      testsupport::what_of([&] { recorder->StartFibRecording(item_of("other.img", *plain_options()), false); });
  EXPECT_THAT(failure, HasSubstr("The backup statistic for the item [other.img] was not cached early."));
  // The text carries both the cause and the step it happened in, so the outer message must not
  // replace the inner one.
  EXPECT_THAT(failure, HasSubstr("Failed to start traditional backup of the item \"other.img\"."));
}

// The same pair of storages is opened twice, once with the previous backups read and once without,
// so the access mode alone decides between failure and success.
TEST_F(TradRecorderTest, BlockSizeDifferentFromThePreviousBackupsFailsOnlyWhenTheyAreRead) {
  Run({}, m_full, image_a(), "");
  Fresh(m_inc1, 2 * B);
  // The failure comes from constructing the recorder, before any item is started, so the lambda
  // needs nothing but the session.
  const std::string failure =
      testsupport::what_of([&] { recorder_t recorder({m_full}, m_inc1, {kFile}, SPrevBackupsAccessMode()); });
  EXPECT_THAT(failure, HasSubstr("The sizes of the default block in increment storage and previous backups are "
                                 "different. Size of the block in increment backup: \"" +
                                 std::to_string(2 * B) + "\", in previous backups: \"" + std::to_string(B) + "\"."));
  EXPECT_THAT(failure, HasSubstr("Failed to initialize backup session with target"));

  log_capture_t log;
  recorder_t recorder({m_full}, m_inc1, {kFile}, SPrevBackupsAccessMode(SPrevBackupsAccessMode::EDisabled));
  // The session works with the target's block size, 2 * B, and not with the B of the chain it
  // leaves unread.
  EXPECT_EQ(recorder->GetStdBlockSize(), 2 * B);
  EXPECT_THAT(log.text(), HasSubstr("Skipping std. block size check."));
}

TEST_F(TradRecorderTest, ChainWithoutAFullBaseForTheItemIsRefused) {
  Run({}, m_full, image_a(), "");
  Run({m_full}, m_inc1, image_b(), image_a());
  // The chain is given without m_full, so the item's only trace in it is an increment with nothing
  // below. This is refused when the session opens, and no recording starts on a base that could
  // not be restored.
  const std::string failure =
      testsupport::what_of([&] { recorder_t recorder({m_inc1}, m_inc2, {kFile}, SPrevBackupsAccessMode()); });
  EXPECT_THAT(failure,
              HasSubstr("Item [disk.img] either was not backed up successfully or restore chain is corrupted."));
  EXPECT_THAT(failure, HasSubstr("Failed to compile statistic for the previous restore point."));
}

TEST_F(TradRecorderTest, ExistingItemIsUpdatedOnlyWhenTheOptionsPermit) {
  recorder_t recorder({}, m_full, {kFile}, SPrevBackupsAccessMode());
  // The handle is dropped at once and nothing is written, yet the item now exists in the storage.
  // That is enough for the second start to be refused.
  recorder->StartFibRecording(item_of(kFile, *plain_options()), false);
  EXPECT_THAT(testsupport::what_of([&] { recorder->StartFibRecording(item_of(kFile, *plain_options()), false); }),
              HasSubstr("The specified item was already backed up or backup was not completed."));

  auto update = plain_options();
  // The one option that differs from the refused start; the recorder and the item are the same.
  update->UpdateExisting = true;
  log_capture_t log;
  EXPECT_NE(recorder->StartFibRecording(item_of(kFile, *update), false), nullptr);
  EXPECT_THAT(log.text(), HasSubstr("but existing item update is permitted by backup options."));
}

TEST_F(TradRecorderTest, NewFullFibStartsWithItsSparseArea) {
  auto options = plain_options();
  // Five whole blocks, announced before any data is written.
  options->InitialSize = 5 * B;
  log_capture_t log;
  {
    // The inner scope closes the storage, so that the reading below sees the file as the session
    // left it.
    recorder_t recorder({}, m_full, {kFile}, SPrevBackupsAccessMode());
    recorder->StartFibRecording(item_of(kFile, *options), false);
  }
  EXPECT_THAT(log.text(),
              HasSubstr("Filling FIB [disk.img] with sparse area of size [" + std::to_string(5 * B) + "]."));
  const auto storage = backuptest::open_read(m_full);
  const auto summary = storage->OpenFolder(kFolder)->FindFib(kFile);
  ASSERT_NE(summary, nullptr);
  // No block was ever handed over, so the whole size comes from the sparse area.
  EXPECT_EQ(summary->GetFibSize(), 5 * B);
  storage->Close();
}

// Tries each of the three ways an external FIB could come in: the start of a metadata import, the
// import itself, and an item that carries an attach specification.
TEST_F(TradRecorderTest, ExternalFibsAreRefused) {
  recorder_t recorder({}, m_full, {kFile}, SPrevBackupsAccessMode());
  EXPECT_THAT(testsupport::what_of([&] { recorder->BeginExtFibMetaImport(kFile); }),
              HasSubstr("Traditional backup does not support external fibs."));
  EXPECT_THAT(
      testsupport::what_of([&] { recorder->ImportExtFibMeta(item_of(kFile, *plain_options()), nullptr, 0, nullptr); }),
      HasSubstr("Traditional backup does not support external fibs."));
  // Apart from the attach specification this is an ordinary item, so the refusal can only come
  // from that. The "(2)" in the message sets this entry point apart from the two import calls.
  SFibRecordingItem item = item_of(kFile, *plain_options());
  item.extFib = std::make_shared<stglib::tstg::SExtFibAttachSpec>();
  EXPECT_THAT(testsupport::what_of([&] { recorder->StartFibRecording(item, false); }),
              HasSubstr("Traditional backup does not support external fibs (2)."));
}

// The item written into folder "src" of the increment storage is cloned into the backup folder.
TEST_F(TradRecorderTest, CloneOfAnItemInTheSameStorageRestoresEqual) {
  struct case_t {
    const char* name;
    bool increment;
    const char* line;
  };
  // The clone follows the kind of its source: the same image B is first written as an increment
  // over A, then as a full FIB, and the log line must name the matching way.
  for (const case_t& c : {case_t{"increment", true, "Incremental clone without previous backup access"},
                          case_t{"full FIB", false, "Full FIB clone will be performed."}}) {
    SCOPED_TRACE(c.name);
    // Both rounds use the same file and item names, so each starts from empty storages.
    Fresh(m_full);
    Fresh(m_inc1);
    Run({}, m_full, image_a(), "");
    if (c.increment)
      Run({m_full}, m_inc1, image_b(), image_a(), SPrevBackupsAccessMode(), "src");
    else
      Run({}, m_inc1, image_b(), "", SPrevBackupsAccessMode(), "src");

    log_capture_t log;
    recorder_t recorder({m_full}, m_inc1, {kFile}, SPrevBackupsAccessMode());
    // The source path names a storage that does not exist, and the clone still succeeds: the
    // source is looked up by its folder in the session's own target storage.
    const auto handle = recorder->CloneFib(item_of(kFile, *plain_options()),
                                           stglib::CStgItemPath(stglib::CStgPath("/elsewhere"), "src"), kFile);
    EXPECT_THAT(log.text(), HasSubstr(c.line));
    // CloneFib only prepares the copy. The data moves as each operation is taken and executed,
    // until a null one says that none are left.
    for (auto operation = handle->TakeNextOperation(); operation; operation = handle->TakeNextOperation())
      operation->Execute();
    EXPECT_EQ(handle->TakeNextOperation(), nullptr) << "the handle is empty once taken";
    // The checks below open the files again while the session is still in scope, so its
    // destructor's steps are done early here, in the same order: recorder first, then the cache.
    recorder.recorder.reset();
    recorder.cache->CloseAll();

    // For a full FIB both sets would be empty and the comparison would prove nothing; there the
    // restore below is the check.
    if (c.increment) {
      EXPECT_EQ(IncrementBlocks(m_inc1), IncrementBlocks(m_inc1, "src"));
    }
    EXPECT_TRUE(RestoresTo({m_inc1, m_full}, image_b()));
  }
}

// The item's properties apart from the run it names, as bytes; `run` gets the run's items.
std::string props_apart_from_run(const std::string& path, const std::string& folder, const std::string& name,
                                 std::vector<std::string>& run) {
  const auto storage = backuptest::open_read(path);
  const auto layer = storage->OpenFolder(folder)->TryOpenFileLayer(name, true);
  // Works on a copy read back from the serialized form, so the storage can be closed right after
  // and the removal below changes nothing in it.
  const auto props = cnt::CPropsDictionary::Deserialize(layer->GetProps()->SerializeToBlob());
  storage->Close();
  run.clear();
  // The run's items have to be read before the property that holds them is removed.
  stglib::shared::FindRunItems(props.get(), run);
  props->Remove(stglib::shared::kRunItemsProp);
  const auto blob = props->SerializeToBlob();
  return std::string(blob->begin(), blob->end());
}

// A session of two items clones the first and breaks off before the second: the clone names the
// session's items, not the source's, and keeps every other property the source has (the version an
// increment rests on among them). The file is then refused as a point, naming the item it lacks,
// and the next run rests on the point before it.
TEST_F(TradRecorderTest, ACloneNamesItsOwnSessionSoThatAFileItsRunLeftUnfinishedIsNoPoint) {
  // Named by the session but never started: this is the item the broken-off run lacks.
  const std::string other = "other.img";
  for (const bool increment : {true, false}) {
    SCOPED_TRACE(increment ? "increment" : "full FIB");
    // The third storage is made anew as well, since the next run of the round before wrote its
    // item there.
    for (const std::string& path : {m_full, m_inc1, m_inc2}) Fresh(path);
    Run({}, m_full, image_a(), "");
    if (increment)
      Run({m_full}, m_inc1, image_b(), image_a(), SPrevBackupsAccessMode(), "src");
    else
      Run({}, m_inc1, image_b(), "", SPrevBackupsAccessMode(), "src");
    {
      // Two names but one clone, and then the scope ends: this is how the run breaks off. The
      // clone itself is complete, so only the list of the session's items can show that something
      // is lacking.
      recorder_t recorder({m_full}, m_inc1, {kFile, other}, SPrevBackupsAccessMode());
      const auto handle = recorder->CloneFib(item_of(kFile, *plain_options()),
                                             stglib::CStgItemPath(stglib::CStgPath(m_inc1), "src"), kFile);
      while (const auto operation = handle->TakeNextOperation()) operation->Execute();
    }

    std::vector<std::string> sourceRun;
    std::vector<std::string> cloneRun;
    const std::string source = props_apart_from_run(m_inc1, "src", kFile, sourceRun);
    EXPECT_EQ(props_apart_from_run(m_inc1, kFolder, kFile, cloneRun), source);
    // The clone carries both names of its own session, in the order given, while the source keeps
    // the single name of the run that wrote it.
    EXPECT_EQ(cloneRun, (std::vector<std::string>{kFile, other}));
    EXPECT_EQ(sourceRun, std::vector<std::string>{kFile}) << "the source's own session changed";

    // The result is dropped on purpose: what counts is that the restore throws, and with which
    // text.
    const std::string refused = testsupport::what_of([&] { RestoresTo({m_inc1, m_full}, image_b()); });
    EXPECT_THAT(refused, HasSubstr("] was left by a backup run that broke off before it completed [other.img]"));
    // A's image again but for its first block: resting on the unfinished file, it would keep B's.
    std::string next = image_a();
    // Only block 0 differs from A. If the run rested on the unfinished file, B's blocks 1, 4 and 6
    // would show through in the restored image.
    next.replace(0, B, text(31, B));
    // The unfinished file stays in the chain that is passed, but the image to compare with is A's,
    // because the full backup is the newest point that counts.
    Run({m_inc1, m_full}, m_inc2, next, image_a());
    bool restored = false;
    const std::string failure = testsupport::what_of([&] { restored = RestoresTo({m_inc2, m_inc1, m_full}, next); });
    // Checked apart from the result, so that a restore that throws is told from one that gives
    // other bytes.
    EXPECT_EQ(failure, testsupport::kNoException);
    EXPECT_TRUE(restored) << "the next run rests on the unfinished file";
  }
}

// A run that breaks off before it writes anything of the machine leaves a file whose only items
// are a clone's source: no point of the machine.
TEST_F(TradRecorderTest, AFileThatHoldsACloneSourceAloneIsRefusedAsAPointOfTheMachine) {
  Run({}, m_full, image_a(), "");
  // The run goes into "src" alone, so the machine's own folder in this file gets no item.
  Run({m_full}, m_inc1, image_b(), image_a(), SPrevBackupsAccessMode(), "src");
  const std::string refused = testsupport::what_of([&] { RestoresTo({m_inc1, m_full}, image_a()); });
  EXPECT_THAT(refused, HasSubstr("holds no backed-up item: the backup run that wrote it broke off before it wrote "
                                 "[disk.img]"));
}

TEST_F(TradRecorderTest, CloneRefusesAnExistingTargetAndSourcesThatAreNoFibOrIncrement) {
  Run({}, m_full, image_a(), "");
  Run({m_full}, m_inc1, image_b(), image_a(), SPrevBackupsAccessMode(), "src");
  // The item is now in both folders: the one in "src" is a valid source, and the one in the backup
  // folder is the target that stands in the way.
  Run({m_full}, m_inc1, image_b(), image_a());
  recorder_t recorder({m_full}, m_inc1, {kFile}, SPrevBackupsAccessMode());
  const stglib::CStgItemPath src(stglib::CStgPath(m_inc1), "src");

  auto update = plain_options();
  // This option lets StartFibRecording go on with an existing item, but CloneFib refuses the
  // target all the same.
  update->UpdateExisting = true;
  const std::string existing = testsupport::what_of([&] { recorder->CloneFib(item_of(kFile, *update), src, kFile); });
  EXPECT_THAT(existing, HasSubstr("The specified item was already backed up or backup was not completed."));
  EXPECT_THAT(existing, HasSubstr("Failed to clone backup item [disk.img]."));

  // A new target name keeps the check for an existing target out of the way, so the failure is
  // about the source; the outer message names the source item, not the target.
  const std::string missing =
      testsupport::what_of([&] { recorder->CloneFib(item_of("new.img", *plain_options()), src, "none.img"); });
  EXPECT_THAT(missing, HasSubstr("Unsupported source item type"));
  EXPECT_THAT(missing, HasSubstr("Failed to clone backup item [none.img]."));
}

// A specification of a kind the factory does not know.
class other_spec_t : public IBackupSpec {
 public:
  // These members give just enough to make the class concrete; the factory is expected to refuse
  // the object and return no recorder for it.
  std::string GetItemName() const override { return kFile; }
  std::string GetDescription() const override { return "other"; }
  SFibRecordingItem MakeRecordingItem(std::uint64_t) const override { return SFibRecordingItem(); }
  std::shared_ptr<restore::CRPSpec> GetPrevRestorePointSpec() const override { return nullptr; }
  std::shared_ptr<restore::CRPSpec> GetNewRestorePointSpec() const override { return nullptr; }
  void Dump() const override {}
  std::uint32_t GetMaxFreeBlocksCount() const override { return 0; }
  std::uint32_t GetBackupType() const override { return 9; }
  bool IsPrevRestorePointEmpty() const override { return true; }
  void SetUpdateExistingItem(bool) override {}
  bool IsUpdateExistingItem() const override { return false; }
  void SetInitialSize(std::uint64_t) override {}
  void Serialize(io::binary_stream_tt&) const override {}
  io::block::crypto_policy_t GetCryptoPolicy() const override { return io::block::crypto_policy_t(); }
};

// A link names a storage, a folder and an item. The folder and item are the same throughout, so
// two links differ only in their storage.
stglib::CKolvafsLink link_to(const std::string& storage) {
  stglib::CKolvafsLink link;
  link.storagePath = storage;
  link.folder = kFolder;
  link.name = kFile;
  return link;
}

TEST_F(TradRecorderTest, FactoryPicksTheRecorderByTheSpecification) {
  Run({}, m_full, image_a(), "");
  const auto throttling = std::make_shared<io::CRepositoryThrottlingCtx>();

  auto cache = std::make_shared<stglib::cache::CStgsCache>();
  // The first argument is the chain of previous backups, the second the new item. The recorder
  // below gets its paths and its item name from these links and nothing else.
  const auto trad = std::make_shared<CTradBackupSpecV5>(
      CTradBackupSpecV5::links_t{link_to(m_full)}, link_to(m_inc1), false,
      SPrevBackupsAccessMode(SPrevBackupsAccessMode::EEnabledIfNoCtk), io::block::crypto_policy_t());
  // The cast gives null for a recorder of another type, so it checks the choice as well as giving
  // access to the members.
  const auto tradRecorder =
      std::dynamic_pointer_cast<CTradBRecorder>(CreateBRecorder(trad, cache, nullptr, throttling));
  ASSERT_NE(tradRecorder, nullptr);
  EXPECT_EQ(tradRecorder->GetPrevBackupsAccessMode().mode, SPrevBackupsAccessMode::EEnabledIfNoCtk);
  std::uint64_t size = 0;
  EXPECT_TRUE(tradRecorder->TryGetFibSize(kFile, size)) << "the chain and the item name come from the specification";
  EXPECT_EQ(size, image_a().size());
  cache->CloseAll();

  // A new cache, so that the count below includes only what the synthetic recorder opened.
  cache = std::make_shared<stglib::cache::CStgsCache>();
  const auto synth =
      std::make_shared<CSynthBackupSpecV3>(link_to(m_full), nullptr, false, false, false, io::block::crypto_policy_t());
  EXPECT_NE(std::dynamic_pointer_cast<CSynthBRecorder>(CreateBRecorder(synth, cache, nullptr, throttling)), nullptr);
  // The recorder was a temporary and is gone by now; the count stays at 1 because the cache itself
  // keeps the storage until CloseAll.
  EXPECT_EQ(cache->GetSize(), 1u) << "no rollback: one storage";
  cache->CloseAll();

  EXPECT_EQ(
      testsupport::first_msg_of([&] { CreateBRecorder(std::make_shared<other_spec_t>(), cache, nullptr, throttling); }),
      "Unsupported type of the backup specification.");
  // A null specification is refused with the same message as an unknown kind.
  EXPECT_EQ(testsupport::first_msg_of([&] { CreateBRecorder(nullptr, cache, nullptr, throttling); }),
            "Unsupported type of the backup specification.");
}

TEST_F(TradRecorderTest, SynthFactoryOpensTheRollbackStorageWhenOneIsGiven) {
  const auto throttling = std::make_shared<io::CRepositoryThrottlingCtx>();
  auto cache = std::make_shared<stglib::cache::CStgsCache>();
  {
    // The recorder lives in a scope of its own so that it is gone before the cache closes the two
    // storages it opened.
    const auto recorder = CreateSynthBRecorder(
        folder_in(m_full), std::optional<stglib::CStgItemPath>(folder_in(m_inc1)), nullptr, throttling, cache);
    EXPECT_EQ(cache->GetSize(), 2u);
  }
  cache->CloseAll();
  // Neither a rollback nor a cache is given here. The block size it reports equals the storage's,
  // which shows that the recorder can open the storage without a cache from the caller.
  const auto own = CreateSynthBRecorder(folder_in(m_full), std::nullopt, nullptr, throttling);
  EXPECT_EQ(own->GetStdBlockSize(), B);
}

}  // namespace
}  // namespace backup::trad_recorder_test
