// SPDX-License-Identifier: GPL-3.0-or-later
// How the synthetic recorder starts, rolls back and patches external FIBs, whose bytes live in a
// replicated file outside the storage: one table of folder states and outcomes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/extfs/fib_src_restore_info.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/ext_fib_importer.h"
#include "StgLib/stglib/tstg/fib.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "backup/recorders/ext_fib_meta_import.h"
#include "backup/recorders/fib_record_handle.h"
#include "io/digest/digests_array.h"
#include "restore/file_restore.h"
#include "restore/restore_point_builder.h"
#include "restore/restore_snapshot.h"
#include "tests/StgLib/recorder/recorder_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/ext_fib_test_support.h"
#include "tests/backup/cut_stg_factory.h"
#include "tests/backup/recorders/synth_folders_test_support.h"
#include "tests/backup/synth_recorder_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace backup::synth_ext_test {
namespace {

using namespace synthtest;
using testing::HasSubstr;
// Checks the synthetic recorder on FIBs whose bytes sit in a replicated file, held here by a file
// system in memory. The storage keeps the FIB's record, so results are read in two places: Bytes()
// for the folder, with <ext> ahead of an external image, and Replica() for the file. Random access
// decides the path of an update: with it the file is patched in place, without it the item is
// written anew, and a rollback folder first gets a copy as an internal FIB. Further tests cover
// broken, lost and misfit FIBs, metadata imports and cut writes.
const std::uint64_t B = kBlock;
const std::string kTarget = kTargetStg;
const std::string kOther = kOtherStg;
constexpr const char* kName = kItemName;
constexpr const char* kReplica = "/replicas/f.img";
// Replica() and UndirRecord() return this text themselves, and it must equal what Bytes() gives
// for a missing FIB, since the tables compare them as plain text.
const std::string kNone = "<none>";
const std::string kPatch = "<patch>";

const images_t kImages{"ext"};
std::string text(std::uint64_t seed, std::uint64_t size) { return kImages.text(seed, size); }
std::string older() { return kImages.older(); }
std::string before() { return kImages.before(); }
std::string after() { return kImages.after(); }

class SynthRecorderExtTest : public synth_folders_test_t {
 protected:
  void SetUp() override {
    synth_folders_test_t::SetUp();
    // The factory and the test hold the same file system object, so a test can look at, clear or
    // rewrite a replicated file without going through the recorder.
    m_factory->extFs = m_fs;
  }
  // Both storages made anew and no replicated file; `randomAccess` for the files made from here.
  void Fresh(bool randomAccess) {
    m_fs->files.clear();
    // The flag sits on the file system and can be changed later: the test of broken off FIBs
    // switches it between the run and the rollback, and expects that to count for a file that
    // already exists.
    m_fs->randomAccess = randomAccess;
    FreshStorages();
  }
  // Describes the item for a run that writes `image`: the attach spec carries that image's size
  // and the identity of kReplica. The spec is a new object on each call, so the import test can
  // give one item another identity without changing others.
  static SFibRecordingItem ExtItem(const std::string& image,
                                   const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options) {
    SFibRecordingItem item = item_of(kName, *options);
    item.extFib = std::make_shared<stglib::tstg::SExtFibAttachSpec>();
    item.extFib->importMode = stglib::tstg::kExtFibImportSignedChanges;
    item.extFib->identity = std::make_shared<stglib::shared::CExtFibIdentity>(extfibtest::identity_of(kReplica));
    item.extFib->fileSize = image.size();
    return item;
  }
  // Writes to the full backup in kTarget. An empty `previous` goes with the first write; otherwise
  // the blocks are given as changes against it, and `rollback`, if not null, keeps what they
  // replace.
  void WriteExt(const stglib::CStgItemPath* rollback, const std::string& image, const std::string& previous) {
    recorder_t recorder(Folder(kTarget), rollback);
    write_image(*recorder->StartFibRecording(ExtItem(image, plain_options()), false), image, previous);
  }
  // An internal FIB in the folder, written in full.
  void WriteInt(const stglib::CStgItemPath& folder, const std::string& image) {
    // Also used on the rollback folder, where it imitates the internal copy that a run without
    // random access makes of an external FIB.
    recorder_t recorder(folder, nullptr);
    write_image(*recorder->StartFibRecording(item_of(kName, *plain_options()), false), image, "");
  }
  // The replicated file's bytes, or "<none>" without it.
  std::string Replica() {
    const auto file = m_fs->Get(extfibtest::identity_of(kReplica));
    return file ? std::string(file->bytes.begin(), file->bytes.end()) : kNone;
  }
  // The undir record of the folder's FIB as a restore of that folder sees it: "<none>" without
  // one, "<empty>" for one without a replicated file, else the replicated file's path.
  std::string UndirRecord(const stglib::CStgItemPath& folder) {
    recorder_t scope(folder, nullptr);
    restore::CRestorePointBuilder builder({folder}, {kName}, scope.cache,
                                          std::make_shared<io::CRepositoryThrottlingCtx>());
    const auto point = builder.Build()->FindFile(kName);
    const auto info = point ? point->GetFibSrcRestoreInfo() : nullptr;
    if (!info) return kNone;
    return info->HasUndirMeta() ? info->GetUndirMeta()->ToString() : "<empty>";
  }

  std::shared_ptr<extfibtest::memory_ext_fs_t> m_fs = std::make_shared<extfibtest::memory_ext_fs_t>();
};

// In each row the target and the replicated file must hold after() once the run has ended,
// whichever path it took. The rollback then has to bring the FIB's record and its file back
// together, as one without the other would not restore.
TEST_F(SynthRecorderExtTest, TheStartOfAnExternalFibFollowsTheFolderStatesAndTheRollbackUndoesIt) {
  const std::string ext = "<ext>";
  struct case_t {
    const char* name;
    // Before the run.
    bool exists;
    bool randomAccess;
    rollback_t rollback;
    left_t left;
    // Outcomes: the handle, lines the start logs, what the rollback folder holds after the run
    // and its undir record, and the full backup's FIB and replicated file after the rollback.
    bool incremental;
    // Each text must occur somewhere in the log. Their order is not checked, and other lines may
    // stand between them.
    std::vector<std::string> lines;
    std::string kept;
    std::string record;
    std::string afterUndir;
    std::string replicaAfterUndir;
  };
  const std::string path = extfibtest::identity_of(kReplica).ToString();
  // These texts repeat the recorder's log lines to the letter, as the rows search for them as
  // substrings. A change of wording in the recorder needs the same change here.
  const std::string copyLine = "Making backup copy of the external FIB. FIB: [f.img]. replicated file: [" + path + "].";
  const std::string found = "External FIB [f.img] was found. FIB size: [" + std::to_string(before().size()) + "].";
  const std::string withRollbacks = "Incremental backup of the external FIB [f.img] will be performed with rollbacks.";
  const std::string noRandom = "External FIB [f.img] does not support random read/write access.";
  // clang-format off
  const case_t cases[] = {
      // Marked in the rollback as the run's own addition: the rollback deletes it, its replica too.
      {"new item", false, true, rollback_t::elsewhere, left_t::nothing, false,
       {"External FIB [f.img] was not found. Full backup will be started."},
       "<added>", kNone, kNone, kNone},
      {"update in place without rollback", true, true, rollback_t::none, left_t::nothing, true,
       {found, "Incremental backup of the external FIB [f.img] will be performed without rollbacks."},
       kNone, kNone, kNone, kNone},
      {"update in place, rollback elsewhere", true, true, rollback_t::elsewhere, left_t::nothing, true,
       {withRollbacks, "Copying item custom properties to the patch."},
       kPatch, kNone, ext + before(), before()},
      {"update in place, rollback in the same storage", true, true, rollback_t::sameStorage, left_t::nothing, true,
       {withRollbacks},
       kPatch, kNone, ext + before(), before()},
      // The run that left it broke off: the item goes back to the point the patch keeps first, which
      // is what the source's changes start from.
      {"a patch left by an earlier run", true, true, rollback_t::elsewhere, left_t::patch, true,
       {"Found patch for the FIB [f.img]. [Fix backup] procedure was not performed prior to backup.",
        "Item [f.img] is rolled back to the point that rollback", withRollbacks},
       kPatch, kNone, ext + older(), older()},
      {"no random access without rollback", true, false, rollback_t::none, left_t::nothing, false,
       {"External FIB does not support random access.", noRandom, "Deleting FIB [f.img]."},
       kNone, kNone, kNone, kNone},
      {"no random access, rollback elsewhere", true, false, rollback_t::elsewhere, left_t::nothing, false,
       {noRandom, copyLine, "Copy completed."},
       before(), path, ext + before(), before()},
      {"no random access, rollback in the same storage", true, false, rollback_t::sameStorage, left_t::nothing, false,
       {copyLine},
       before(), path, ext + before(), before()},
      {"no random access, a completed copy left", true, false, rollback_t::elsewhere, left_t::completedCopy, false,
       {"FIB [f.img] was already copied to the patch.[Fix backup] procedure was not called prior to backup."},
       older(), "<empty>", ext + older(), older()},
      {"no random access, a completed copy left without its undir record", true, false, rollback_t::elsewhere,
       left_t::unmarkedCopy, false,
       {"FIB [f.img] was already copied to the patch.[Fix backup] procedure was not called prior to backup."},
       older(), path, ext + older(), older()},
      {"no random access, an unfinished copy left", true, false, rollback_t::elsewhere, left_t::unfinishedCopy, false,
       {"FIB [f.img] was not fully copied to the patch in the last backup session", copyLine},
       before(), path, ext + before(), before()},
  };
  // clang-format on

  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh(c.randomAccess);
    // The full backup fills kFolder of the target storage, so a rollback in that storage goes to
    // "rb".
    const std::string rbStorage = c.rollback == rollback_t::sameStorage ? kTarget : kOther;
    const std::string rbFolder = c.rollback == rollback_t::sameStorage ? "rb" : kFolder;
    const stglib::CStgItemPath rollback = Folder(rbStorage, rbFolder);
    const stglib::CStgItemPath* rollbackPtr = c.rollback == rollback_t::none ? nullptr : &rollback;
    if (c.exists) {
      if (c.left == left_t::patch) {
        // First older() in full, then before() with rollback: the patch this leaves leads back to
        // older(), which is why that row expects older() after the rollback.
        WriteExt(nullptr, older(), "");
        WriteExt(&rollback, before(), older());
      } else {
        WriteExt(nullptr, before(), "");
      }
      // Both ways of building the FIB have to end at before(); the expected sizes and copies count
      // on it.
      ASSERT_TRUE(testsupport::same_bytes(Replica(), before()));
    }
    // The copy of an external FIB is an internal one, so older() is written as blocks into the
    // rollback folder itself.
    if (c.left == left_t::completedCopy || c.left == left_t::unmarkedCopy) WriteInt(rollback, older());
    if (c.left == left_t::completedCopy) {
      // A record without a replicated file. The run must leave it as it is, so this row expects
      // <empty> afterwards. The unmarked copy gets a record from the run that names the replicated
      // file, so that row expects the path.
      Change(rbStorage, rbFolder, [](stglib::tstg::IFolder& folder) {
        folder.SetIntFibUndirInfo(kName, stglib::shared::CFibSrcRestoreInfo::Create());
      });
    }
    if (c.left == left_t::unfinishedCopy) {
      Change(rbStorage, rbFolder, [](stglib::tstg::IFolder& folder) {
        // One block and no end of the write. The run has to notice this, log it and make the copy
        // again, so the rollback folder ends with before() and not with this block.
        folder.BeginIntFIBWrite(kName, nullptr, plain_options())
            ->AppendBlock(rectest::data_area(0, text(9, B))->GetFibBlock(0));
      });
      ASSERT_EQ(Bytes(rbStorage, rbFolder), "<unfinished>");
    }
    {
      // Captured from before the recorder is made and searched before write_image, so the expected
      // lines must come from the opening or the start and not from the writing.
      log_capture_t log;
      recorder_t recorder(Folder(kTarget), rollbackPtr);
      const auto handle = recorder->StartFibRecording(ExtItem(after(), plain_options()), false);
      EXPECT_EQ(handle->IsIncremental(), c.incremental);
      for (const std::string& line : c.lines) EXPECT_THAT(log.text(), HasSubstr(line));
      // After a start that took the item back to the patch's point, the changes count from older()
      // and no longer from before().
      write_image(*handle, after(), c.left == left_t::patch ? older() : before());
    }
    EXPECT_TRUE(testsupport::same_bytes(Bytes(kTarget), ext + after()));
    EXPECT_TRUE(testsupport::same_bytes(Replica(), after())) << "the replicated file holds the run's image";
    if (c.rollback != rollback_t::none) {
      EXPECT_TRUE(testsupport::same_bytes(Bytes(rbStorage, rbFolder), c.kept));
      if (c.kept != kNone && c.kept != kPatch && c.kept != "<added>") {
        EXPECT_EQ(UndirRecord(rollback), c.record);
      }
    }
    {
      // A new recorder has nothing to go by but the storages and the replicated file. Without a
      // rollback folder, Undir empties the full backup, and the replicated file goes with its FIB.
      recorder_t recorder(Folder(kTarget), rollbackPtr);
      recorder->Undir(plain_options());
    }
    if (!c.afterUndir.empty()) {
      EXPECT_TRUE(testsupport::same_bytes(Bytes(kTarget), c.afterUndir));
    }
    if (!c.replicaAfterUndir.empty()) {
      EXPECT_TRUE(testsupport::same_bytes(Replica(), c.replicaAfterUndir));
    }
  }
}

// Each row writes before(), runs an update with rollback that ends or breaks off, may then lose
// the FIB or random access, and rolls back. Three rows must return to before(); the last must fail
// and leave the run's image in both places.
TEST_F(SynthRecorderExtTest, ABrokenOffOrLostExternalFibComesBackFromTheRollbackFolder) {
  const std::string ext = "<ext>";
  const std::string recordText = extfibtest::identity_of(kReplica).ToString();
  struct case_t {
    const char* name;
    bool randomAccess;
    // 0: the run completes; else it breaks off after that many blocks.
    std::uint64_t blocks;
    // After the run the FIB leaves the full backup, the replicated file with it.
    bool lost;
    // Whether the replicated file still allows random access when the rollback runs.
    bool randomAccessAtUndir;
    // The rollback's first failure ("" none), a line it logs, then the full backup and replicated file.
    std::string error;
    std::string line;
    std::string target;
    std::string replica;
  };
  const case_t cases[] = {
      {"an update broken off is undone from its patch", true, 2, false, true, "",
       "Item [f.img] should be rolled back "
       "from patch.",
       ext + before(), before()},
      {"a full backup broken off is undone from the copy", false, 2, false, false, "",
       "Item [f.img] should be rolled back from full backup.", ext + before(), before()},
      {"a lost FIB is made again over the replicated file the copy names", false, 0, true, false, "",
       "Undir information was found for the FIB: [f.img]. Details: [", ext + before(), before()},
      {"a patch cannot roll back a FIB that lost random access", true, 0, false, false,
       "Full restore of the FIB [f.img] is required. Restore snapshot does not contain full copy of the item.",
       "FIB does not support random access. Full restore is required.", ext + after(), after()},
  };
  const stglib::CStgItemPath rollback = Folder(kOther);
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh(c.randomAccess);
    WriteExt(nullptr, before(), "");
    {
      recorder_t recorder(Folder(kTarget), &rollback);
      const auto handle = recorder->StartFibRecording(ExtItem(after(), plain_options()), false);
      if (c.blocks == 0) {
        write_image(*handle, after(), before());
      } else {
        // Breaks off after two blocks. In place, this leaves new blocks beside old ones in the one
        // file; without random access, it leaves the beginning of a new FIB whose old image is in
        // the copy.
        write_failed(*handle, after(), before(), c.blocks);
      }
    }
    if (c.lost) {
      // Deleting through the folder takes the replicated file along, so the rollback has to learn
      // from the copy's undir record which file to make again.
      Change(kTarget, kFolder, [](stglib::tstg::IFolder& folder) { folder.Delete(kName); });
      ASSERT_TRUE(testsupport::same_bytes(Bytes(kTarget), kNone));
      ASSERT_EQ(Replica(), kNone) << "the replicated file goes with its FIB";
    }
    // Set between the run and the rollback. In the last row the run patched the file in place, but
    // the rollback finds no random access, and a patch holds no full image from which the file
    // could be written anew.
    m_fs->randomAccess = c.randomAccessAtUndir;
    // Started after the run, so the lines found below are the rollback's own.
    log_capture_t log;
    {
      recorder_t recorder(Folder(kTarget), &rollback);
      // Gives kNoException when nothing is thrown, so the same text serves the rows that succeed
      // and the one that must fail.
      const std::string error = testsupport::what_of([&] { recorder->Undir(plain_options()); });
      if (c.error.empty()) {
        EXPECT_EQ(error, testsupport::kNoException);
      } else {
        EXPECT_THAT(error, HasSubstr(c.error));
      }
    }
    EXPECT_THAT(log.text(), HasSubstr(c.line));
    // The file and the FIB were both gone when the log began, so a path in it shows that the
    // rollback read the record.
    if (c.lost) {
      EXPECT_THAT(log.text(), HasSubstr(recordText));
    }
    EXPECT_TRUE(testsupport::same_bytes(Bytes(kTarget), c.target));
    EXPECT_TRUE(testsupport::same_bytes(Replica(), c.replica));
  }
}

// A refused start must have no effect: the target has to read as it did before, and the rollback
// folder must stay empty. The rows take an item of the wrong kind in both directions, and a record
// whose file is missing.
TEST_F(SynthRecorderExtTest, AStartThatDoesNotFitTheFolderFailsNamingTheFibAndChangesNothing) {
  const std::string ext = "<ext>";
  const stglib::CStgItemPath rollback = Folder(kOther);
  struct case_t {
    const char* name;
    bool existingIsExt;
    bool itemIsExt;
    bool replicaLost;
    std::string trace;
    std::string error;
  };
  const case_t cases[] = {
      {"an external item over an internal FIB", false, true, false,
       "Failed to start synthetic backup of the external FIB [f.img]", "FIB [f.img] is not an external FIB."},
      {"an internal item over an external FIB", true, false, false,
       "Failed to start synthetic backup of the internal FIB [f.img].", "FIB [f.img] is not an internal FIB."},
      {"an external FIB whose replicated file is gone", true, true, true,
       "Failed to start synthetic backup of the external FIB [f.img]",
       "External FIB refers to non-existing file. FIB: [f.img]. File: [" +
           extfibtest::identity_of(kReplica).ToString() + "]."},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh(true);
    if (c.existingIsExt) {
      WriteExt(nullptr, before(), "");
    } else {
      WriteInt(Folder(kTarget), before());
    }
    // Taken while the replicated file is still there, as the text for an external FIB includes the
    // file's image.
    const std::string targetBefore = Bytes(kTarget);
    // Clearing the file system removes the file and keeps the FIB's record; deleting the FIB would
    // take both.
    if (c.replicaLost) m_fs->files.clear();
    {
      recorder_t recorder(Folder(kTarget), &rollback);
      const SFibRecordingItem item = c.itemIsExt ? ExtItem(after(), plain_options()) : item_of(kName, *plain_options());
      // Run twice below, once for each check, so the second start also shows that the first
      // failure left nothing that changes the answer.
      const auto start = [&] { recorder->StartFibRecording(item, false); };
      // The whole text has to contain the line that names the failed step, while the first message
      // is the cause itself and must match exactly.
      EXPECT_THAT(testsupport::what_of(start), HasSubstr(c.trace));
      EXPECT_EQ(testsupport::first_msg_of(start), c.error);
    }
    if (c.replicaLost) {
      // The file is put back with its old bytes because Bytes() needs it to read the FIB again.
      const std::string image = before();
      m_fs->Add(extfibtest::identity_of(kReplica), std::vector<std::uint8_t>(image.begin(), image.end()));
    }
    EXPECT_TRUE(testsupport::same_bytes(Bytes(kTarget), targetBefore)) << "the FIB's record is kept";
    EXPECT_TRUE(testsupport::same_bytes(Bytes(kOther), kNone)) << "no patch is left for a start that failed";
  }
}

// The digest of each block of the image, as a job hands them over with the metadata it imports.
std::shared_ptr<digest::digests_array_t> digests_of(const std::string& image) {
  const std::vector<std::uint8_t> bytes(image.begin(), image.end());
  // Rounds up, so a short tail counts as a block: 2 * B + 1 bytes give 3 * B / B = 3, and an exact
  // 2 * B gives 2. An empty image gives no digests.
  const std::uint64_t count = (bytes.size() + B - 1) / B;
  // An MD5 digest has 16 bytes, which fixes the element size of the array.
  auto digests = std::make_shared<digest::digests_array_t>(16, count);
  for (std::uint64_t k = 0; k < count; ++k) {
    // The last block is hashed at its true length without padding: with 2 * B + 1 bytes, block 2
    // covers a single byte.
    const auto digest = extfibtest::md5(bytes, k * B, std::min<std::uint64_t>(B, bytes.size() - k * B));
    digests->SetElement(k, digest.data(), digest.size());
  }
  return digests;
}

// What an import of a replica's metadata keeps of the item in the rollback before it replaces it:
// the point before the run gives its own bytes or refuses the item, never the run's, and the
// rollback of the run brings back what it kept.
TEST_F(SynthRecorderExtTest, AnImportKeepsTheOlderVersionOrThePointBeforeItRefusesTheItem) {
  const std::string ext = "<ext>";
  const std::string notKept = "cannot be restored at this point: the backup run after";
  // A second replicated file. An import that points here leaves the bytes of kReplica alone, so an
  // older version that lives there can still be read.
  const std::string other = "/replicas/g.img";
  enum class before_t { none, internal, external };
  // Either all metadata in one call, or in parts through BeginExtFibMetaImport; the last way does
  // so while the handle of a started record is still held.
  enum class import_t { whole, parts, partsAfterTheStart };
  struct case_t {
    const char* name;
    before_t before;
    // Where the job put the run's image; the replicated file before the run is kReplica.
    std::string replica;
    import_t import;
    // The point before the run: its bytes, or a text its refusal holds. Then the full backup and
    // the older replica after the rollback of the run.
    std::string older;
    std::string afterUndir;
    std::string replicaAfterUndir;
  };
  const case_t cases[] = {
      {"an item the import adds", before_t::none, other, import_t::whole, "is no file of the point that", kNone, kNone},
      {"over an internal FIB: its blocks are copied", before_t::internal, other, import_t::whole, before(), before(),
       kNone},
      {"over an external FIB of another replica: its record is kept", before_t::external, other, import_t::whole,
       before(), ext + before(), before()},
      {"over an external FIB whose replica the job rewrote", before_t::external, kReplica, import_t::whole, notKept,
       ext + after(), after()},
      {"in parts, over a replica the job rewrote", before_t::external, kReplica, import_t::parts, notKept,
       ext + after(), after()},
      {"in parts, after the start of the record", before_t::external, kReplica, import_t::partsAfterTheStart, notKept,
       "", after()},
  };
  const stglib::CStgItemPath rollback = Folder(kOther);
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh(true);
    if (c.before == before_t::internal) WriteInt(Folder(kTarget), before());
    if (c.before == before_t::external) WriteExt(nullptr, before(), "");
    const std::string image = after();
    // Plays the job's part by putting the run's image into the replicated file ahead of the
    // import. Where that file is kReplica, the older bytes are overwritten and no version of them
    // is left to keep.
    const auto replicate = [&] {
      m_fs->Add(extfibtest::identity_of(c.replica), std::vector<std::uint8_t>(image.begin(), image.end()));
    };
    {
      recorder_t recorder(Folder(kTarget), &rollback);
      SFibRecordingItem item = ExtItem(image, plain_options());
      item.extFib->identity = std::make_shared<stglib::shared::CExtFibIdentity>(extfibtest::identity_of(c.replica));
      // The start finds the replica as the record has it; the job rewrites it after.
      const auto start = c.import == import_t::partsAfterTheStart ? recorder->StartFibRecording(item, false) : nullptr;
      replicate();
      if (c.import == import_t::whole) {
        recorder->ImportExtFibMeta(item, props_of(image), image.size(), digests_of(image));
      } else {
        const auto parts = recorder->BeginExtFibMetaImport(kName);
        // A single part covers the image from offset 0. This way hands over no props, unlike the
        // import in one call.
        parts->ImportPart(0, image.size(), digests_of(image));
        parts->Finish();
      }
    }
    // Restores the point before the run, with the rollback storage ahead of the full backup. The
    // flag is set after the restore has returned, so the caller knows whether the text is an image
    // or an error message.
    const auto point = [&] {
      bool restored = false;
      const std::string text = [&] {
        try {
          const auto context =
              restore::OpenChainRestoreContext({stglib::CStgPath(std::string(kPlatform) + "://" + kOther),
                                                stglib::CStgPath(std::string(kPlatform) + "://" + kTarget)});
          stglib::CKolvafsLink link;
          link.name = kName;
          link.folder = kFolder;
          const auto bytes = restore::RestoreFileToMemory(context, link, nullptr);
          restored = true;
          return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        } catch (const std::exception& e) {
          return std::string(e.what());
        }
      }();
      return std::make_pair(restored, text);
    };
    const auto [restored, text] = point();
    // The length tells an expected image from an expected refusal: the refusal texts have 28 and
    // 54 characters, while the images are taken to be longer than 100. A new refusal text must
    // stay within that limit.
    if (c.older.size() > 100) {
      EXPECT_TRUE(restored && text == c.older) << (restored ? "other bytes" : text);
    } else if (restored) {
      // Bytes where a refusal is due. The message says whether they are the run's image, which
      // would mean the new version was handed out as the older one.
      ADD_FAILURE() << "the point before the run gave " << text.size() << " bytes, "
                    << (text == image ? "the run's" : "others");
    } else {
      EXPECT_THAT(text, HasSubstr(c.older));
    }
    // An empty text means that the row ends with the look at the older point and runs no rollback.
    if (c.afterUndir.empty()) continue;
    log_capture_t log;
    {
      recorder_t recorder(Folder(kTarget), &rollback);
      recorder->Undir(plain_options());
    }
    EXPECT_TRUE(testsupport::same_bytes(Bytes(kTarget), c.afterUndir));
    EXPECT_TRUE(testsupport::same_bytes(Replica(), c.replicaAfterUndir)) << "the older replica is left as it was";
    // With the older bytes gone the rollback cannot undo the item. It logs this, leaves after() in
    // place and keeps the mark, so the older point must refuse the item as it did before.
    if (c.older == notKept) {
      EXPECT_THAT(log.text(), HasSubstr("Item [f.img] of [" + Folder(kTarget).ToString() +
                                        "] cannot be rolled back: the backup run kept no older version of it"));
      const auto [again, refusal] = point();
      EXPECT_FALSE(again);
      EXPECT_THAT(refusal, HasSubstr(notKept)) << "the mark outlives the rollback";
    } else {
      EXPECT_TRUE(testsupport::same_bytes(Bytes(kOther), kNone)) << "the rollback keeps nothing it brought back";
    }
  }
}

// Adds nothing to the fixture; it gives the cut test below a suite name of its own.
class SynthRecorderExtSlowTest : public SynthRecorderExtTest {};

// The storages stop taking writes at write N of either (the replicated file lives elsewhere and
// keeps what reached it): after reopening, the rollback brings the external FIB back to the
// image before the run, or the run completed; never a mix.
TEST_F(SynthRecorderExtSlowTest, AnUpdateCutAnywhereRollsBackToTheImageBeforeTheRun) {
  const std::string ext = "<ext>";
  auto options = plain_options();
  // A flush after each 4 data blocks comes due before the end of an image of six blocks and a
  // tail, so the cuts also fall around metadata written in the middle of the run.
  options->FlushSettings = stglib::tstg::SMetaFlushSettings(stglib::tstg::SMetaFlushSettings::EDataPeriodBlocks, 4);
  // Every block changes, so that each write of the replicated file overwrites a block.
  const std::string base = text(21, 6 * B + 300);
  const std::string next = text(22, 6 * B + 300);
  const stglib::CStgItemPath rollback = Folder(kOther);
  // With random access the run patches the FIB in place; without, it copies it to the rollback
  // folder, deletes it and writes it anew.
  for (const bool randomAccess : {true, false}) {
    bool completed = false;
    // Moves the cut one write further each time until a run gets through without meeting it. The
    // limit of 400 ends the loop if that does not happen.
    for (std::uint64_t n = 1; !completed && n < 400; ++n) {
      SCOPED_TRACE(std::string(randomAccess ? "random access" : "no random access") + ", cut at write " +
                   std::to_string(n));
      Fresh(randomAccess);
      WriteExt(nullptr, base, "");
      // Both storages share one cut, so a failure in one stops the other as well, as when the
      // whole machine goes down.
      const auto cut = std::make_shared<write_cut_t>();
      for (const std::string& path : {kTarget, kOther}) {
        // New file objects take over the bytes written so far, so the cut applies to the run's
        // writes and not to those that stored the base image.
        auto file = make_file(path, cut);
        file->bytes = m_factory->files[path]->bytes;
        file->failAtWrite = n;
        m_factory->files[path] = file;
      }
      try {
        recorder_t run(Folder(kTarget), &rollback);
        write_image(*run->StartFibRecording(ExtItem(next, options), false), next, base);
        // A run counts as completed just when no error came out of it and the cut was not met. A
        // cut that raised no error still needs the repair, so the missing exception alone is not
        // enough.
        completed = !cut->cut;
      } catch (const std::exception&) {
      }
      for (const std::string& path : {kTarget, kOther}) {
        // Opens what reached the storages in files with a cut of their own that is not set, so the
        // repair can write freely. The replicated file stays as the run left it.
        auto file = make_file(path, std::make_shared<write_cut_t>());
        file->bytes = m_factory->files[path]->bytes;
        m_factory->files[path] = file;
      }
      // A completed run needs no repair; the rollback would undo it.
      if (!completed) {
        // Must succeed for each cut, also for one so early that the run had changed nothing yet.
        const std::string error = testsupport::what_of([&] {
          recorder_t repair(Folder(kTarget), &rollback);
          repair->Undir(options);
        });
        EXPECT_EQ(error, testsupport::kNoException);
      }
      const std::string expected = completed ? next : base;
      EXPECT_TRUE(testsupport::same_bytes(Replica(), expected));
      EXPECT_TRUE(testsupport::same_bytes(Bytes(kTarget), ext + expected));
      // Stops at the first cut that fails, which the trace names; the cuts after it would mostly
      // repeat the same failure.
      if (HasFailure()) return;
    }
    // Shows that the loop ended with a run that got through and not at its limit, so each write up
    // to the run's last one was tried as the cut.
    EXPECT_TRUE(completed) << "some cut comes after the run's last write";
  }
}

}  // namespace
}  // namespace backup::synth_ext_test
