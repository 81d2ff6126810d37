// SPDX-License-Identifier: GPL-3.0-or-later
// Download and upload streams of datastore files over the fake NFC host.
#include "vsphere/nfcfs/nfcfs_file_streams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/vsphere/nfc/stgconn/storage_loopback.h"
#include "vsphere/nfc/stgconn/nfc_cash.h"
#include "vsphere/nfc/stgconn/stg_reconnector.h"

namespace nfcfs_file_streams_test {

using fslib::nfcfs::nfcfs_file_rstream_factory_t;
using fslib::nfcfs::nfcfs_file_wstream_factory_t;
using stgconn_test::storage_loopback_t;

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(engine());
  return bytes;
}

class NfcfsFileStreamsTest : public testing::Test {
 protected:
  void Start(const std::vector<std::string>& switches = {}) {
    storage_loopback_t::options_t options;
    options.hostSwitches = switches;
    loop = std::make_unique<storage_loopback_t>(options);
  }
  std::string NfcPath(const std::string& name) const {
    return "nfc://conn:vc1,stg:" + loop->sim.datastoreId + "@" + name;
  }
  std::string LocalFile(const std::string& name) const { return loop->root.path() + "/[nfcds] " + name; }
  std::string FileBytes(const std::string& name) const {
    std::ifstream in(LocalFile(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void PutFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(LocalFile(name), std::ios::binary) << bytes;
  }
  bool ConnectionCached() const { return nfc::nfc_cash_t::instance().take_connection(loop->reference()) != nullptr; }
  std::string ReadAll(fslib::file_rstream_t& stream, std::size_t step) {
    std::string got, part(step, '\0');
    for (std::uint64_t n; (n = stream.Read(part.data(), step)) != 0;) got += part.substr(0, n);
    return got;
  }

  std::unique_ptr<storage_loopback_t> loop;
};

TEST_F(NfcfsFileStreamsTest, UploadedFileArrivesWholeAndReadsBackEqual) {
  Start();
  const std::string bytes = RandomBytes(1024 * 1024 + 3, 1);
  {
    auto stream = nfcfs_file_wstream_factory_t(NfcPath("f.bin"), bytes.size()).CreateStream();
    EXPECT_EQ(stream->GetPath(), "[nfcds] f.bin");
    EXPECT_EQ(stream->Write(bytes.data(), 1000), 1000u);
    EXPECT_EQ(stream->Write(bytes.data() + 1000, bytes.size() - 1000), bytes.size() - 1000);
    stream->Close(nullptr);
  }
  EXPECT_EQ(FileBytes("f.bin"), bytes);
  // A closed upload leaves its connection for the next one.
  EXPECT_TRUE(ConnectionCached());

  auto read = nfcfs_file_rstream_factory_t(NfcPath("f.bin")).Create();
  EXPECT_EQ(read->GetPath(), "[nfcds] f.bin");
  EXPECT_EQ(read->GetSize(), bytes.size());
  EXPECT_EQ(ReadAll(*read, 77777), bytes);
  read->Close();
  // Downloads never give their connection back.
  EXPECT_FALSE(ConnectionCached());
}

TEST_F(NfcfsFileStreamsTest, ZeroesAndEmptyFilesUpload) {
  Start();
  {
    auto stream = nfcfs_file_wstream_factory_t(NfcPath("z.bin"), 1048576 + 10).CreateStream();
    stream->Write("head", 4);
    EXPECT_EQ(stream->WriteZeroes(1048576), 1048576u);
    stream->Write("tail!!", 6);
    stream->Close(nullptr);
  }
  EXPECT_EQ(FileBytes("z.bin"), "head" + std::string(1048576, '\0') + "tail!!");

  auto reconnector = std::make_shared<nfc::stgconn::stg_reconnector_t>(loop->reference());
  fslib::nfcfs::store_buffer_as_nfc_file(std::make_shared<cnt::array_t<char>>(), reconnector, "empty.bin");
  EXPECT_EQ(loop->events("uploaded [nfcds] empty.bin 0 0 "), 1) << loop->host.output();

  auto read = nfcfs_file_rstream_factory_t(NfcPath("empty.bin")).Create();
  char byte;
  EXPECT_EQ(read->Read(&byte, 1), 0u);
  EXPECT_EQ(read->Read(&byte, 1), 0u);
  read->Close();
}

TEST_F(NfcfsFileStreamsTest, UploadOfTheWrongLengthFailsAndDropsTheConnection) {
  Start();
  {
    auto stream = nfcfs_file_wstream_factory_t(NfcPath("short.bin"), 100).CreateStream();
    stream->Write(std::string(60, 'a').data(), 60);
    EXPECT_EQ(testsupport::first_msg_of([&] { stream->Write(std::string(41, 'b').data(), 41); }),
              "Write past the announced size of the NFC upload. File: [[nfcds] short.bin]. File size: [100]. "
              "Written: [60]. Write size: [41].");
    EXPECT_EQ(testsupport::first_msg_of([&] { stream->Close(nullptr); }),
              "NFC upload stream is closed before the whole file was written. File: [[nfcds] short.bin]. File "
              "size: [100]. Written: [60].");
    // A second close has nothing left to do.
    EXPECT_EQ(testsupport::first_msg_of([&] { stream->Close(nullptr); }), testsupport::kNoException);
  }
  EXPECT_FALSE(ConnectionCached());
  EXPECT_EQ(loop->events("uploaded "), 0) << loop->host.output();
}

TEST_F(NfcfsFileStreamsTest, UnsupportedSeeksGiveTheirTexts) {
  Start();
  PutFile("s.bin", "abc");
  auto write = nfcfs_file_wstream_factory_t(NfcPath("w.bin"), 0).CreateStream();
  auto read = nfcfs_file_rstream_factory_t(NfcPath("s.bin")).Create();
  EXPECT_EQ(testsupport::first_msg_of([&] { write->Seek(0); }), "NFC upload stream does not support seek operation.");
  EXPECT_EQ(testsupport::first_msg_of([&] { read->SeekTo(0); }), "nfcfs_file_rstream_t::SeekTo is not implemented.");
  write->Close(nullptr);
}

TEST_F(NfcfsFileStreamsTest, CloseDrainsASmallTailQuietlyAndWarnsAtTheLimit) {
  Start();
  PutFile("small.bin", RandomBytes(3 * 1024 * 1024, 2));
  PutFile("large.bin", RandomBytes(8 * 1024 * 1024, 3));
  log_capture_t log;
  const std::string warning = "Tail of the NFC file was not fully downloaded.";
  {
    auto read = nfcfs_file_rstream_factory_t(NfcPath("small.bin")).Create();
    char head[100];
    ASSERT_EQ(read->Read(head, sizeof head), sizeof head);
    read->Close();
    EXPECT_EQ(log.text().find(warning), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Reached EOF NFC marker."), std::string::npos) << log.text();
  }
  {
    auto read = nfcfs_file_rstream_factory_t(NfcPath("large.bin")).Create();
    read->Close();
    EXPECT_NE(log.text().find(warning + " NFC connection should be terminated. File: [[nfcds] large.bin]."),
              std::string::npos)
        << log.text();
    char byte;
    EXPECT_EQ(read->Read(&byte, 1), 0u);
  }
}

TEST_F(NfcfsFileStreamsTest, CutDuringDownloadFailsTheReadAndCachesNothing) {
  Start({"--cut-after", "300000"});
  PutFile("cut.bin", RandomBytes(1024 * 1024, 4));
  log_capture_t log;
  {
    auto read = nfcfs_file_rstream_factory_t(NfcPath("cut.bin")).Create();
    std::string buffer(1024 * 1024, '\0');
    EXPECT_NE(testsupport::what_of([&] { read->Read(buffer.data(), buffer.size()); }), testsupport::kNoException);
    // A later read must not look like the end of a whole file.
    EXPECT_EQ(testsupport::first_msg_of([&] { read->Read(buffer.data(), buffer.size()); }),
              "NFC download stream failed before. File: [[nfcds] cut.bin].");
  }
  EXPECT_NE(log.text().find("An error occured while reading data from the file [[nfcds] cut.bin].Storage connection "
                            "will not be returned to the connection pool."),
            std::string::npos)
      << log.text();
  EXPECT_FALSE(ConnectionCached());
}

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST_F(NfcfsFileStreamsTest, CreationMovesToANewConnectionAfterACurableFailure) {
  Start({"--cut-get", "1"});
  PutFile("retry.bin", "payload");
  log_capture_t log;
  auto read = nfcfs_file_rstream_factory_t(NfcPath("retry.bin")).Create();
  EXPECT_EQ(ReadAll(*read, 3), "payload");
  const std::string text = log.text();
  EXPECT_EQ(CountOf(text, "Failed to start file downloading from host [127.0.0.1]. File path: [[nfcds] retry.bin]."), 1)
      << text;
  EXPECT_EQ(CountOf(text, "File [[nfcds] retry.bin] will be downloaded from the storage through [127.0.0.1] host."), 1)
      << text;
  EXPECT_EQ(loop->events("get [nfcds] retry.bin"), 2);
}

TEST_F(NfcfsFileStreamsTest, StoredBufferIsUploadedAgainWhenTheConfirmationIsCut) {
  Start({"--cut-put-done", "1"});
  const std::string bytes = RandomBytes(1024 * 1024, 5);
  auto reconnector = std::make_shared<nfc::stgconn::stg_reconnector_t>(loop->reference());
  fslib::nfcfs::store_buffer_as_nfc_file(std::make_shared<cnt::array_t<char>>(bytes.begin(), bytes.end()), reconnector,
                                         "stored.bin");
  EXPECT_EQ(loop->events("upload cut 1"), 1) << loop->host.output();
  EXPECT_EQ(loop->events("uploaded [nfcds] stored.bin "), 2) << loop->host.output();
  EXPECT_EQ(FileBytes("stored.bin"), bytes);
}

TEST_F(NfcfsFileStreamsTest, RewritingStreamUploadsAgainWhenTheConfirmationIsCut) {
  Start({"--cut-put-done", "1"});
  const std::string bytes = RandomBytes(1024 * 1024, 6);
  auto previousSleep = fslib::rewriting_file_wstream_t::SetSleepCall([](std::int32_t) {});
  {
    fslib::rewriting_file_wstream_t stream(
        bytes.size(), std::make_shared<nfcfs_file_wstream_factory_t>(NfcPath("rewritten.bin"), bytes.size()),
        std::make_shared<fslib::limited_retry_policy_t>(3, 1));
    stream.Write(bytes.data(), bytes.size());
    stream.Close(nullptr);
  }
  fslib::rewriting_file_wstream_t::SetSleepCall(previousSleep);
  EXPECT_EQ(loop->events("upload cut 1"), 1) << loop->host.output();
  EXPECT_EQ(loop->events("uploaded [nfcds] rewritten.bin "), 2) << loop->host.output();
  EXPECT_TRUE(testsupport::same_bytes(FileBytes("rewritten.bin"), bytes));
}

}  // namespace nfcfs_file_streams_test
