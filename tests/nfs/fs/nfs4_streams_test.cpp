// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/fs/nfs4_streams.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "nfs/fs/nfs_streams.h"
#include "tests/nfs/nfs41_standin.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::kNoException;
using testsupport::what_of;

// The library's largest read or write lowered for the scope's life.
class chunk_scope_t {
 public:
  explicit chunk_scope_t(std::uint32_t size) : m_previous(fslib::nfs::SetNfs4ChunkSize(size)) {}
  ~chunk_scope_t() { fslib::nfs::SetNfs4ChunkSize(m_previous); }

 private:
  std::uint32_t m_previous;
};

class Nfs4Streams : public testing::Test {
 protected:
  Nfs4Streams() : m_standin(m_nfs4.Standin()), m_share(m_nfs4.Share()) {}

  std::shared_ptr<nfs::CNfsViPath> Item(const std::string& path) const { return m_nfs4.Item(path); }
  void Put(const std::string& name, const std::string& bytes) {
    testsupport::write_file((m_share / name).string(), bytes);
  }
  std::string Get(const std::string& name) { return testsupport::read_file((m_share / name).string()); }

  nfstest::nfs4_share_t m_nfs4;
  nfstest::nfs41_standin_t& m_standin;
  std::filesystem::path m_share;
};

TEST_F(Nfs4Streams, AReadStreamReadsToTheEndSeesGrowthAndMakesNoCallForNothing) {
  Put("f", std::string(100, 'a'));
  fslib::nfs::nfs4_file_rstream_t stream(Item("/f"));
  EXPECT_EQ(stream.GetPath(), "nfs41://h:/m/f");
  EXPECT_EQ(stream.GetSize(), 100u);
  std::string buffer(150, '\0');
  EXPECT_EQ(stream.SeekTo(90), 90u);
  EXPECT_EQ(stream.Read(buffer.data(), 150), 10u);
  EXPECT_EQ(buffer.substr(0, 10), std::string(10, 'a'));
  // Past the end: no check on the seek, nothing to read.
  EXPECT_EQ(stream.SeekTo(1000), 1000u);
  EXPECT_EQ(stream.Read(buffer.data(), 10), 0u);
  const std::uint64_t reads = m_standin.Count("ReadNfsFile");
  EXPECT_EQ(stream.Read(buffer.data(), 0), 0u);
  EXPECT_EQ(m_standin.Count("ReadNfsFile"), reads);
  // Another writer's growth shows at the next size query.
  Put("f", std::string(120, 'b'));
  EXPECT_EQ(stream.GetSize(), 120u);

  stream.Close();
  EXPECT_EQ(m_standin.Count("CloseNfsItem"), 1u);
  EXPECT_THAT(what_of([&] { stream.Read(buffer.data(), 1); }), HasSubstr("File session is already closed."));
  EXPECT_THAT(what_of([&] { fslib::nfs::nfs4_file_rstream_t missing(Item("/none")); }), HasSubstr("No file /none"));
}

TEST_F(Nfs4Streams, AWriteStreamWritesZerosAfterDataAndSeeksOnlyWhenWritingElsewhere) {
  auto stream = fslib::nfs::CreateNfs4FileWStream(Item("/w"), false);
  auto& nfs4 = dynamic_cast<fslib::nfs::nfs4_file_wstream_t&>(*stream);
  EXPECT_EQ(stream->Write(std::string(100, 'x').data(), 100), 100u);
  EXPECT_EQ(stream->WriteZeroes(50), 50u);
  EXPECT_EQ(nfs4.WriteAt(150, 10, "0123456789"), 10u);
  EXPECT_EQ(nfs4.WriteAt(0, 2, "AB"), 2u);
  const std::uint64_t writes = m_standin.Count("WriteNfsFile");
  EXPECT_EQ(stream->Write("", 0), 0u);
  EXPECT_EQ(m_standin.Count("WriteNfsFile"), writes);
  stream->Close(nullptr);
  stream->Close(nullptr);
  EXPECT_EQ(m_standin.Count("CloseNfsItem"), 1u);
  // No flush before the close.
  EXPECT_EQ(m_standin.Count("FlushNfsFile"), 0u);
  EXPECT_EQ(Get("w"), "AB" + std::string(98, 'x') + std::string(50, '\0') + "0123456789");
}

TEST_F(Nfs4Streams, ALongRunOfZerosGoesOutInPiecesOfOneSmallBuffer) {
  const std::uint64_t piece = fslib::nfs::SetNfsZeroRunPiece(4096);
  auto stream = fslib::nfs::CreateNfs4FileWStream(Item("/z"), false);
  stream->Write("abc", 3);
  EXPECT_EQ(stream->WriteZeroes(10000), 10000u);
  stream->Close(nullptr);
  fslib::nfs::SetNfsZeroRunPiece(piece);
  EXPECT_THAT(m_nfs4.Calls("WriteNfsFile"), ElementsAre("0 3", "3 4096", "4099 4096", "8195 1808"));
  EXPECT_EQ(Get("z"), "abc" + std::string(10000, '\0'));
}

TEST_F(Nfs4Streams, CreatingOverAnExistingFileFailsUnlessOverwritingWhichStartsItEmpty) {
  Put("f", "keep me");
  const std::string text = what_of([&] { fslib::nfs::CreateNfs4FileWStream(Item("/f"), false); });
  EXPECT_THAT(text, HasSubstr("Failed to create nfs41 file stream. Path: [Host: h, Mount: /m, Path: /f]."));
  try {
    fslib::nfs::CreateNfs4FileWStream(Item("/f"), false);
    FAIL() << "no exception";
  } catch (const exc::CAlreadyExistsExc&) {
  }
  EXPECT_EQ(Get("f"), "keep me");
  EXPECT_EQ(m_standin.Count("CreateNfsFile"), 0u);

  fslib::nfs::CreateNfs4FileWStream(Item("/f"), true)->Close(nullptr);
  EXPECT_EQ(Get("f"), "");
  Put("f", "old");
  const auto item = fslib::nfs::CreateNewNfs4FileItem(Item("/f"));
  EXPECT_EQ(item->GetSize(), 0u);
  EXPECT_EQ(item->GetOpenMode(), fslib::kItemOpenedForWrite);
}

struct mode_row_t {
  std::uint32_t mode;
  std::uint64_t returned;
  std::uint64_t position;
  std::string content;
  const char* failure;
};

TEST_F(Nfs4Streams, ItemWriteModesWriteDataZerosOrNothing) {
  const std::vector<mode_row_t> rows = {
      {fslib::WriteData, 4, 14, "0123456789data", ""},
      {fslib::WriteZeroes, 4, 14, std::string("0123456789") + std::string(4, '\0'), ""},
      {fslib::WriteNone, 0, 10, "0123456789", ""},
      {5, 0, 10, "0123456789", "Unsupported write mode '5'"},
  };
  for (const mode_row_t& row : rows) {
    SCOPED_TRACE(row.mode);
    Put("i", "0123456789");
    const auto item = fslib::nfs::OpenNfs4FileItem4Write(Item("/i"));
    item->Seek(10);
    const std::uint64_t writes = m_standin.Count("WriteNfsFile");
    fslib::file_write_request_t request;
    request.count = 4;
    request.data = "data";
    request.mode = row.mode;
    std::uint64_t returned = 0;
    const std::string text = what_of([&] { returned = item->Write(request); });
    if (*row.failure == '\0') {
      EXPECT_EQ(text, kNoException);
    } else {
      EXPECT_THAT(text, HasSubstr(row.failure));
    }
    EXPECT_EQ(returned, row.returned);
    EXPECT_EQ(item->GetPosition(), row.position);
    EXPECT_EQ(Get("i"), row.content);
    if (row.mode >= fslib::WriteNone) {
      EXPECT_EQ(m_standin.Count("WriteNfsFile"), writes);
    }
  }
}

TEST_F(Nfs4Streams, ReadsAndWritesGoInChunksOfTheLimitAndAShortWriteFails) {
  chunk_scope_t chunk(4);
  std::string data = "abcdefghij";
  auto stream = fslib::nfs::CreateNfs4FileWStream(Item("/c"), false);
  stream->Write(data.data(), data.size());
  EXPECT_THAT(m_nfs4.Calls("WriteNfsFile"), ElementsAre("0 4", "4 4", "8 2"));

  const auto item = fslib::nfs::OpenNfs4FileItem4Read(Item("/c"));
  std::string buffer(10, '\0');
  EXPECT_EQ(item->Read(buffer.data(), 10), 10u);
  EXPECT_EQ(buffer, data);
  EXPECT_EQ(item->GetPosition(), 10u);
  EXPECT_THAT(m_nfs4.Calls("ReadNfsFile"), ElementsAre("0 4", "4 4", "8 2"));

  // A chunk the library answers short is followed on from where it ended,
  // so the bytes stay in their places.
  m_standin.Control("shortread\t1");
  std::string again(10, '\0');
  item->Seek(0);
  EXPECT_EQ(item->Read(again.data(), 10), 10u);
  EXPECT_EQ(again, data);
  EXPECT_THAT(m_nfs4.Calls("ReadNfsFile"), ElementsAre("0 4", "4 4", "8 2", "0 4", "3 4", "7 3"));

  // The library writes one byte less of the second chunk: the write fails
  // and the position stays.
  m_standin.Control("short\t2");
  stream->Seek(0);
  EXPECT_THAT(what_of([&] { stream->Write("ABCDEFGHIJ", 10); }),
              HasSubstr("The NFS 4.1 library wrote 3 of 4 bytes at offset 4.\n--tr:Write operation has failed. File "
                        "[Host: h, Mount: /m, Path: /c]. Size of data: [10]."));
  const auto writer = fslib::nfs::OpenNfs4FileItem4Write(Item("/c"));
  m_standin.Control("short\t1");
  fslib::file_write_request_t request;
  request.count = 3;
  request.data = "xyz";
  request.mode = fslib::WriteData;
  EXPECT_THAT(what_of([&] { writer->Write(request); }),
              HasSubstr("The NFS 4.1 library wrote 2 of 3 bytes at offset 0.\n--tr:Write operation has failed."));
  EXPECT_EQ(writer->GetPosition(), 0u);
}

TEST_F(Nfs4Streams, FailuresCarryTheirLines) {
  Put("f", "data");
  m_standin.Control("fail\tGetNfsFileSize\t1\t5\tI/O error");
  fslib::nfs::nfs4_file_rstream_t stream(Item("/f"));
  EXPECT_THAT(what_of([&] { stream.GetSize(); }),
              HasSubstr("I/O error\n--tr:Failed to get nfs41 file size. File id: "));
  m_standin.Control("fail\tGetNfsFileSize\t0\t5\tI/O error");
  EXPECT_THAT(what_of([&] { stream.GetSize(); }), testing::EndsWith("\nNFS GetSize has failed. File: [Host: h, Mount: /m, Path: /f]."));

  const auto writer = fslib::nfs::OpenNfs4FileWStream(Item("/f"));
  m_standin.Control("fail\tCloseNfsItem\t1\t5\tbusy");
  EXPECT_THAT(what_of([&] { writer->Close(nullptr); }),
              HasSubstr("Failed to close nfs41 file stream. File: [Host: h, Mount: /m, Path: /f]."));
  // The id stayed: the next close goes through.
  EXPECT_EQ(what_of([&] { writer->Close(nullptr); }), kNoException);
  EXPECT_THAT(what_of([&] { fslib::nfs::OpenNfs4FileItem4Read(Item("/none")); }),
              HasSubstr("--tr:Failed to open nfs 4 file [Host: h, Mount: /m, Path: /none]."));
}

}  // namespace
