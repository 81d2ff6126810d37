// SPDX-License-Identifier: GPL-3.0-or-later
// The file-system back-end of "nfc://" paths over the fake NFC host and the
// simulator sharing one datastore folder.
#include "vsphere/nfcfs/nfcfs_operations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "fs/path_factory.h"
#include "fs/rewriting_file_wstream.h"
#include "logging/options/options.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/vsphere/nfcfs/nfcfs_datastore_loopback.h"
#include "vsphere/nfcfs/nfc_bmedia.h"
#include "vsphere/nfcfs/nfcfs_file_streams.h"
#include "vsphere/vim/vi_connections_pool.h"

namespace nfcfs_operations_test {

using fslib::nfcfs::nfcfs_operations_t;
using nfcfs_test::datastore_loopback_t;
using nfcfs_test::random_bytes;

// Sets agent options for the test's lifetime.
class option_values_t {
 public:
  option_values_t(std::initializer_list<std::pair<std::string, std::string>> values) {
    for (const auto& [name, value] : values) CAgentOptions::Instance().SetOptionByName(name, value);
  }
  ~option_values_t() {
    CAgentOptions::Instance().SetOptionByName("NfcMaxSizeForRewritingRetry", "33554432");
    CAgentOptions::Instance().SetOptionByName("NfcRewritingRetryCount", "10");
    CAgentOptions::Instance().SetOptionByName("NfcRewritingRetryTimeoutMs", "5000");
  }
};

std::string ReadAll(fslib::file_rstream_t& stream) {
  std::string got, part(1 << 20, '\0');
  for (std::uint64_t n; (n = stream.Read(part.data(), part.size())) != 0;) got.append(part.data(), n);
  return got;
}

void WriteInSteps(fslib::file_wstream_t& stream, const std::string& bytes, std::size_t step) {
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    const std::size_t n = std::min(step, bytes.size() - at);
    ASSERT_EQ(stream.Write(bytes.data() + at, n), n);
  }
}

TEST(NfcfsRoutingTest, InstalledBackendServesNfcPathsAndNamesAMissingConnection) {
  // The pool lives as long as the process; ctest runs each test alone.
  if (kolvavi::get_vi_connections_pool()->FindConnectionSpec("vc1")) GTEST_SKIP() << "vc1 allocated by another test";
  const auto previous = fslib::SetFsBackendMaker(fslib::fs_backend_t::nfc, nullptr);
  EXPECT_NE(
      testsupport::first_msg_of([] { fslib::GetFsOperations("nfc://conn:vc1,stg:datastore-101@dir/f.bin", nullptr); }),
      testsupport::kNoException);
  fslib::nfcfs::InstallNfcFsBackend();
  const auto operations = fslib::GetFsOperations("nfc://conn:vc1,stg:datastore-101@dir/f.bin", nullptr);
  ASSERT_NE(dynamic_cast<nfcfs_operations_t*>(operations.get()), nullptr);
  const std::string text =
      testsupport::what_of([&] { operations->IsFileExist("nfc://conn:vc1,stg:datastore-101@dir/f.bin"); });
  EXPECT_NE(text.find("SOAP connection is not available. Connection ID: [vc1]."), std::string::npos) << text;
  EXPECT_NE(text.find("Unable to check whether file [nfc://conn:vc1,stg:datastore-101@dir/f.bin] exists."),
            std::string::npos)
      << text;
  fslib::SetFsBackendMaker(fslib::fs_backend_t::nfc, previous);
}

TEST(NfcfsRoutingTest, UnsupportedOperationsFailWithTheirTextsWithoutContactingAnything) {
  nfcfs_operations_t operations;
  const std::string path = "nfc://conn:none,stg:datastore-101@f.bin";
  std::string target = "untouched";
  const struct {
    const char* name;
    std::function<void()> call;
    std::string text;
  } cases[] = {
      {"OpenFile4Write", [&] { operations.OpenFile4Write(path, 10); },
       "NFC does not allow random write access. Cannot open file '" + path + "' for incremental update."},
      {"CreateDir", [&] { operations.CreateDir(path); }, "NFCFS doesn't support 'CreateDir'."},
      {"RenameFile", [&] { operations.RenameFile(path, path + "2"); }, "NFCFS doesn't support 'RenameFile'."},
      {"CreateSymLink", [&] { operations.CreateSymLink(path, "x"); }, "NFCFS doesn't support 'CreateSymLink'."},
  };
  for (const auto& c : cases) EXPECT_EQ(testsupport::first_msg_of(c.call), c.text) << c.name;
  for (const auto& call : std::vector<std::function<void()>>{[&] { operations.RemoveDirRecursive(path); },
                                                             [&] { operations.GetDelimiter(); },
                                                             [&] { operations.EnumerateDirectoryContent(path); }}) {
    EXPECT_NE(testsupport::first_msg_of<exc::CNotImplExc>(call), testsupport::kNoException);
  }
  EXPECT_FALSE(operations.IsRenameSupported());
  EXPECT_TRUE(operations.IsAvailable());
  EXPECT_FALSE(operations.TryGetSymLinkInfo(path, target));
  EXPECT_EQ(target, "untouched");
  EXPECT_TRUE(operations.SetFileMetadata(util::file_info_t(), path).IsComplete());
  EXPECT_NE(dynamic_cast<fslib::nfcfs::bmedia::nfc_bmedia_t*>(operations.GetBackupMedia().get()), nullptr);
}

class NfcfsOperationsTest : public testing::Test {
 protected:
  datastore_loopback_t ds;
  nfcfs_operations_t operations;
};

// 48 MiB each way: some seconds.
class NfcfsOperationsSlowTest : public NfcfsOperationsTest {};

TEST_F(NfcfsOperationsSlowTest, FilesWrittenThroughCreateNewFileArriveWholeAndReadBackEqual) {
  const struct {
    const char* name;
    std::size_t size;
    bool rewriting;
  } cases[] = {{"big.bin", 48u * 1024 * 1024, false}, {"small.bin", 1024 * 1024, true}};
  for (const auto& c : cases) {
    const std::string bytes = random_bytes(c.size, static_cast<unsigned>(c.size));
    {
      auto stream = operations.CreateNewFile(ds.nfc_path(c.name), bytes.size(), false);
      EXPECT_EQ(dynamic_cast<fslib::rewriting_file_wstream_t*>(stream.get()) != nullptr, c.rewriting) << c.name;
      WriteInSteps(*stream, bytes, 1000003);
      stream->Close(nullptr);
    }
    EXPECT_TRUE(testsupport::same_bytes(ds.bytes_of(c.name), bytes)) << c.name;
    auto read = operations.OpenFile4Read(ds.nfc_path(c.name));
    EXPECT_EQ(read->GetSize(), bytes.size());
    EXPECT_TRUE(testsupport::same_bytes(ReadAll(*read), bytes)) << c.name;
    read->Close();
  }
}

TEST_F(NfcfsOperationsTest, RewritingLimitIsInclusive) {
  option_values_t options{{"NfcMaxSizeForRewritingRetry", "1000"}};
  for (const auto& [size, rewriting] : {std::pair{1000u, true}, std::pair{1001u, false}, std::pair{0u, true}}) {
    auto stream = operations.CreateNewFile(ds.nfc_path("limit.bin"), size, true);
    EXPECT_EQ(dynamic_cast<fslib::rewriting_file_wstream_t*>(stream.get()) != nullptr, rewriting) << size;
    stream->WriteZeroes(size);
    stream->Close(nullptr);
    EXPECT_EQ(std::filesystem::file_size(ds.file("limit.bin")), size);
  }
}

TEST_F(NfcfsOperationsTest, CreateNewFileRefusesAnExistingFileUnlessOverwriting) {
  ds.put("there.bin", "old");
  EXPECT_NE(testsupport::what_of<exc::CAlreadyExistsExc>(
                [&] { operations.CreateNewFile(ds.nfc_path("there.bin"), 3, false); }),
            testsupport::kNoException);
  EXPECT_EQ(ds.events("uploaded "), 0);
  auto stream = operations.CreateNewFile(ds.nfc_path("there.bin"), 3, true);
  stream->Write("new", 3);
  stream->Close(nullptr);
  EXPECT_EQ(ds.bytes_of("there.bin"), "new");
}

TEST_F(NfcfsOperationsTest, FileQuestionsGoThroughTheWebService) {
  ds.put("q.bin", std::string(12345, 'q'));
  std::filesystem::create_directories(ds.file("sub"));
  ds.put("sub/r.bin", "r");
  const auto before = ds.loop->sim.call_count();

  EXPECT_TRUE(operations.IsFileExist(ds.nfc_path("q.bin")));
  EXPECT_TRUE(operations.IsDirExist(ds.nfc_path("q.bin")));
  EXPECT_FALSE(operations.IsFileExist(ds.nfc_path("nothing.bin")));

  const struct {
    const char* name;
    bool hasSize;
    std::uint64_t size;
  } cases[] = {{"q.bin", true, 12345}, {"nothing.bin", false, 0}};
  for (const auto& c : cases) {
    const auto info = operations.GetFileMetadata(ds.nfc_path(c.name));
    EXPECT_EQ(info.type.value, util::file_type_t::unknown) << c.name;
    EXPECT_EQ(static_cast<int>(info.type.value), 3) << c.name;
    EXPECT_EQ(info.size.present, c.hasSize) << c.name;
    if (c.hasSize) {
      EXPECT_EQ(info.size.value, c.size) << c.name;
    }
    EXPECT_TRUE(info.meta.owner.present && info.meta.owner.value == 0) << c.name;
    EXPECT_TRUE(info.meta.group.present && info.meta.group.value == 0) << c.name;
    EXPECT_TRUE(info.meta.mode.present && info.meta.mode.value == 666) << c.name;
    EXPECT_FALSE(info.name.present) << c.name;
  }

  operations.DeleteFile(ds.nfc_path("q.bin"));
  EXPECT_FALSE(std::filesystem::exists(ds.file("q.bin")));
  operations.RemoveDir(ds.nfc_path("sub/r.bin"), false);
  EXPECT_FALSE(std::filesystem::exists(ds.file("sub/r.bin")));
  EXPECT_NE(testsupport::what_of([&] {
              operations.DeleteFile(ds.nfc_path("q.bin"));
            }).find("NfcDelete() function call failed. Object path: [" + ds.nfc_path("q.bin") + "]."),
            std::string::npos);
  // None of it went over NFC.
  EXPECT_EQ(ds.events("op "), 0) << ds.loop->host.output();
  EXPECT_EQ(ds.events("get "), 0) << ds.loop->host.output();
  EXPECT_GT(ds.loop->sim.call_count(), before);
}

TEST_F(NfcfsOperationsTest, DiskReadStreamReadsADiskFromAnyPosition) {
  const std::string disk = random_bytes(64 * 1024, 9);
  ds.put("d.vmdk", disk);
  auto stream = operations.OpenDisk4Read(ds.nfc_path("d.vmdk"));
  EXPECT_EQ(stream->GetSize(), disk.size());
  std::string part(1000, '\0');
  ASSERT_EQ(stream->Read(part.data(), 700), 700u);
  ASSERT_EQ(stream->Read(part.data() + 700, 300), 300u);
  EXPECT_TRUE(testsupport::same_bytes(part, disk.substr(0, 1000)));
}

class NfcfsOperationsCutTest : public testing::Test {
 protected:
  datastore_loopback_t ds{{"--cut-put-done", "1"}};
  nfcfs_operations_t operations;
};

TEST_F(NfcfsOperationsCutTest, CutBeforeTheConfirmationMakesTheRewritingStreamSendTheFileAgain) {
  option_values_t options{{"NfcRewritingRetryTimeoutMs", "0"}};
  const std::string bytes = random_bytes(1024 * 1024, 11);
  auto stream = operations.CreateNewFile(ds.nfc_path("again.bin"), bytes.size(), false);
  WriteInSteps(*stream, bytes, 65536);
  stream->Close(nullptr);
  EXPECT_EQ(ds.events("upload cut 1"), 1) << ds.loop->host.output();
  EXPECT_EQ(ds.events("uploaded [nfcds] again.bin "), 2) << ds.loop->host.output();
  EXPECT_TRUE(testsupport::same_bytes(ds.bytes_of("again.bin"), bytes));
}

TEST_F(NfcfsOperationsCutTest, WithoutRetriesTheCutReachesTheCaller) {
  option_values_t options{{"NfcRewritingRetryCount", "0"}, {"NfcRewritingRetryTimeoutMs", "0"}};
  auto stream = operations.CreateNewFile(ds.nfc_path("once.bin"), 4096, false);
  stream->WriteZeroes(4096);
  EXPECT_NE(testsupport::what_of([&] { stream->Close(nullptr); }), testsupport::kNoException);
  EXPECT_EQ(ds.events("uploaded [nfcds] once.bin "), 1) << ds.loop->host.output();
}

}  // namespace nfcfs_operations_test
