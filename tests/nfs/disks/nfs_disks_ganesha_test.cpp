// SPDX-License-Identifier: GPL-3.0-or-later
// The multi-threaded reader and the NFS datastore disks against a real NFS
// server on 127.0.0.1 (tests/fixtures/nfs/ganesha_fixture.py): a plain
// export and one whose preferred transfer sizes are 1 MiB, so that chunks
// and caches are small. The server takes port 111 and needs root; elsewhere
// these tests skip.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/synch/event.h"
#include "io/disk/async_io_task.h"
#include "nfs/disks/nfs_disks.h"
#include "nfs/disks/nfs_file_multithreaded.h"
#include "nfs/nfs_path.h"
#include "tests/nfs/nfs_test_support.h"
#include "tests/support/exception_text.h"
#include "tests/support/ganesha_server.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_bounds.h"

namespace disksganeshatest {

using testing::HasSubstr;

// The tests run the NFS reader and disks from opening to the last byte and check the results
// against the export's directory on the local disk. A test first calls Options, which sets the
// option values and then creates the library context, and only then opens anything. The options
// decide which disk class an open call returns, and the tests confirm that choice with
// dynamic_cast. Transfers are compared byte for byte with generated content.
constexpr std::uint64_t kMiB = 1024 * 1024;

using nfstest::Content;
using nfstest::ReadFile;
using nfstest::WriteFile;

// The task tells an asynchronous request's outcome to the waiting test. It counts outcomes instead
// of keeping a flag, so a request answered twice can be told from one answered once.
class counting_task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override {
    // The count goes up before the event is set, so a waiter that wakes sees it.
    ++m_completed;
    m_done.set();
  }
  void OnFailed(const std::exception&) override {
    ++m_failed;
    m_done.set();
  }
  // False means that neither outcome arrived within the bound.
  bool Wait() { return m_done.wait(testsupport::bound_ms(30)); }
  int Completed() const { return m_completed; }
  int Failed() const { return m_failed; }

 private:
  synch::posix_event_t m_done{false};
  std::atomic<int> m_completed{0};
  std::atomic<int> m_failed{0};
};

class NfsGaneshaDisks : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::ganesha_server_t::CanRun()) GTEST_SKIP() << testsupport::ganesha_server_t::kNeedsRoot;
    m_server = std::make_unique<testsupport::ganesha_server_t>(
        m_dir.path(), std::vector<std::string>{"plain", "small,PrefRead=1048576,PrefWrite=1048576"});
    m_plain = m_server->Export(0);
    m_small = m_server->Export(1);
  }
  // The context was created under the options, so it is released before them.
  void TearDown() override {
    m_context.reset();
    m_options.reset();
  }

  void Options(nfstest::options_scope_t::values_t values) {
    // Both old scopes are dropped before new ones are made. Assigning over them would build the
    // new options while the old were still in force, and the old scope's destructor would run
    // last.
    m_context.reset();
    m_options.reset();
    m_options = std::make_unique<nfstest::options_scope_t>(values);
    m_context = std::make_unique<nfstest::lib_ctx_scope_t>();
  }

  static nfs::CNfsViPath Location(const std::string& mount, const std::string& path) {
    return nfs::CNfsViPath("127.0.0.1", mount, path, nfs::kNfsPrefixXml);
  }

  testsupport::temp_dir_t m_dir;
  std::string m_plain;
  std::string m_small;
  std::unique_ptr<testsupport::ganesha_server_t> m_server;
  std::unique_ptr<nfstest::options_scope_t> m_options;
  std::unique_ptr<nfstest::lib_ctx_scope_t> m_context;
};

TEST_F(NfsGaneshaDisks, TheReaderAndItsCacheOfEightChunksReadTheFile) {
  Options({{L"NFSClientsThreadsNum", 2}, {L"NfsReadCacheSizeMb2", 8}});
  const auto content = Content(64 * kMiB, 3);
  WriteFile(m_small + "/disk-flat.vmdk", content);
  auto file = nfs::MakeNfsFileMultithreaded(Location(m_small, "disk-flat.vmdk"), true);
  ASSERT_NE(file->GetCache(), nullptr);
  EXPECT_EQ(file->GetCache()->GetChunkSize(), kMiB);
  // The chunk size follows the export's preferred 1 MiB, so a cache of 8 MB holds eight chunks.
  EXPECT_EQ(file->GetCache()->GetChunkCount(), 8u);

  std::vector<std::uint8_t> read(content.size());
  for (std::uint64_t at = 0; at < read.size();) {
    // A request of 1000000 bytes is slightly smaller than a chunk, so the reads drift against the
    // chunk boundaries and often cross one; the second covers 1000000 to 2000000 and crosses at
    // 1048576. The last is cut to the 108864 bytes left.
    const std::uint64_t n = std::min<std::uint64_t>(1000000, read.size() - at);
    file->Read(at, n, read.data() + at);
    at += n;
  }
  EXPECT_TRUE(read == content);

  // A jump back outside the window starts it at the chunk read.
  std::vector<std::uint8_t> piece(3 * kMiB);
  file->Read(10 * kMiB + 5, piece.size(), piece.data());
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), content.begin() + 10 * kMiB + 5));
  // The read runs from 5 bytes into chunk 10 to 5 bytes into chunk 13, so the window has moved on
  // to 13, the last chunk touched.
  EXPECT_EQ(file->GetCache()->GetWindowStart(), 13u);
  // The range starts 100 bytes before the end and asks for 200. It is refused as a whole, not
  // shortened to what exists.
  EXPECT_THAT(testsupport::what_of([&] { file->Read(content.size() - 100, 200, piece.data()); }),
              HasSubstr("Cannot read beyond the end of NFS file."));

  // Requests with a target bypass the cache: five pieces, one answer.
  auto task = std::make_shared<counting_task_t>();
  file->ReadAsync(7 * kMiB, 5 * kMiB, read.data(), task);
  ASSERT_TRUE(task->Wait());
  EXPECT_TRUE(std::equal(read.begin(), read.begin() + 5 * kMiB, content.begin() + 7 * kMiB));
  // The reader is destroyed before the counts are checked, so an answer given while it shuts down
  // is counted too.
  file.reset();
  EXPECT_EQ(task->Completed(), 1);
  EXPECT_EQ(task->Failed(), 0);
}

TEST_F(NfsGaneshaDisks, AnImageWrittenThroughOneDiskReadsBackThroughTheOther) {
  // Writing through the NFS files, reading through the multi-threaded reader.
  Options({{L"NfsAsyncSessionEnabled", 0}, {L"NFSClientsThreadsNum", 2}});
  // The file gets its full size in zeros first, so the disk writes into an existing extent and
  // unwritten parts would show as zeros.
  WriteFile(m_plain + "/disk-flat.vmdk", std::vector<std::uint8_t>(24 * kMiB));
  const auto image = Content(24 * kMiB, 9);
  {
    auto writer = nfs::OpenNfsDisk4Write(Location(m_plain, "disk-flat.vmdk"));
    ASSERT_NE(dynamic_cast<nfs::CNfsDisk*>(writer.get()), nullptr);
    for (std::uint64_t at = 0; at < image.size(); at += kMiB) writer->Write(at, kMiB, image.data() + at);
    // The cast to a reference throws if the disk cannot be flushed, so the test cannot pass by
    // skipping the flush. The flush and the end of this scope both come before the file is
    // compared.
    dynamic_cast<io::disk::flushable_disk_t&>(*writer).Flush();
  }
  EXPECT_TRUE(ReadFile(m_plain + "/disk-flat.vmdk") == image);
  auto reader = nfs::OpenNfsDisk4Read(Location(m_plain, "disk-flat.vmdk"));
  ASSERT_NE(dynamic_cast<nfs::CNfsViDiskFast*>(reader.get()), nullptr);
  EXPECT_EQ(reader->GetDiskSize(), image.size());
  std::vector<std::uint8_t> back(image.size());
  // The size divides evenly, 24 MiB in eight reads of 3 MiB, so no shorter last read is needed.
  for (std::uint64_t at = 0; at < back.size(); at += 3 * kMiB) reader->Read(at, 3 * kMiB, back.data() + at);
  EXPECT_TRUE(back == image);
}

TEST_F(NfsGaneshaDisks, TheProbeFindsVersion3AndACowdDiskOpensOnlyForWriting) {
  auto cowd = Content(64 * 1024, 5);
  // Only the first four bytes are replaced, without the literal's terminating zero; that marker is
  // what makes the disks treat the file as a COWD disk.
  std::copy_n("COWD", 4, cowd.begin());
  WriteFile(m_plain + "/cowd.vmdk", cowd);
  struct row_t {
    std::uint32_t asyncSession;
    const char* refusal;
  };
  // Each row switches the asynchronous session and write options together, and the refusal text
  // shows which reader class was tried.
  for (const row_t row : {row_t{1, "Disk is not supported in CNfsDiskReader"},
                          row_t{0, "Disk is not supported in CNfsViDisk"}}) {
    SCOPED_TRACE(row.refusal);
    // NfsProtocolVersion is 0: the share is probed, and answers version 3.
    Options({{L"NfsAsyncSessionEnabled", row.asyncSession}, {L"NfsAsyncWriteEnabled", row.asyncSession}});
    EXPECT_THAT(testsupport::what_of([&] { nfs::OpenNfsDisk4Read(Location(m_plain, "cowd.vmdk")); }),
                HasSubstr(row.refusal));
    auto writer = nfs::OpenNfsDisk4Write(Location(m_plain, "cowd.vmdk"));
    // With both options on the writer is a CNfsDisk, with both off a CNfsViDiskFast. The test
    // above turns off only the session option and still gets a CNfsDisk for writing.
    EXPECT_EQ(dynamic_cast<nfs::CNfsDisk*>(writer.get()) != nullptr, row.asyncSession == 1);
    EXPECT_EQ(dynamic_cast<nfs::CNfsViDiskFast*>(writer.get()) != nullptr, row.asyncSession == 0);
    std::vector<std::uint8_t> head(4);
    writer->Read(0, head.size(), head.data());
    EXPECT_EQ(std::string(head.begin(), head.end()), "COWD");
  }
  // The 1 is the probe's code for version 3, not the version number itself.
  EXPECT_EQ(nfs::GetNfsProtocolVersion("127.0.0.1", m_plain), 1u);
}

}  // namespace disksganeshatest
