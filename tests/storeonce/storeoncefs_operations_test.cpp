// SPDX-License-Identifier: GPL-3.0-or-later
// The "storeonce://" back-end over the stand-in library: reached through
// the path factory once installed; directories that exist only as shared
// beginnings of keys; the streams, items and backup media over objects,
// checked against the stand-in's store folder and call record.
#include "storeonce/storeoncefs_operations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "fs/path_factory.h"
#include "storeonce/storeonce_creds.h"
#include "storeonce/storeoncefs_backup_media.h"
#include "storeonce/storeoncefs_streams.h"
#include "tests/storeonce/storeonce_command_fixture.h"

namespace {

using sotest::CountCalls;
using sotest::WhatOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// Gives each test a store "S" on host "h" with credentials. Tests then call the back-end object
// directly, so apart from the installation test none depends on what the path factory has
// registered.
class StoreOnceFs : public sotest::StoreOnceCommand {
 protected:
  void SetUp() override {
    StoreOnceCommand::SetUp();
    Store("S");
    ServerProperties();
    Credentials();
  }
  fslib::storeoncefs::storeoncefs_operations_t m_fs;
};

TEST_F(StoreOnceFs, PathsReachTheBackEndOnlyOnceItIsInstalled) {
  // Removing the maker first makes the "not available" answer certain, whatever was installed
  // before; the earlier maker is put back at the end.
  const auto previous = fslib::SetFsBackendMaker(fslib::fs_backend_t::storeonce, nullptr);
  EXPECT_EQ(WhatOf([] { fslib::CreateFsOperations("storeonce://h:S@/f", {}, true); }),
            "StoreOnce file system is not available in this build.");
  fslib::storeoncefs::InstallStoreOnceFsBackend();
  // The scheme is matched without regard to case.
  for (const char* path : {"storeonce://h:S@/f", "STOREONCE://h:S@/f"}) {
    const auto backend = fslib::CreateFsOperations(path, {}, true);
    EXPECT_NE(dynamic_cast<fslib::storeoncefs::storeoncefs_operations_t*>(backend.get()), nullptr) << path;
  }
  // One letter short of the scheme, the path must go to some other back-end instead of being taken
  // for a near match.
  EXPECT_EQ(dynamic_cast<fslib::storeoncefs::storeoncefs_operations_t*>(
                fslib::CreateFsOperations("storeonc://h:S@/f", {}, true).get()),
            nullptr);
  fslib::SetFsBackendMaker(fslib::fs_backend_t::storeonce, previous);
}

TEST_F(StoreOnceFs, DirectoriesAreOnlySharedBeginningsOfKeys) {
  // Three keys share the beginning "|d|", two of them also "|d|s|", and "|e" stands outside both.
  // The removals below take these groups away step by step.
  Object("S", "|d|a");
  Object("S", "|d|s|b");
  Object("S", "|d|s|c");
  Object("S", "|e");
  // Succeeds without storing anything: the key list further down is unchanged. Callers therefore
  // can't use IsDirExist to confirm a creation.
  m_fs.CreateDir("storeonce://h:S@/new");
  EXPECT_FALSE(m_fs.IsDirExist("storeonce://h:S@/new"));
  // Even a beginning shared by three objects is not reported as an existing directory, nor as a
  // file.
  EXPECT_FALSE(m_fs.IsDirExist("storeonce://h:S@/d"));
  EXPECT_FALSE(m_fs.IsFileExist("storeonce://h:S@/d"));
  EXPECT_TRUE(m_fs.IsFileExist("storeonce://h:S@/d/a"));
  EXPECT_EQ(Keys(), (std::vector<std::string>{"|d|a", "|d|s|b", "|d|s|c", "|e"}));

  // Without the recursive flag, a single object below the path is enough to refuse.
  EXPECT_EQ(WhatOf([&] { m_fs.RemoveDir("storeonce://h:S@/d", false); }),
            "StoreOnce directory not empty. Path: [storeonce://h:S@/d]");
  // A path with nothing below it counts as an already removed directory: no error, and no delete
  // call reaches the library.
  EXPECT_NO_THROW(m_fs.RemoveDir("storeonce://h:S@/empty", false));
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_DeleteObject"), 0u);
  // The flag removes both objects under "|d|s|" and must leave its neighbour "|d|a" alone.
  m_fs.RemoveDir("storeonce://h:S@/d/s", true);
  EXPECT_THAT(Keys(), ElementsAre("|d|a", "|e"));
  m_fs.RemoveDirRecursive("storeonce://h:S@/d");
  EXPECT_THAT(Keys(), ElementsAre("|e"));

  EXPECT_FALSE(m_fs.IsRenameSupported());
  EXPECT_EQ(WhatOf([&] { m_fs.RenameFile("storeonce://h:S@/e", "storeonce://h:S@/g"); }),
            "Rename file operation is not implemented on StoreOnce platform.");
  // The parts are joined with the key separator "|", not with a slash.
  EXPECT_EQ(m_fs.MergePath("storeonce://h:S@/d", "f"), "storeonce://h:S@/d|f");
  EXPECT_FALSE(m_fs.IsAvailable());
  EXPECT_EQ(WhatOf([&] { m_fs.OpenDisk4Read("storeonce://h:S@/e"); }),
            "HPStoreOnce FS doesn't support disk operations. Disk path: [storeonce://h:S@/e].");
}

TEST_F(StoreOnceFs, AListingGivesEachObjectInTheFolderAndEachSubfolderOnce) {
  // Two listing pages.
  ServerProperties(2);
  // Three objects lie below "d", more than one page of two can hold, so the listing has to be put
  // together across pages. "|dx" begins with the same letter but lies outside the folder and must
  // not appear.
  Object("S", "|d|a", "12345");
  Object("S", "|d|s|b");
  Object("S", "|d|s|c");
  Object("S", "|dx");
  // 2021-01-01 and 2022-01-01 as the appliance's date-times: day and month in
  // bytes 3 and 4, the year in the top 16 bits.
  const auto newYear = [](std::uint64_t year) { return year << 48 | 1ULL << 32 | 1ULL << 24; };
  m_standin.Call<void (*)(const char*, const char*, const char*, std::uint64_t, std::uint64_t)>(
      "standin_storeonce_set_object_times")("h", "S", "|d|a", newYear(2021), newYear(2022));
  const auto entries = m_fs.EnumerateDirectoryContent("storeonce://h:S@/d");
  // "|d|a" gives the file "a", while "|d|s|b" and "|d|s|c" fold into the single folder "s".
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].IsFile());
  EXPECT_EQ(entries[0].name.value, "a");
  EXPECT_EQ(entries[0].size.value, 5u);
  // Midnight UTC on 2021-01-01 in Unix seconds; the modification time below is 365 days, or
  // 31536000 seconds, later.
  EXPECT_EQ(entries[0].meta.creation_time.GetTime(), 1609459200);
  EXPECT_EQ(entries[0].meta.modification_time.GetTime(), 1640995200);
  // The access time repeats the modification time, as no separate one was set on the object.
  EXPECT_EQ(entries[0].meta.access_time.GetTime(), 1640995200);
  EXPECT_TRUE(entries[1].IsDirectory());
  EXPECT_EQ(entries[1].name.value, "s");
  // A folder is derived from keys and has no object of its own to take a size or times from, so
  // both are zero.
  EXPECT_EQ(entries[1].size.value, 0u);
  EXPECT_EQ(entries[1].meta.modification_time.GetTime(), 0);

  const auto info = m_fs.GetFileMetadata("storeonce://h:S@/d/a");
  EXPECT_EQ(info.name.value, "a");
  EXPECT_EQ(info.size.value, 5u);
  // A missing object is an error here, not an empty record.
  EXPECT_EQ(WhatOf([&] { m_fs.GetFileMetadata("storeonce://h:S@/d/z"); }),
            "File 'storeonce://h:S@/d/z' was not found.");
}

TEST_F(StoreOnceFs, OpeningForUpdateCutsALongerObjectAndNeverGrowsIt) {
  Object("S", "|f", "0123456789");
  // Asks for 20 bytes from an object of 10. The size acts as an upper limit, so the object stays
  // as it is and the log notes that no filling took place.
  m_fs.OpenFile4Write("storeonce://h:S@/f", 20)->Close(nullptr);
  EXPECT_EQ(Content("S", "|f"), "0123456789");
  EXPECT_THAT(m_log->text(), HasSubstr("Inserting sparse data on StoreOnce was disabled"));
  // The object is first cut to "0123"; writing "ab" at offset 2 then gives "01ab".
  auto stream = m_fs.OpenFile4Write("storeonce://h:S@/f", 4);
  stream->Seek(2);
  EXPECT_EQ(stream->Write("ab", 2), 2u);
  stream->Close(nullptr);
  EXPECT_EQ(Content("S", "|f"), "01ab");
  // The text carries both the cause and the operation that failed, so both parts are checked.
  const std::string missing = WhatOf([&] { m_fs.OpenFile4Write("storeonce://h:S@/g", 4); });
  EXPECT_THAT(missing, HasSubstr("StoreOnce file '[h] S:/g' not found."));
  EXPECT_THAT(missing, HasSubstr("Failed to open file [[h] S:/g]."));
}

TEST_F(StoreOnceFs, NewFilesRefuseOrReplaceAnExistingObject) {
  Object("S", "|f", "old");
  // Written out instead of using WhatOf because the exception's type and the path it carries are
  // what callers rely on.
  try {
    m_fs.CreateNewFile("storeonce://h:S@/f", 10, false);
    ADD_FAILURE() << "an existing object was not refused";
  } catch (const exc::CAlreadyExistsExc& e) {
    EXPECT_EQ(e.get_path(), "[h] S:/f");
  }
  // With replacement allowed, the old object is removed first. The length of 10 is merely
  // remembered: nothing is zeroed in advance.
  auto stream = m_fs.CreateNewFile("storeonce://h:S@/f", 10, true);
  EXPECT_THAT(m_log->text(), HasSubstr("There is StoreOnce file [[h] S:/f]. It will be removed."));
  EXPECT_THAT(m_log->text(), HasSubstr("Zeroing data on StoreOnce was disabled"));
  EXPECT_EQ(stream->Write("abc", 3), 3u);
  // Below the requested length a zero run is skipped; the rest is written.
  EXPECT_EQ(stream->WriteZeroes(4), 4u);
  // Counted after the skipped run, which moved the position from 3 to 7. Then "d" goes to 7 and
  // the last zero run covers 8 and 9, reaching the requested length of 10. That run has to be
  // really written, or the object would end after "d"; together the two cost two write calls.
  const auto writes = CountCalls(m_standin.Calls(), "osCltData_WriteBytes");
  EXPECT_EQ(stream->Write("d", 1), 1u);
  EXPECT_EQ(stream->WriteZeroes(2), 2u);
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltData_WriteBytes"), writes + 2);
  EXPECT_EQ(stream->WriteZeroes(0), 0u);
  EXPECT_EQ(stream->GetPath(), "storeonce://h:S@/f");
  stream->Close(nullptr);
  // 3 + 4 + 1 + 2 = 10 bytes. The explicit length is needed because the literal contains zero
  // bytes. The skipped run reads back as zeros.
  EXPECT_EQ(Content("S", "|f"), std::string("abc\0\0\0\0d\0\0", 10));
  // Closed: flushing again and closing again do nothing, the rest refuses.
  EXPECT_NO_THROW(stream->Flush());
  EXPECT_NO_THROW(stream->Close(nullptr));
  // The refusal comes first and the failed operation follows after "--tr:".
  EXPECT_EQ(
      WhatOf([&] { stream->Write("x", 1); }),
      "The StoreOnce file stream was closed. File: [[h] S:/f].\n--tr:Write operation has failed. File [[h] S:/f]. "
      "Size of data: [1].");
}

TEST_F(StoreOnceFs, AReadStreamReadsTheObjectAndRefusesReadsOnceClosed) {
  Object("S", "|f", "0123456789");
  const auto stream = m_fs.OpenFile4Read("storeonce://h:S@/f");
  EXPECT_EQ(stream->GetSize(), 10u);
  stream->SeekTo(3);
  char buffer[16] = {};
  // Of the 16 bytes asked for, 7 remain from offset 3, so a short count is a normal result and
  // callers must use it.
  EXPECT_EQ(stream->Read(buffer, 16), 7u);
  EXPECT_EQ(std::string(buffer, 7), "3456789");
  // At the end of the object a read returns 0 and does not throw.
  EXPECT_EQ(stream->Read(buffer, 16), 0u);
  stream->Close();
  EXPECT_THAT(WhatOf([&] { stream->Read(buffer, 1); }), HasSubstr("The StoreOnce file stream was closed."));
  EXPECT_THAT(WhatOf([&] { m_fs.OpenFile4Read("storeonce://h:S@/g"); }),
              HasSubstr("Failed to open file [[h] S:/g] for reading."));
}

TEST_F(StoreOnceFs, ItemWritesByMode) {
  Object("S", "|f", "0123456789");
  // One item serves all the cases below, so size and content carry over from case to case (10, 15,
  // 18, then 20 bytes) and their order can't be changed freely.
  const auto item = m_fs.OpenFileItem4Write("storeonce://h:S@/f");
  EXPECT_EQ(item->GetOpenMode(), fslib::kItemOpenedForWrite);
  // A request lists the byte count, the data, the flag that announces an extension, and the mode.
  // In the second case, 7 bytes from offset 8 end at 15 while the object ends at 10, so the
  // announced extent covers just the 5 new bytes: offset 10, length 5.
  const struct {
    const char* name;
    std::uint64_t position;
    fslib::file_write_request_t request;
    // Bytes really written: 0 for WriteNone, even where it extends the object.
    std::uint64_t result;
    std::string wip;  // the insert the stand-in records, empty for none
    std::uint64_t size;
  } cases[] = {
      {"nothing to write within the object only moves", 2, {5, nullptr, 0, fslib::WriteNone}, 0, "", 10},
      {"nothing to write past the end extends with work in progress",
       8,
       {7, nullptr, 0, fslib::WriteNone},
       0,
       "offset=10 length=5",
       15},
      {"data past the end with the flag announces it first",
       15,
       {3, "xyz", 1, fslib::WriteData},
       3,
       "offset=15 length=3",
       18},
      {"data without the flag", 18, {2, "uv", 0, fslib::WriteData}, 2, "", 20},
      {"zeros", 1, {2, nullptr, 0, fslib::WriteZeroes}, 2, "", 20},
      {"no zeros", 1, {0, nullptr, 0, fslib::WriteZeroes}, 0, "", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the write, so that the difference below belongs to this case alone.
    const auto inserts = CountCalls(m_standin.Calls(), "osCltData_InsertWIPExtent");
    item->Seek(c.position);
    EXPECT_EQ(item->Write(c.request), c.result);
    // The position advances by the requested count, also when the result is 0.
    EXPECT_EQ(item->GetPosition(), c.position + c.request.count);
    EXPECT_EQ(item->GetSize(), c.size);
    EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltData_InsertWIPExtent") - inserts, c.wip.empty() ? 0u : 1u);
    if (!c.wip.empty()) {
      EXPECT_THAT(m_standin.Calls(), HasSubstr("osCltData_InsertWIPExtent n=500 " + c.wip));
    }
  }
  // A mode outside the three known ones is refused, not treated as a write of nothing.
  EXPECT_EQ(WhatOf([&] { item->Write({1, nullptr, 0, 3}); }), "Unsupported write mode '3'");
  // The content in the store is compared after a flush, so that the item's writes have arrived
  // there.
  item->Flush();
  // The zeros at offsets 1 and 2 replaced "12" without changing the size; next, "xyz" at 15 and
  // "uv" at 18 must follow each other without a gap.
  EXPECT_EQ(Content("S", "|f").substr(0, 3), std::string("0\0\0", 3));
  EXPECT_EQ(Content("S", "|f").substr(15), "xyzuv");

  // Unlike CreateNewFile, this call takes no replace argument, so an existing object is refused.
  EXPECT_THAT(WhatOf([&] { m_fs.CreateNewFileItem("storeonce://h:S@/f"); }),
              HasSubstr("HP StoreOnce file '[h] S:/f' is already exist."));
  EXPECT_THAT(WhatOf([&] { m_fs.OpenFileItem4Write("storeonce://h:S@/g"); }),
              HasSubstr("HPE StoreOnce file not found. Path: [[h] S:/g]"));
  const auto created = m_fs.CreateNewFileItem("storeonce://h:S@/g");
  EXPECT_EQ(created->GetOpenMode(), fslib::kItemOpenedForWrite);
  EXPECT_EQ(m_fs.OpenFileItem4Read("storeonce://h:S@/f")->GetOpenMode(), fslib::kItemOpenedForRead);
}

TEST_F(StoreOnceFs, BackupMediaOpenStoragesAndSizeExtents) {
  const auto media = m_fs.GetBackupMedia();
  const auto storage = media->GetStgOperations()->OpenStg(4096, "storeonce://h:S@/c/stg.ksf");
  // The storage has its requested size before any data is written, so the seek to 100 lands inside
  // it.
  EXPECT_EQ(storage->GetSize(), 4096u);
  storage->Seek(100, io::file::file_io_dev_t::kFromBegin);
  storage->Write("abc", 3);
  // The writer stays open while the reader below is opened, so the data has to be pushed out to
  // the store first.
  storage->Flush();
  const auto reader = media->GetStgOperations()->OpenStg4Read("storeonce://h:S@/c/stg.ksf");
  char buffer[3] = {};
  reader->Seek(100, io::file::file_io_dev_t::kFromBegin);
  EXPECT_EQ(reader->Read(buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");

  const auto extents = media->GetExtentOperations();
  Object("S", "|c|x", "0123456789");
  // The object already has 10 bytes, so no truncation is logged. The session count that follows
  // covers the whole test so far, storage included.
  extents->ResizeExtent("storeonce://h:S@/c/x", 10);
  EXPECT_THAT(m_log->text(), Not(HasSubstr("runcat")));
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltData_OpenObjectDataSession"), 1u);
  // A real cut keeps the first 4 bytes and logs the old and new sizes.
  extents->ResizeExtent("storeonce://h:S@/c/x", 4);
  EXPECT_EQ(Content("S", "|c|x"), "0123");
  EXPECT_THAT(m_log->text(),
              HasSubstr("File [storeonce://h:S@/c/x] truncated. Current size: [10 (10)]. New size: [4 (4)]."));
  EXPECT_EQ(extents->GetExtentSize("storeonce://h:S@/c/x"), 4u);
  // For a missing object the text gives 0 as the current size, and the resize fails instead of
  // creating it.
  EXPECT_THAT(WhatOf([&] { extents->ResizeExtent("storeonce://h:S@/c/y", 4); }),
              HasSubstr("Failed to truncate file [storeonce://h:S@/c/y]. Current size: [0]. New size: [4]."));
  // "|c|x" still holds "0123" here. Creating the extent replaces it, so no old bytes may remain
  // after "zz".
  const auto stream = extents->CreateExtent("storeonce://h:S@/c/x", 2);
  stream->Write("zz", 2);
  stream->Close(nullptr);
  EXPECT_EQ(Content("S", "|c|x"), "zz");
}

TEST_F(StoreOnceFs, AStoreWithoutCredentialsFailsWithTheLookupText) {
  // The object exists, so the failures below can come from nothing but the missing credentials.
  Object("T", "|f");
  EXPECT_THAT(WhatOf([&] { m_fs.OpenFile4Read("storeonce://h:T@/f"); }),
              HasSubstr("Credentials for object store 'T' on storage 'h' was not found."));
  // An existence check also throws in this case: answering false would make an unreachable object
  // look absent.
  EXPECT_THAT(WhatOf([&] { m_fs.IsFileExist("storeonce://h:T@/f"); }),
              HasSubstr("Credentials for object store 'T' on storage 'h' was not found."));
}

}  // namespace
