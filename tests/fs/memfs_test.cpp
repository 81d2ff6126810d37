// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/mem/memfs_operations.h"

#include <gtest/gtest.h>

#include <string>

#include "core/exc/exceptions.h"
#include "fs/mem/memfs_file.h"
#include "fs/mem/memory_slots.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace memfs_test {

std::string FreshPath() { return fslib::MakeMemFsPath(fslib::memory_slots_t::Instance().MakeUniqueName("test")); }

std::string SlotText(const std::string& path) {
  auto buffer = fslib::memory_slots_t::Instance().Get(fslib::GetMemSlotName(path));
  return std::string(buffer->begin(), buffer->end());
}

std::string ReadAll(fslib::file_rstream_t& stream) {
  std::string text;
  char buffer[3];
  while (std::uint64_t n = stream.Read(buffer, sizeof(buffer))) text.append(buffer, n);
  return text;
}

using testsupport::what_of;

TEST(MemFs, WrittenFileReadsBack) {
  fslib::memfs::memfs_operations_t fs(false);
  const std::string path = FreshPath();
  auto writer = fs.CreateNewFile(path, 11, false);
  EXPECT_EQ(writer->Write("hello ", 6), 6u);
  EXPECT_EQ(writer->WriteZeroes(2), 2u);
  EXPECT_EQ(writer->Write("end", 3), 3u);
  writer->Flush();
  writer->Close(nullptr);
  EXPECT_EQ(writer->GetPath(), path);

  for (auto reader : {fs.OpenFile4Read(path), fs.OpenFile4ReadWithoutWriteShare(path)}) {
    EXPECT_EQ(reader->GetSize(), 11u);
    EXPECT_EQ(ReadAll(*reader), std::string("hello \0\0end", 11));
    EXPECT_EQ(reader->GetPath(), path);
  }
  fs.DeleteFile(path);
}

TEST(MemFs, ExistenceFollowsCreateAndDelete) {
  fslib::memfs::memfs_operations_t fs(false);
  const std::string path = FreshPath();
  EXPECT_FALSE(fs.IsFileExist(path));
  fs.CreateNewFile(path, 0, false);
  EXPECT_TRUE(fs.IsFileExist(path));
  EXPECT_TRUE(fs.IsDirExist(path));
  fs.DeleteFile(path);
  EXPECT_FALSE(fs.IsFileExist(path));
  fs.DeleteFile(path);  // missing: no error
  fs.CreateNewFile(path, 0, false);
  fs.RemoveDir(path, false);
  EXPECT_FALSE(fs.IsFileExist(path));
}

TEST(MemFs, CreateWithoutOverwriteRefusesAnExistingFileAndKeepsIt) {
  fslib::memfs::memfs_operations_t fs(false);
  const std::string path = FreshPath();
  fs.CreateNewFile(path, 4, false)->Write("keep", 4);
  try {
    fs.CreateNewFile(path, 4, false);
    FAIL();
  } catch (const exc::CAlreadyExistsExc& e) {
    EXPECT_EQ(e.get_path(), path);
    EXPECT_NE(std::string(e.what()).find("MemFS: Cannot create new file: [" + path + "]. File size: [4]."),
              std::string::npos);
  }
  EXPECT_EQ(SlotText(path), "keep");
  fs.DeleteFile(path);
}

TEST(MemFs, OverwriteReplacesTheWholeFile) {
  fslib::memfs::memfs_operations_t fs(false);
  const std::string path = FreshPath();
  fs.CreateNewFile(path, 10, false)->Write("long content", 12);
  auto oldReader = fs.OpenFile4Read(path);
  fs.CreateNewFile(path, 2, true)->Write("ab", 2);
  // No tail of the old content survives.
  EXPECT_EQ(SlotText(path), "ab");
  // A reader opened before keeps the old bytes.
  EXPECT_EQ(ReadAll(*oldReader), "long content");
  fs.DeleteFile(path);
}

TEST(MemFs, OpeningAMissingFileNamesSlotAndPath) {
  fslib::memfs::memfs_operations_t fs(false);
  const std::string path = FreshPath();
  const std::string text = what_of<exc::runtime_exc_t>([&] { fs.OpenFile4Read(path); });
  EXPECT_NE(text.find("Memory slot does not exist"), std::string::npos) << text;
  EXPECT_NE(text.find("MemFS: Cannot open file. File path: [" + path + "]."), std::string::npos) << text;
}

TEST(MemFs, PathsWithoutPrefixFailWithTheOperationsLine) {
  fslib::memfs::memfs_operations_t fs(false);
  std::string text = what_of<exc::runtime_exc_t>([&] { fs.IsFileExist("/tmp/x"); });
  EXPECT_EQ(text, "Invalid MemFS path: [/tmp/x]\n--tr:MemFS: Cannot check whether file exitst: [/tmp/x].");
  text = what_of<exc::runtime_exc_t>([&] { fs.DeleteFile("/tmp/x"); });
  EXPECT_EQ(text, "Invalid MemFS path: [/tmp/x]\n--tr:MemFS: Cannot delete file: [/tmp/x].");
  text = what_of<exc::runtime_exc_t>([&] { fs.CreateNewFile("/tmp/x", 7, true); });
  EXPECT_EQ(text, "Invalid MemFS path: [/tmp/x]\n--tr:MemFS: Cannot create new file: [/tmp/x]. File size: [7].");
}

TEST(MemFs, RefusedOperationsChangeNothing) {
  fslib::memfs::memfs_operations_t fs(false);
  const std::string path = FreshPath();
  fs.CreateNewFile(path, 0, false)->Write("x", 1);
  const auto refused = [](const char* op) {
    return std::string("MEMFS: operation does not supported. Operation: [") + op + "].";
  };
  EXPECT_EQ(what_of<exc::runtime_exc_t>([&] { fs.CreateDir(path); }), refused("CreateDir"));
  EXPECT_EQ(what_of<exc::runtime_exc_t>([&] { fs.RenameFile(path, path + "2"); }), refused("RenameFile"));
  EXPECT_EQ(what_of<exc::runtime_exc_t>([&] { fs.GetBackupMedia(); }), refused("GetBackupMedia"));
  EXPECT_EQ(what_of<exc::runtime_exc_t>([&] { (void)fs.SetFileMetadata({}, path); }), refused("SetFileMetadata"));
  EXPECT_EQ(what_of<exc::runtime_exc_t>([&] { fs.CreateSymLink(path, "t"); }), refused("CreateSymLink"));
  EXPECT_EQ(what_of<exc::runtime_exc_t>([&] { fs.OpenFile4Write(path, 1); }),
            "Failed to open file '" + path + "' for incremental update.");
  EXPECT_EQ(what_of<exc::runtime_exc_t>([&] { fs.OpenDisk4Read(path); }),
            "MemFS doesn't support disk operations. Disk path: [" + path + "].");
  EXPECT_EQ(what_of<exc::CNotImplExc>([&] { fs.EnumerateDirectoryContent(path); }),
            "Method memfs_operations_t::EnumerateDirectoryContent is not implemented.");
  EXPECT_EQ(what_of<exc::CNotImplExc>([&] { fs.MergePath(path, "a"); }),
            "Method fs_operations_t::MergePath is not implemented.");
  EXPECT_EQ(what_of<exc::CNotImplExc>([&] { fs.GetClusterSize(); }),
            "Method fs_operations_t::GetClusterSize is not implemented.");
  EXPECT_EQ(what_of<exc::CNotImplExc>([&] { fs.OpenFileItem4Read(path); }),
            "Method fs_operations_t::OpenFileItem4Read is not implemented.");
  EXPECT_EQ(SlotText(path), "x");
  EXPECT_FALSE(fs.IsRenameSupported());
  EXPECT_EQ(fs.GetDelimiter(), '/');
  std::string target = "untouched";
  EXPECT_FALSE(fs.TryGetSymLinkInfo(path, target));
  EXPECT_EQ(target, "untouched");
  // Metadata is an empty record for any path, existing or not.
  EXPECT_FALSE(fs.GetFileMetadata(path).type.present);
  EXPECT_FALSE(fs.GetFileMetadata("not even memfs").IsValid());
  fs.DeleteFile(path);
}

TEST(MemFs, VerboseLogsCreateDeleteAndItems) {
  fslib::memfs::memfs_operations_t fs(true);
  const std::string path = FreshPath();
  log_capture_t log;
  fs.CreateNewFile(path, 42, false);
  fs.DeleteFile(path);
  fs.CreateNewFileItem(path);
  const std::string text = log.text();
  EXPECT_NE(text.find("MemFS: Creating new file. File path: [" + path + "]. File size: [42]."), std::string::npos)
      << text;
  EXPECT_NE(text.find("MemFS: Deleting file: [" + path + "]."), std::string::npos) << text;
  EXPECT_NE(text.find("MemFs: file created. Path: [" + path + "]"), std::string::npos) << text;
  fs.DeleteFile(path);
}

TEST(MemFs, CreateNewFileItemRefusesAnExistingFile) {
  fslib::memfs::memfs_operations_t fs(false);
  const std::string path = FreshPath();
  auto item = fs.CreateNewFileItem(path);
  const fslib::file_write_request_t request{3, "abc", 0, fslib::WriteData};
  EXPECT_EQ(item->Write(request), 3u);
  EXPECT_THROW(fs.CreateNewFileItem(path), exc::CAlreadyExistsExc);
  EXPECT_EQ(SlotText(path), "abc");
  fs.DeleteFile(path);
}

TEST(MemFsWriteStream, SeekIsRefusedAndZeroRunsAreZeros) {
  const std::string path = FreshPath();
  fslib::memfs::memfs_file_wstream_t stream(path);
  EXPECT_EQ(what_of<exc::runtime_exc_t>([&] { stream.Seek(0); }), "MemFs does not support seek operation.");
  EXPECT_EQ(stream.WriteZeroes(5), 5u);
  EXPECT_EQ(SlotText(path), std::string(5, '\0'));
  EXPECT_EQ(stream.WriteZeroes(0), 0u);
  EXPECT_EQ(SlotText(path).size(), 5u);
  // A run longer than the zero chunk.
  const std::uint64_t longRun = 2 * fslib::memfs::kZeroChunkSize + 3;
  EXPECT_EQ(stream.WriteZeroes(longRun), longRun);
  EXPECT_EQ(stream.Write("z", 1), 1u);
  const std::string text = SlotText(path);
  ASSERT_EQ(text.size(), 5 + longRun + 1);
  EXPECT_EQ(text.find_first_not_of('\0'), text.size() - 1);
  fslib::memory_slots_t::Instance().Remove(fslib::GetMemSlotName(path));
}

TEST(MemFsWriteStream, SecondStreamWritesOverTheSameBufferFromTheStart) {
  const std::string path = FreshPath();
  fslib::memfs::memfs_file_wstream_t(path).Write("abcdef", 6);
  fslib::memfs::memfs_file_wstream_t(path).Write("XY", 2);
  EXPECT_EQ(SlotText(path), "XYcdef");
  fslib::memory_slots_t::Instance().Remove(fslib::GetMemSlotName(path));
}

TEST(MemFsWriteStream, WriteOverflowingThePositionFailsCleanly) {
  const std::string path = FreshPath();
  fslib::memfs::memfs_file_wstream_t stream(path);
  stream.Write("ab", 2);
  const std::string text = what_of<exc::runtime_exc_t>([&] { stream.WriteZeroes(~0ull); });
  EXPECT_NE(text.find("MemFS: Cannot write data to the write stream. File path: [" + path +
                      "]. Data size: [18446744073709551615]. Current buffer size: [2]."),
            std::string::npos)
      << text;
  EXPECT_EQ(SlotText(path), "ab");
  fslib::memory_slots_t::Instance().Remove(fslib::GetMemSlotName(path));
}

TEST(MemFsWriteStream, InvalidPathFailsConstruction) {
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] { fslib::memfs::memfs_file_wstream_t("C:/x"); }),
            "Invalid MemFS path: [C:/x]\nMemFS: Unable to initialize write stream. File path: [C:/x].");
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] { fslib::memfs::memfs_file_item_t("C:/x"); }),
            "Invalid MemFS path: [C:/x]\n--tr:Failed to initialize in memory file. Path: [C:/x]");
}

TEST(MemFsItem, WriteModesMoveThePositionAsTheyWrite) {
  const std::string path = FreshPath();
  fslib::memfs::memfs_file_item_t item(path);
  EXPECT_EQ(item.GetOpenMode(), 0);
  EXPECT_EQ(item.GetPath(), path);
  EXPECT_EQ(item.Write({4, "data", 0, fslib::WriteData}), 4u);
  EXPECT_EQ(item.Write({3, nullptr, 0, fslib::WriteZeroes}), 3u);
  EXPECT_EQ(item.Write({0, nullptr, 0, fslib::WriteZeroes}), 0u);
  EXPECT_EQ(item.Write({9, "ignored", 0, fslib::WriteNone}), 0u);
  EXPECT_EQ(item.GetPosition(), 7u);
  EXPECT_EQ(what_of<exc::runtime_exc_t>([&] { item.Write({1, "x", 0, 3}); }), "Unsupported write mode '3'");
  EXPECT_EQ(item.GetPosition(), 7u);
  EXPECT_EQ(SlotText(path), std::string("data\0\0\0", 7));

  EXPECT_EQ(item.Seek(2), 2u);
  char buffer[8];
  EXPECT_EQ(item.Read(buffer, 8), 5u);
  EXPECT_EQ(std::string(buffer, 2), "ta");
  EXPECT_EQ(item.Skip(-3), 4u);
  EXPECT_EQ(item.Write({2, "ZZ", 0, fslib::WriteData}), 2u);
  EXPECT_EQ(SlotText(path), std::string("dataZZ\0", 7));
  EXPECT_THROW(item.Skip(-7), exc::runtime_exc_t);
  EXPECT_EQ(item.GetPosition(), 6u);
  fslib::memory_slots_t::Instance().Remove(fslib::GetMemSlotName(path));
}

TEST(MemFsItem, SetSizeTruncatesAndExtendsWithZeros) {
  const std::string path = FreshPath();
  fslib::memfs::memfs_file_item_t item(path);
  item.Write({6, "abcdef", 0, fslib::WriteData});
  item.SetSize(3);
  EXPECT_EQ(item.GetSize(), 3u);
  EXPECT_EQ(item.GetPosition(), 6u);
  char buffer[4];
  EXPECT_EQ(item.Read(buffer, 4), 0u);  // position past the end reads nothing
  item.SetSize(5);
  EXPECT_EQ(SlotText(path), std::string("abc\0\0", 5));
  const std::string seekText = what_of<exc::runtime_exc_t>([&] { item.Seek(6); });
  EXPECT_NE(seekText.find("Failed to seek memory stream pointer : out of the buffer"), std::string::npos) << seekText;
  fslib::memory_slots_t::Instance().Remove(fslib::GetMemSlotName(path));
}

TEST(MemFsItem, LimitCountsEveryWriteAsGrowth) {
  const std::string path = FreshPath();
  fslib::memfs::memfs_file_item_t item(path, 100);
  item.SetSize(60);
  EXPECT_EQ(item.Write({40, std::string(40, 'a').data(), 0, fslib::WriteData}), 40u);
  item.SetSize(60);
  item.Seek(0);
  EXPECT_EQ(what_of<exc::runtime_exc_t>([&] {
              item.Write({41, nullptr, 0, fslib::WriteZeroes});
            }),
            "Memory file limit exceeded. Cur size: [60]. Data size: [41]. Limit size: [100]. Path: [" + path + "]");
  EXPECT_EQ(item.GetSize(), 60u);
  EXPECT_EQ(item.GetPosition(), 0u);
  // A huge count must not wrap around the limit check.
  EXPECT_THROW(item.Write({~0ull, nullptr, 0, fslib::WriteZeroes}), exc::runtime_exc_t);
  item.SetSize(100);
  EXPECT_EQ(what_of<exc::runtime_exc_t>([&] { item.SetSize(101); }),
            "Memory file limit exceeded. New size: [101]. Limit size: [100]. Path: [" + path + "]");
  EXPECT_EQ(item.GetSize(), 100u);
  fslib::memory_slots_t::Instance().Remove(fslib::GetMemSlotName(path));
}

TEST(MemFsItem, DataWriteWithoutDataIsRefused) {
  const std::string path = FreshPath();
  fslib::memfs::memfs_file_item_t item(path);
  EXPECT_THROW(item.Write({4, nullptr, 0, fslib::WriteData}), exc::runtime_exc_t);
  EXPECT_EQ(item.GetSize(), 0u);
  EXPECT_EQ(item.Write({0, nullptr, 0, fslib::WriteData}), 0u);
  fslib::memory_slots_t::Instance().Remove(fslib::GetMemSlotName(path));
}

}  // namespace memfs_test
