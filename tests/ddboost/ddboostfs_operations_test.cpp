// SPDX-License-Identifier: GPL-3.0-or-later
// The "ddboost://" back-end over the stand-in: its streams, items and backup
// media, its path-factory entry, and the short writes a stream refuses.
#include "ddboost/ddboostfs_operations.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "ddboost/ddboost_file_dev.h"
#include "ddboost/ddboost_path.h"
#include "ddboost/ddboostfs_backup_media.h"
#include "ddboost/ddboostfs_streams.h"
#include "fs/path_factory.h"
#include "tests/ddboost/ddboost_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace ddboostfstest {

using ddboosttest::ddboost_scope_t;
using ddboosttest::Has;
using fslib::ddboostfs::ddboostfs_operations_t;
using testsupport::first_line_of;
using testsupport::what_of;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;
// The same file in two spellings: the path callers pass in, and the form log lines and most error
// texts use. Both name system "dd1" and unit "SU", the pair that ddboost_scope_t creates on disk
// and that AddCreds registers.
const std::string kFile = "ddboost://dd1:SU@/f";
const std::string kLogForm = "[dd1] SU:/f";

// The i / 251 term shifts the sequence every 251 bytes; i * 7 alone would repeat every 256. With
// seed 1, byte 0 is 1 and byte 256 is (1792 + 1 + 1) & 0xFF = 2, so data that lands a block off
// shows up in a comparison.
std::string Pattern(std::uint64_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xFF);
  return bytes;
}

std::uint64_t SizeOf(const std::string& path) { return std::filesystem::file_size(path); }

// Lowers the stream's piece size for one test.
class io_piece_t {
 public:
  // The setter hands back the value it replaces, and the destructor puts that back. Declare the
  // guard before the streams it affects, so that they are destroyed while the lowered limit still
  // holds.
  explicit io_piece_t(std::uint64_t size) : m_previous(fslib::ddboostfs::SetDDBoostFsIoPiece(size)) {}
  ~io_piece_t() { fslib::ddboostfs::SetDDBoostFsIoPiece(m_previous); }

 private:
  std::uint64_t m_previous;
};

// One world per case: the stand-in's unit with credentials, 20 GiB free.
struct world_t {
  ddboost_scope_t scope;
  ddboostfs_operations_t fs{false};
  world_t() {
    // Must follow the scope's construction, whose Renew replaces the library context that holds
    // the credentials.
    scope.AddCreds();
    // More than the 10 GiB file that one of the cases creates.
    scope.Standin().SetFreeSpace(20 * kGiB);
  }
  const ddboosttest::standin_t& Standin() const { return scope.Standin(); }
  std::string Unit(const std::string& inner) const { return scope.Unit(inner); }
  // A file in the unit's folder, its folders made first.
  void Put(const std::string& inner, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(Unit(inner)).parent_path());
    testsupport::write_file(Unit(inner), bytes);
  }
};

TEST(DDBoostFsOperations, EdgeCasesOfTheBackEnd) {
  const struct {
    const char* name;
    std::function<void(world_t&)> check;
  } cases[] = {
      {"CreateNewFile without overwrite refuses an existing file and leaves it",
       [](world_t& w) {
         testsupport::write_file(w.Unit("f"), "old");
         try {
           w.fs.CreateNewFile(kFile, 10, false);
           ADD_FAILURE() << "an existing file must be refused";
         } catch (const exc::CAlreadyExistsExc& e) {
           EXPECT_EQ(e.get_path(), kLogForm);
         }
         // The old content shows that the refusal came before anything was truncated.
         EXPECT_EQ(testsupport::read_file(w.Unit("f")), "old");
       }},
      {"CreateNewFile with overwrite removes the old file and makes a new one",
       [](world_t& w) {
         testsupport::write_file(w.Unit("f"), "old");
         log_capture_t log;
         w.fs.CreateNewFile(kFile, 10, true)->Close(nullptr);
         EXPECT_TRUE(Has(log.text(), "There is DDBoost file [" + kLogForm + "]. It will be removed.")) << log.text();
         EXPECT_TRUE(Has(log.text(), "Zeroing data on ddboost was disabled")) << log.text();
         // A requested length of 10 does not reserve bytes: with nothing written, the new file
         // stays empty.
         EXPECT_EQ(testsupport::read_file(w.Unit("f")), "");
         // One unlink shows that the old file was deleted, not merely truncated in place.
         EXPECT_EQ(w.Standin().Calls("ddp_unlink"), 1);
       }},
      {"WriteZeroes inside the requested length writes nothing, at its end writes the zeros",
       [](world_t& w) {
         const auto stream = w.fs.CreateNewFile(kFile, 10 * kMiB, false);
         // The run ends at 4 MiB, inside the 10 MiB asked for at creation, so the stream just
         // moves its position and still reports the full count.
         EXPECT_EQ(stream->WriteZeroes(4 * kMiB), 4 * kMiB);
         EXPECT_EQ(w.Standin().Calls("ddp_write"), 0);
         EXPECT_EQ(stream->Write("data", 4), 4u);
         // The logged numbers end with offset and size: 4 * 1048576 = 4194304, so the skipped
         // zeros did move the position.
         EXPECT_EQ(w.Standin().CallsOf("ddp_write"), std::vector<std::string>{"ddp_write 1 4194304 4"});
         // 4 MiB + 4 + (6 MiB - 4) is exactly 10 MiB. A run that reaches the requested end has to
         // be written, or the file would stop right after "data".
         EXPECT_EQ(stream->WriteZeroes(6 * kMiB - 4), 6 * kMiB - 4);
         stream->Close(nullptr);
         const std::string bytes = testsupport::read_file(w.Unit("f"));
         // Compared inside EXPECT_TRUE so that a mismatch does not print two 10 MiB strings.
         EXPECT_TRUE(bytes == std::string(4 * kMiB, '\0') + "data" + std::string(6 * kMiB - 4, '\0'));
       }},
      {"a stream opened for update writes every run of zeros",
       [](world_t& w) {
         testsupport::write_file(w.Unit("f"), Pattern(8192));
         const auto stream = w.fs.OpenFile4Write(kFile, 8192);
         // An existing file may hold old data under the run, so skipping it as a new file's stream
         // does would leave Pattern bytes where zeros belong. The second 4096 bytes must stay as
         // they were.
         EXPECT_EQ(stream->WriteZeroes(4096), 4096u);
         stream->Close(nullptr);
         EXPECT_TRUE(testsupport::read_file(w.Unit("f")) == std::string(4096, '\0') + Pattern(8192).substr(4096));
       }},
      {"OpenFile4Write cuts a longer file to the requested length",
       [](world_t& w) {
         testsupport::write_file(w.Unit("f"), Pattern(5000));
         // Nothing is written between open and close, so the cut from 5000 to 3000 bytes comes
         // from opening and closing alone.
         w.fs.OpenFile4Write(kFile, 3000)->Close(nullptr);
         EXPECT_TRUE(testsupport::read_file(w.Unit("f")) == Pattern(5000).substr(0, 3000));
       }},
      {"OpenFile4Write of a missing file fails with both lines",
       [](world_t& w) {
         const std::string text = what_of([&] { w.fs.OpenFile4Write(kFile, 3000); });
         // The text holds both the cause and the outer message about the failed open, and the
         // attempt must not leave an empty file behind.
         EXPECT_TRUE(Has(text, "DDBoost file '" + kLogForm + "' not found.")) << text;
         EXPECT_TRUE(Has(text, "Failed to open file [" + kLogForm + "].")) << text;
         EXPECT_FALSE(std::filesystem::exists(w.Unit("f")));
       }},
      {"Write of nothing makes no call, a longer one goes in pieces of the stream's limit",
       [](world_t& w) {
         io_piece_t piece(1000);
         const auto stream = w.fs.CreateNewFile(kFile, 0, false);
         EXPECT_EQ(stream->Write("", 0), 0u);
         EXPECT_EQ(w.Standin().Calls("ddp_write"), 0);
         const std::string bytes = Pattern(2001);
         EXPECT_EQ(stream->Write(bytes.data(), bytes.size()), bytes.size());
         // 2001 bytes at a limit of 1000 become 1000 + 1000 + 1, at offsets 0, 1000 and 2000.
         EXPECT_EQ(w.Standin().CallsOf("ddp_write"),
                   (std::vector<std::string>{"ddp_write 1 0 1000", "ddp_write 1 1000 1000", "ddp_write 1 2000 1"}));
         stream->Close(nullptr);
         const auto read = w.fs.OpenFile4Read(kFile);
         // Ten bytes larger than the file, so the read has to stop at the end of the file and
         // return 2001, not the 2011 asked for.
         std::string back(bytes.size() + 10, '\0');
         EXPECT_EQ(read->Read(back.data(), back.size()), bytes.size());
         EXPECT_TRUE(back.substr(0, bytes.size()) == bytes);
         EXPECT_EQ(read->GetSize(), bytes.size());
         // A stream gives back the path as the caller spelled it, although its messages use the
         // log form.
         EXPECT_EQ(read->GetPath(), kFile);
       }},
      {"RemoveDir without force refuses a folder that holds files, with force removes the tree",
       [](world_t& w) {
         w.Put("d/sub/f", "x");
         EXPECT_TRUE(Has(what_of([&] { w.fs.RemoveDir("ddboost://dd1:SU@/d", false); }), "5000"));
         EXPECT_TRUE(std::filesystem::exists(w.Unit("d/sub/f")));
         w.fs.RemoveDir("ddboost://dd1:SU@/d", true);
         EXPECT_FALSE(std::filesystem::exists(w.Unit("d")));
         const auto status = w.Standin().CallsOf("ddp_rmdir_rf_status");
         // A single status call for both removals: the refused one never got as far as waiting.
         // ASSERT also guards the index on the next line.
         ASSERT_EQ(status.size(), 1u);
         EXPECT_TRUE(Has(status[0], "timeout=1814400000")) << status[0];
       }},
      {"RemoveDirRecursive waits 60000 seconds",
       [](world_t& w) {
         w.Put("d/f", "x");
         w.fs.RemoveDirRecursive("ddboost://dd1:SU@/d");
         EXPECT_FALSE(std::filesystem::exists(w.Unit("d")));
         const auto status = w.Standin().CallsOf("ddp_rmdir_rf_status");
         ASSERT_EQ(status.size(), 1u);
         // Same status call as a forced RemoveDir, but with a different timeout; the two entry
         // points must not be merged without keeping both values.
         EXPECT_TRUE(Has(status[0], "timeout=60000")) << status[0];
       }},
      {"listing an empty folder gives nothing, a folder its entries with names, sizes and kinds",
       [](world_t& w) {
         std::filesystem::create_directories(w.Unit("empty"));
         EXPECT_TRUE(w.fs.EnumerateDirectoryContent("ddboost://dd1:SU@/empty").empty());
         w.Put("d/file.ksf", "12345");
         std::filesystem::create_directories(w.Unit("d/sub"));
         auto infos = w.fs.EnumerateDirectoryContent("ddboost://dd1:SU@/d");
         ASSERT_EQ(infos.size(), 2u);
         // The order of a listing is not relied on, so the file is moved to the front before the
         // entries are checked by index.
         if (infos[0].name.value != "file.ksf") std::swap(infos[0], infos[1]);
         EXPECT_EQ(infos[0].name.value, "file.ksf");
         EXPECT_TRUE(infos[0].name.present);
         EXPECT_EQ(infos[0].type.value, util::file_type_t::file);
         EXPECT_EQ(infos[0].size.value, 5u);
         EXPECT_EQ(infos[1].name.value, "sub");
         EXPECT_EQ(infos[1].type.value, util::file_type_t::directory);
         const util::file_info_t one = w.fs.GetFileMetadata("ddboost://dd1:SU@/d/file.ksf");
         EXPECT_EQ(one.name.value, "file.ksf");
         EXPECT_EQ(one.size.value, 5u);
         EXPECT_TRUE(one.type.present);
         EXPECT_EQ(one.meta.creation_time.GetTime(), one.meta.modification_time.GetTime());
         // The access time is expected 2 above the modification time, so a mix-up of the two
         // fields would be noticed.
         EXPECT_EQ(one.meta.access_time.GetTime(), one.meta.modification_time.GetTime() + 2);
         // A name the appliances refuse in names (a byte from 0x80 up) is left out.
         w.Put("d/caf\xc3\xa9", "x");
         // The folder now holds three entries on disk, yet the listing still gives two, without
         // failing as a whole.
         EXPECT_EQ(w.fs.EnumerateDirectoryContent("ddboost://dd1:SU@/d").size(), 2u);
       }},
      {"item write modes: zeros are written, mode 2 writes nothing, mode 5 is refused",
       [](world_t& w) {
         const auto item = w.fs.CreateNewFileItem(kFile);
         EXPECT_EQ(item->GetOpenMode(), fslib::kItemOpenedForWrite);
         EXPECT_EQ(item->Write({4, "abcd", 0, fslib::WriteData}), 4u);
         // Zeros need no buffer, hence the null data pointer. The position goes from 4 to 7.
         EXPECT_EQ(item->Write({3, nullptr, 0, fslib::WriteZeroes}), 3u);
         // Returns 0 and leaves the position at 7, even though a size of 100 is given.
         EXPECT_EQ(item->Write({100, "x", 0, fslib::WriteNone}), 0u);
         EXPECT_EQ(item->GetPosition(), 7u);
         EXPECT_EQ(what_of([&] { item->Write({1, "x", 0, 5}); }), "Unsupported write mode '5'");
         // Skip takes a signed distance and returns the new position: 7 - 3 = 4. Moving back does
         // not shorten the file, whose size stays 7.
         EXPECT_EQ(item->Skip(-3), 4u);
         item->Flush();
         EXPECT_EQ(item->GetSize(), 7u);
         // The explicit length 7 is needed, as the literal would otherwise end at its first zero
         // byte.
         EXPECT_EQ(testsupport::read_file(w.Unit("f")), std::string("abcd\0\0\0", 7));
         EXPECT_TRUE(Has(what_of([&] { w.fs.CreateNewFileItem(kFile); }),
                         "DDBoost file is already exist. Path: [" + kLogForm + "]"));
         EXPECT_TRUE(Has(what_of([&] { w.fs.OpenFileItem4Write("ddboost://dd1:SU@/missing"); }),
                         "DDBoost file not found. Path: [[dd1] SU:/missing]"));
         const auto read = w.fs.OpenFileItem4Read(kFile);
         EXPECT_EQ(read->GetOpenMode(), fslib::kItemOpenedForRead);
         char back[8] = {};
         EXPECT_EQ(read->Seek(2), 2u);
         // Eight bytes are asked for from position 2 of a 7-byte file, so 5 come back: "cd" and
         // the three zeros.
         EXPECT_EQ(read->Read(back, 8), 5u);
         EXPECT_EQ(std::string(back, 2), "cd");
       }},
      {"OpenDisk4Read is refused whatever the path",
       [](world_t& w) {
         EXPECT_EQ(what_of([&] { w.fs.OpenDisk4Read("anything"); }),
                   "DDBoost FS doesn't support disk operations. Disk path: [anything].");
       }},
      {"the storage operations' read of a missing file names the read-only open",
       [](world_t& w) {
         const std::string text =
             what_of([&] { w.fs.GetBackupMedia()->GetStgOperations()->OpenStg4Read("ddboost://dd1:SU@/missing"); });
         EXPECT_TRUE(Has(text, "Failed to create file. File path: [[dd1] SU:/missing]. Read only mode: [true].")) << text;
       }},
      {"the storage operations create a missing file at its size and open an existing one unchanged",
       [](world_t& w) {
         const auto stgs = w.fs.GetBackupMedia()->GetStgOperations();
         EXPECT_EQ(stgs->OpenStg(10 * kGiB, kFile)->GetSize(), 10 * kGiB);
         // Creating the missing file asks for the unit's info once. Opening the existing file
         // below must not ask again, so the count is still 1 there.
         EXPECT_EQ(w.Standin().Calls("ddp_get_storage_unit_info"), 1);
         EXPECT_EQ(SizeOf(w.Unit("f")), 10 * kGiB);
         testsupport::write_file(w.Unit("g"), "abc");
         // The existing file keeps its 3 bytes; the 10 GiB passed in applies to a file that has to
         // be created.
         EXPECT_EQ(stgs->OpenStg(10 * kGiB, "ddboost://dd1:SU@/g")->GetSize(), 3u);
         EXPECT_EQ(w.Standin().Calls("ddp_get_storage_unit_info"), 1);
       }},
      {"ResizeExtent to the current size opens nothing and logs nothing, to another size truncates",
       [](world_t& w) {
         testsupport::write_file(w.Unit("f"), Pattern(1536));
         const auto extents = w.fs.GetBackupMedia()->GetExtentOperations();
         {
           log_capture_t log;
           extents->ResizeExtent(kFile, 1536);
           EXPECT_EQ(w.Standin().Calls("ddp_open_file"), 0);
           EXPECT_FALSE(Has(log.text(), "Truncating file")) << log.text();
         }
         EXPECT_EQ(extents->GetExtentSize(kFile), 1536u);
         extents->ResizeExtent(kFile, 1000);
         EXPECT_EQ(SizeOf(w.Unit("f")), 1000u);
         // A missing file counts as size 0, which differs from 1536, so the truncation is tried
         // and fails. The message splits the new size as 1 Kb + 512 bytes = 1536, and it shows the
         // path as passed in.
         const std::string text = what_of([&] { extents->ResizeExtent("ddboost://dd1:SU@/missing", 1536); });
         EXPECT_TRUE(Has(text, "Failed to truncate file [ddboost://dd1:SU@/missing]. Current size: [(0)]. New size: "
                               "[1 Kb,512 (1536)]."))
             << text;
       }},
      {"an extent is created anew over an old file, not filled up to its size",
       [](world_t& w) {
         testsupport::write_file(w.Unit("f"), "old bytes");
         const auto stream = w.fs.GetBackupMedia()->GetExtentOperations()->CreateExtent(kFile, 1000);
         EXPECT_EQ(stream->WriteZeroes(500), 500u);
         EXPECT_EQ(stream->Write("x", 1), 1u);
         stream->Close(nullptr);
         // The skipped 500 bytes read as zeros, so none of "old bytes" survived, and the file ends
         // at 501 bytes rather than the 1000 asked for.
         EXPECT_EQ(testsupport::read_file(w.Unit("f")), std::string(500, '\0') + "x");
         EXPECT_EQ(w.Standin().CallsOf("ddp_write"), std::vector<std::string>{"ddp_write 1 500 1"});
       }},
      {"rename, delete, existence and folders",
       [](world_t& w) {
         // One call makes both levels; "a" does not exist beforehand.
         w.fs.CreateDir("ddboost://dd1:SU@/a/b");
         EXPECT_TRUE(std::filesystem::is_directory(w.Unit("a/b")));
         EXPECT_TRUE(w.fs.IsDirExist("ddboost://dd1:SU@/a/b"));
         w.Put("a/f", "x");
         EXPECT_TRUE(w.fs.IsRenameSupported());
         w.fs.RenameFile("ddboost://dd1:SU@/a/f", "ddboost://dd1:SU@/a/g");
         EXPECT_TRUE(w.fs.IsFileExist("ddboost://dd1:SU@/a/g"));
         EXPECT_FALSE(w.fs.IsFileExist("ddboost://dd1:SU@/a/f"));
         w.fs.DeleteFile("ddboost://dd1:SU@/a/g");
         EXPECT_FALSE(std::filesystem::exists(w.Unit("a/g")));
         EXPECT_EQ(w.fs.MergePath("ddboost://dd1:SU@/a", "b"), "ddboost://dd1:SU@/a/b");
         EXPECT_EQ(w.fs.GetDelimiter(), '/');
         EXPECT_EQ(w.fs.GetClusterSize(), 1048576u);
         std::string target;
         EXPECT_FALSE(w.fs.TryGetSymLinkInfo(kFile, target));
         EXPECT_EQ(what_of([&] { w.fs.CreateSymLink(kFile, "t"); }), "Not supported.");
         EXPECT_TRUE(Has(what_of([&] { w.fs.IsFileExist("ddboost:/dd1:SU@/f"); }), "Invalid DDBoost path"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_t world;
    c.check(world);
    // The check's streams and items are gone by now, so this also covers those that were never
    // closed explicitly and relied on their destructors.
    EXPECT_EQ(world.Standin().OpenFiles(), 0);
  }
}

// The file took one byte less of the first of three pieces: the streams
// refuse, the item and the device hand the short count on.
TEST(DDBoostFsOperations, AShortWriteFailsTheStreamsAndComesBackShortFromItemsAndDevices) {
  const std::string bytes = Pattern(3 * kMiB);
  const std::string refusal =
      "Write operation has failed. File [" + kLogForm + "]. Size of data: [" + std::to_string(bytes.size()) + "].";
  {
    world_t w;
    // The first ddp_write reports one byte fewer than it wrote. Each block builds a new world so
    // that write number 1 is its own first write.
    w.Standin().ShortWrite(1, 1);
    const auto stream = w.fs.CreateNewFile(kFile, 0, false);
    EXPECT_EQ(first_line_of([&] { stream->Write(bytes.data(), bytes.size()); }), refusal);
    // The stream stops at the short piece; the other two are never sent.
    EXPECT_EQ(w.Standin().Calls("ddp_write"), 1);
  }
  {
    world_t w;
    w.Standin().ShortWrite(1, 1);
    const auto stream = w.fs.CreateNewFile(kFile, 0, false);
    // The file was created with length 0, so these zeros lie past the requested length and really
    // are written, which is what lets the short write reach them.
    const std::string text = what_of([&] { stream->WriteZeroes(bytes.size()); });
    EXPECT_TRUE(Has(text, "Write operation has failed. File [" + kLogForm + "].")) << text;
    EXPECT_TRUE(Has(text, "Failed to write sparse block to the DDBoost file '" + kLogForm + "'.")) << text;
  }
  {
    world_t w;
    w.Standin().ShortWrite(1, 1);
    const auto item = w.fs.CreateNewFileItem(kFile);
    // The first 1 MiB piece counts as 1048575 bytes and the item stops there: sending the next
    // piece would leave a gap that the returned count could not express.
    EXPECT_EQ(item->Write({bytes.size(), bytes.data(), 0, fslib::WriteData}), kMiB - 1);
  }
  {
    world_t w;
    w.Standin().ShortWrite(1, 1);
    const auto device = w.fs.GetBackupMedia()->GetStgOperations()->OpenStg(0, kFile);
    EXPECT_EQ(device->Write(bytes.data(), bytes.size()), kMiB - 1);
  }
}

TEST(DDBoostFsOperations, ClosingTheWriteStreamFlushesOnceAndADestroyedStreamLogsItsFailure) {
  world_t w;
  {
    const auto stream = w.fs.CreateNewFile(kFile, 0, false);
    stream->Write("abc", 3);
    stream->Close(nullptr);
    stream->Flush();
    stream->Close(nullptr);
    // The first Close flushes; the Flush and Close after it do nothing and do not throw. Write, in
    // contrast, throws once the stream is closed.
    EXPECT_EQ(w.Standin().Calls("ddp_fsync"), 1);
    EXPECT_EQ(stream->GetPath(), kFile);
    EXPECT_TRUE(Has(what_of([&] { stream->Write("x", 1); }), "DDBoost file stream is closed."));
  }
  // 0 makes every ddp_fsync from here on fail. It is set after the first stream has closed, so it
  // affects just the stream below.
  w.Standin().Fail("ddp_fsync", 0, 5000);
  log_capture_t log;
  {
    // Left unclosed on purpose: the destructor has to flush, and since it cannot let the failure
    // escape it logs it. The log is therefore read after the block ends.
    const auto stream = w.fs.CreateNewFile("ddboost://dd1:SU@/g", 0, false);
    stream->Write("abc", 3);
  }
  EXPECT_TRUE(Has(log.text(), "Failed to destroy ddboostfs_file_wstream_t")) << log.text();
  EXPECT_TRUE(Has(log.text(), "Unable to flush file buffers. DDboost File: [[dd1] SU:/g].")) << log.text();
}

// Without the install a "ddboost://" path is refused; with it any case of the
// prefix reaches the back-end.
TEST(DDBoostFsOperations, ThePathFactoryServesDDBoostPathsOnceInstalled) {
  // The maker is shared by the whole process. It is saved here and put back at the end, so that
  // other tests find the factory as it was.
  const auto saved = fslib::SetFsBackendMaker(fslib::fs_backend_t::ddboost, nullptr);
  EXPECT_EQ(what_of([] { fslib::GetFsOperations("ddboost://dd1:SU@/f", nullptr); }),
            "DDBoost file system is not available in this build.");
  fslib::ddboostfs::InstallDDBoostFsBackend();
  // No world is set up here, and the last path names a system and unit without credentials:
  // choosing the back-end depends on the prefix alone and needs no connection.
  for (const char* path : {"ddboost://dd1:SU@/f", "DDBoost://dd1:SU@/f", "DDBOOST://x:y@z"}) {
    EXPECT_NE(dynamic_cast<ddboostfs_operations_t*>(fslib::GetFsOperations(path, nullptr).get()), nullptr) << path;
  }
  // With one slash the prefix does not match, so the factory gives something other than this
  // back-end and does not throw.
  EXPECT_EQ(dynamic_cast<ddboostfs_operations_t*>(fslib::GetFsOperations("ddboost:/dd1", nullptr).get()), nullptr);
  fslib::SetFsBackendMaker(fslib::fs_backend_t::ddboost, saved);
}

// One back-end shared by threads that each write, list, read back and
// delete files of their own, over connections made per call.
TEST(DDBoostFsStress, ThreadsShareOneBackEnd) {
  world_t w;
  constexpr int kThreads = 6;
  constexpr int kRounds = 8;
  // Sized before the threads start and not resized afterwards. Each thread writes to its own slot,
  // so no lock is needed.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&w, &failures, t] {
      // An exception that left a thread's function would end the process, so it is kept as text
      // and reported from the main thread.
      try {
        const std::string folder = "ddboost://dd1:SU@/t" + std::to_string(t);
        w.fs.CreateDir(folder);
        for (int round = 0; round < kRounds; ++round) {
          const std::string path = w.fs.MergePath(folder, "f" + std::to_string(round));
          // Length varies with the round and content with the thread, so bytes that strayed
          // between files would be noticed.
          const std::string bytes = Pattern(100000 + round, static_cast<unsigned>(t));
          // The length includes the 5000 trailing zeros. That run ends exactly at the requested
          // length, so it is written and the file reaches its full size, 105000 bytes in round 0.
          const auto stream = w.fs.CreateNewFile(path, bytes.size() + 5000, true);
          stream->Write(bytes.data(), bytes.size());
          stream->WriteZeroes(5000);
          stream->Close(nullptr);
          const auto read = w.fs.OpenFile4Read(path);
          // Filled with 'x' so that trailing bytes the read did not deliver cannot pass for zeros.
          std::string back(bytes.size() + 5000, 'x');
          if (read->Read(back.data(), back.size()) != back.size() || back != bytes + std::string(5000, '\0'))
            failures[t] = "bytes differ in " + path;
          // Each thread has its own folder and removes its file at the end of every round, so
          // exactly one entry is expected whatever the other threads do.
          if (w.fs.EnumerateDirectoryContent(folder).size() != 1) failures[t] = "listing of " + folder;
          w.fs.DeleteFile(path);
        }
      } catch (const std::exception& e) {
        failures[t] = e.what();
      }
    });
  }
  // Join first: the threads use w and failures by reference, and the checks below need their final
  // state.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(w.Standin().OpenFiles(), 0);
  EXPECT_EQ(w.Standin().OpenConnections(), 0);
}

}  // namespace ddboostfstest
