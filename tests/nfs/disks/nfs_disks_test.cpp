// SPDX-License-Identifier: GPL-3.0-or-later
// The NFS datastore disks against the scripted peer and the NFS 4.1
// library's stand-in: the protocol choice, the server kind, which class
// serves reading and writing, the refused slots, reads spread over the
// files, the "nfs://" row of the disk-path dispatcher and short transfers of
// the 4.1 disk.
#include "nfs/disks/nfs_disks.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/synch/event.h"
#include "disks/disk_path_dispatcher.h"
#include "io/disk/async_io_task.h"
#include "nfs/v41/nfs41_binding.h"
#include "nfs/disks/nfs_disk_file.h"
#include "nfs/v3/nfs_file.h"
#include "nfs/fs/nfs_operations.h"
#include "nfs/nfs_path.h"
#include "tests/logging/log_capture.h"
#include "tests/nfs/nfs41_standin.h"
#include "tests/nfs/nfs_test_support.h"
#include "tests/support/exception_text.h"
#include "tests/support/time_bounds.h"

namespace nfsdiskstest {

using testing::HasSubstr;
using testsupport::kNoException;
using testsupport::what_of;

// Each byte depends on its absolute file offset, so data from the wrong place shows up even when
// the length is right. The period of 251 does not divide the usual block sizes: a block at 65536
// starts with 25, not with 0 like the first one.
std::vector<std::uint8_t> Pattern(std::uint64_t offset, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((offset + i) % 251);
  return bytes;
}

// A line counts once however often the text occurs in it, so the result is a number of calls, not
// of matches.
std::size_t CountOf(const std::vector<std::string>& calls, const std::string& text) {
  std::size_t count = 0;
  for (const auto& line : calls)
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

// Outcome() is compared with an empty string for a read that succeeded; after a failure it holds
// the error text.
struct done_task_t : nfstest::outcome_task_t {
  done_task_t() : outcome_task_t(20) {}
};

// The peer is told this size on every start. At 1048576 bytes, a read at kFileSize - 10 begins at
// 1048566, the offset the short-read text must name.
constexpr std::uint64_t kFileSize = 1 << 20;

class NfsDisks : public testing::Test {
 protected:
  // Retries would otherwise sleep for real between attempts. The hook is set through a free
  // function and outlives the fixture, so the old one is kept and put back in the destructor.
  NfsDisks() { m_previousSleep = nfs::SetNfsFileRetrySleep([](std::uint32_t) {}); }
  ~NfsDisks() override { nfs::SetNfsFileRetrySleep(m_previousSleep); }

  // May be called several times in one test, once per row. The old objects go in the reverse order
  // of their creation (peer, context, options) before new ones are built. Disks opened against the
  // previous peer should be gone by then, which the rows ensure by keeping them local to the loop
  // body.
  void Start(nfstest::options_scope_t::values_t options, std::vector<std::string> more = {}) {
    // The old peer gives the port mapper's port back when it goes.
    m_peer.reset();
    m_context.reset();
    m_options.reset();
    // Added to whatever the caller passes, so a test lists only the settings it is about.
    options.push_back({L"NfsAsyncRpcRecvThreadsNum", 2});
    m_options = std::make_unique<nfstest::options_scope_t>(nfstest::unprivileged(std::move(options)));
    m_context = std::make_unique<nfstest::lib_ctx_scope_t>();
    more.insert(more.end(), {"--file-size", std::to_string(kFileSize)});
    m_peer = std::make_unique<nfstest::nfs_peer_t>(more);
  }
  static nfs::CNfsViPath Location() { return nfs::CNfsViPath("127.0.0.1", "/export", "disk-flat.vmdk", nfs::kNfsPrefixXml); }

  nfs::nfs_file_sleep_t m_previousSleep;
  // These three are declared in the order Start builds them. Members are destroyed in reverse, so
  // the end of a test takes them down in the same order as the resets in Start.
  std::unique_ptr<nfstest::options_scope_t> m_options;
  std::unique_ptr<nfstest::lib_ctx_scope_t> m_context;
  std::unique_ptr<nfstest::nfs_peer_t> m_peer;
};

TEST_F(NfsDisks, TheProtocolSettingChoosesOrRefusesBeforeConnecting) {
  struct row_t {
    std::uint32_t version;
    const char* failure;
  };
  // Two different version numbers must give the same text for reading and for writing. The value 2
  // is absent because it selects the 4.1 library, which the second fixture covers.
  for (const row_t row : {row_t{3, "Failed to find NFS host 127.0.0.1"}, row_t{7, "Failed to find NFS host 127.0.0.1"}}) {
    SCOPED_TRACE(row.version);
    Start({{L"NfsProtocolVersion", row.version}});
    EXPECT_THAT(what_of([&] { nfs::OpenNfsDisk4Read(Location()); }), HasSubstr(row.failure));
    EXPECT_THAT(what_of([&] { nfs::OpenNfsDisk4Write(Location()); }), HasSubstr(row.failure));
    // An empty call list shows that the refusal comes from the setting alone: the host is there
    // and listening, yet nothing was sent to it.
    EXPECT_TRUE(m_peer->Calls().empty());
  }
  // Here the protocol is left at its default, so the opening gets as far as the connection count
  // and fails with a text of its own.
  Start({{L"NFSClientsThreadsNum", 0}});
  EXPECT_THAT(what_of([&] { nfs::OpenNfsDisk4Read(Location()); }),
              HasSubstr("The number of NFS connections must be at least 1."));
}

TEST_F(NfsDisks, APortMapperListingProgram400111MakesTheKindTintry) {
  struct row_t {
    std::vector<std::string> more;
    bool tintry;
    const char* logged;
  };
  const std::vector<row_t> rows = {
      {{"--map", "400111:1:6:2049"}, true, "NFS server type: [Tintry], preread max size: [1048576], preread queue depth: [0]"},
      {{}, false, "NFS server type: [Unknown], preread max size: [2097152], preread queue depth: [2]"},
      // A server preferring 64 MiB reads would ask for 2,048 blocks of 2 MiB: 256 MiB at the most.
      {{"--rtpref", "67108864"}, false,
       "NFS server type: [Unknown], preread max size: [2097152], preread queue depth: [128]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tintry);
    Start({}, row.more);
    // The capture has to exist before the disk is opened, because the server kind and the pre-read
    // values are logged during the opening.
    log_capture_t log;
    auto disk = nfs::OpenNfsDisk4Read(Location());
    // The raw pointer only gives access to the class's own methods; the disk pointer above keeps
    // the object alive.
    auto* nfsDisk = dynamic_cast<nfs::CNfsDisk*>(disk.get());
    ASSERT_NE(nfsDisk, nullptr);
    EXPECT_EQ(nfsDisk->IsTintry(), row.tintry);
    EXPECT_THAT(log.text(), HasSubstr(row.logged));
    // The requested size does not matter.
    EXPECT_EQ(nfsDisk->GetAsyncReadSize(0), row.tintry ? 1048576u : 2097152u);
    EXPECT_EQ(nfsDisk->GetAsyncReadSize(12345), nfsDisk->GetPreReadBufSize());
    EXPECT_EQ(disk->GetDiskSize(), kFileSize);
    // The read starts one byte past a 4 KiB boundary and is longer than 64 KiB, so neither its
    // start nor its end is aligned. Its first byte must be 4097 % 251 = 81.
    std::vector<std::uint8_t> data(100000);
    disk->Read(4097, data.size(), data.data());
    EXPECT_EQ(data, Pattern(4097, data.size()));
    // Only 10 of the 20 bytes lie before the end of the file. The synchronous read throws instead
    // of returning the part it got, and the text gives both counts and the offset.
    EXPECT_THAT(what_of([&] { disk->Read(kFileSize - 10, 20, data.data()); }),
                HasSubstr("Short NFS read of disk Host: 127.0.0.1, Mount: /export, Path: disk-flat.vmdk: 10 of 20 "
                          "bytes at offset 1048566"));
    // The same asynchronously: the file clips the read, the task hears of it.
    auto task = std::make_shared<done_task_t>();
    nfsDisk->ReadAsync(kFileSize - 10, 20, data.data(), task);
    EXPECT_THAT(task->Outcome(), HasSubstr("Short NFS read of disk"));
    auto whole = std::make_shared<done_task_t>();
    // The boundary case: 1048556 + 20 is exactly the file size, so this read is whole and must
    // succeed.
    nfsDisk->ReadAsync(kFileSize - 20, 20, data.data(), whole);
    EXPECT_EQ(whole->Outcome(), "");
  }
}

TEST_F(NfsDisks, TheAsyncSettingsChooseTheClassForReadingAndForWriting) {
  struct row_t {
    std::uint32_t asyncRead, asyncWrite;
    bool readerIsFast, writerIsFast;
  };
  // The two settings are crossed, so each row has one fast and one plain disk. A setting that
  // leaked into the other direction would give two disks of the same class and fail the row. A
  // value of 0 selects CNfsViDiskFast and 1 selects CNfsDisk.
  for (const row_t row : {row_t{0, 1, true, false}, row_t{1, 0, false, true}}) {
    SCOPED_TRACE(row.asyncRead);
    Start({{L"NfsAsyncSessionEnabled", row.asyncRead}, {L"NfsAsyncWriteEnabled", row.asyncWrite}});
    auto reader = nfs::OpenNfsDisk4Read(Location());
    auto writer = nfs::OpenNfsDisk4Write(Location());
    EXPECT_EQ(dynamic_cast<nfs::CNfsViDiskFast*>(reader.get()) != nullptr, row.readerIsFast);
    // The second cast rules out a class that would satisfy both, so the choice is between two
    // distinct types.
    EXPECT_EQ(dynamic_cast<nfs::CNfsDisk*>(reader.get()) != nullptr, !row.readerIsFast);
    EXPECT_EQ(dynamic_cast<nfs::CNfsViDiskFast*>(writer.get()) != nullptr, row.writerIsFast);
    EXPECT_EQ(dynamic_cast<nfs::CNfsDisk*>(writer.get()) != nullptr, !row.writerIsFast);
    for (const auto& disk : {reader, writer}) {
      std::vector<std::uint8_t> data(70000);
      disk->Read(333, data.size(), data.data());
      EXPECT_EQ(data, Pattern(333, data.size()));
      EXPECT_EQ(disk->GetDiskSize(), kFileSize);
      // Both classes offer the asynchronous interface, so the same checks run on each of them.
      // Data and task stay in scope until Outcome() has returned, as the buffer is filled in the
      // meantime.
      auto* async = dynamic_cast<io::disk::IAsyncIoDisk*>(disk.get());
      ASSERT_NE(async, nullptr);
      auto task = std::make_shared<done_task_t>();
      std::vector<std::uint8_t> more(50000);
      async->ReadAsync(9999, more.size(), more.data(), task);
      EXPECT_EQ(task->Outcome(), "");
      EXPECT_EQ(more, Pattern(9999, more.size()));
    }
    writer->Write(1000, 5000, Pattern(0, 5000).data());
    // A cast to a reference throws std::bad_cast when the type does not fit, so this line also
    // checks that the writer of each row can be flushed.
    dynamic_cast<io::disk::flushable_disk_t&>(*writer).Flush();
  }
}

TEST_F(NfsDisks, RefusedSlotsThrowTheirTextsAndLeaveTheDiskUsable) {
  // Reading through the reader's disk, writing through the other.
  Start({{L"NfsAsyncSessionEnabled", 0}});
  const auto fast = nfs::OpenNfsDisk4Read(Location());
  const auto plain = nfs::OpenNfsDisk4Write(Location());
  struct row_t {
    std::shared_ptr<io::disk::disk_t> disk;
    const char* prefix;
    const char* matrixPrefix;
  };
  // The prefixes are not always the class names. The plain disk, a CNfsDisk, reports itself as
  // CNfsDiskReader, and the fast one uses a different prefix for the matrix slot than for the
  // others, hence the third column.
  for (const auto& row : {row_t{plain, "CNfsDiskReader", "CNfsDiskReader"}, row_t{fast, "CNfsViDiskFast", "CNfsViDisk"}}) {
    SCOPED_TRACE(row.prefix);
    const std::string p = row.prefix;
    EXPECT_EQ(what_of([&] { row.disk->Resize(5); }), p + "::Resize is not supported");
    EXPECT_EQ(what_of([&] { row.disk->IsManualExpandRequired(); }), p + "::IsManualExpandRequired is not supported");
    EXPECT_EQ(what_of([&] { row.disk->OnUpdateFailed(nullptr); }), p + "::OnUpdateFailed is not supported");
    EXPECT_EQ(what_of([&] { row.disk->TryCreateUnaccountedChangesMatrix(nullptr); }),
              std::string(row.matrixPrefix) + "::TryCreateUnaccountedChangesMatrix is not supported");
    // Unlike the four slots above, this one does not throw: it answers null, which a caller has to
    // take as having no tracker.
    EXPECT_EQ(row.disk->TryCreateTracker(0, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(row.disk->GetLogicalSectorSize(), 512u);
    EXPECT_EQ(row.disk->GetPath4Log(), "Host: 127.0.0.1, Mount: /export, Path: disk-flat.vmdk");
    std::vector<std::uint8_t> data(1000);
    // Reading after four exceptions shows that a refused call leaves the disk's state and
    // connections as they were.
    row.disk->Read(0, data.size(), data.data());
    EXPECT_EQ(data, Pattern(0, data.size()));
  }
}

TEST_F(NfsDisks, ConcurrentAsyncReadsSpreadOverTheFiles) {
  // Every READ reply waits for a line "release".
  Start({{L"NFSClientsThreadsNum", 2}, {L"NfsRecvTimeoutSec", nfstest::kPatientReceiveTimeoutSec}},
        {"--fault", "6.*:gate"});
  // Opened for writing: the read-only opening reads the disk's head.
  auto disk = nfs::OpenNfsDisk4Write(Location());
  auto* nfsDisk = dynamic_cast<nfs::CNfsDisk*>(disk.get());
  ASSERT_NE(nfsDisk, nullptr);
  // One file per connection asked for with NFSClientsThreadsNum; the checks below index both.
  ASSERT_EQ(nfsDisk->GetFiles().size(), 2u);
  std::vector<std::uint8_t> first(4096);
  std::vector<std::uint8_t> second(4096);
  auto one = std::make_shared<done_task_t>();
  auto two = std::make_shared<done_task_t>();
  nfsDisk->ReadAsync(0, first.size(), first.data(), one);
  nfsDisk->ReadAsync(8192, second.size(), second.data(), two);
  // Both replies are held back, so the commands are still pending and can be counted without a
  // race. Two reads queued on one file would give 2 and 0 instead of 1 and 1.
  EXPECT_EQ(nfsDisk->GetFiles()[0]->GetPendingCommandCount(), 1u);
  EXPECT_EQ(nfsDisk->GetFiles()[1]->GetPendingCommandCount(), 1u);
  // A release that comes before its READ waits for it.
  m_peer->Input("release\nrelease\n");
  EXPECT_EQ(one->Outcome(), "");
  EXPECT_EQ(two->Outcome(), "");
  // The second block starts with 8192 % 251 = 160 and the first with 0, so answers delivered to
  // the wrong buffer would be noticed.
  EXPECT_EQ(first, Pattern(0, first.size()));
  EXPECT_EQ(second, Pattern(8192, second.size()));
}

TEST_F(NfsDisks, AnNfsPathOpensThroughTheDispatcherRow) {
  Start({});
  // The dispatcher finds the NFS row only once the backends are installed, so this has to come
  // before the first CreateDiskByPath.
  fslib::nfs::InstallNfsFsBackends();
  const std::string path = nfs::CNfsViPath("127.0.0.1", "/export", "disk-flat.vmdk", nfs::kNfsPrefixXml).ToString();
  // The second argument asks for read-only access. The same path is opened with true and with
  // false, and the writes at the end tell the two apart.
  auto reader = disklib::CreateDiskByPath(path, true, nullptr);
  ASSERT_NE(dynamic_cast<nfs::CNfsDisk*>(reader.get()), nullptr);
  std::vector<std::uint8_t> data(3000);
  reader->Read(10, data.size(), data.data());
  EXPECT_EQ(data, Pattern(10, data.size()));
  EXPECT_EQ(reader->GetDiskSize(), kFileSize);
  auto writer = disklib::CreateDiskByPath(path, false, nullptr);
  ASSERT_NE(dynamic_cast<nfs::CNfsDisk*>(writer.get()), nullptr);
  // Read-only: the file takes no write.
  EXPECT_THAT(what_of([&] { reader->Write(0, 10, data.data()); }), HasSubstr("ReadOnly"));
  EXPECT_EQ(what_of([&] { writer->Write(0, 10, data.data()); }), kNoException);
}

// The NFS 4.1 disk over the library's stand-in, its port asked of a
// scripted port mapper that records what it was asked.
class NfsDisks41 : public testing::Test {
 protected:
  NfsDisks41() : m_mapper({}), m_mapperPort(m_mapper.port()) {
    nfstest::options_scope_t::registry().SetDword(nfstest::options_scope_t::key(), L"NfsProtocolVersion", 2);
    // The registry value takes effect only after the reload, so both steps must be done before a
    // test opens a disk.
    nfs::ReloadNfsOptions();
    testsupport::write_file((m_share.Share() / "disk.vmdk").string(), std::string(100000, 'x'));
  }

  nfs::CNfsViPath Location() const { return nfs::CNfsViPath("127.0.0.1", "/m", "/disk.vmdk", nfs::kNfsPrefixXml); }

  nfstest::nfs4_share_t m_share{"127.0.0.1", "/m"};
  // Declared ahead of the port scope, whose constructor asks this peer for its port. Swapping the
  // two would use the peer before it is built.
  nfstest::rpc_peer_t m_mapper;
  nfstest::port_mapper_port_scope_t m_mapperPort;
};

TEST_F(NfsDisks41, Version2OpensThroughTheLibraryWithoutAnNfs3Attempt) {
  auto disk = nfs::OpenNfsDisk4Read(Location());
  ASSERT_NE(dynamic_cast<nfs::CNfs41ViDisk*>(disk.get()), nullptr);
  EXPECT_EQ(disk->GetDiskSize(), 100000u);
  std::string data(500, '\0');
  // 99500 + 500 is exactly the file size, so this is the last whole read. The buffer starts as
  // zeros, so every 'x' in it came from the file.
  disk->Read(99500, data.size(), data.data());
  EXPECT_EQ(data, std::string(500, 'x'));
  EXPECT_EQ(disk->SafeGetDiskSize4Log(), 100000u);
  // Only the port mapper was asked (for NFS 4's port), nothing of MOUNT or NFS 3.
  const auto calls = m_mapper.Calls();
  EXPECT_EQ(CountOf(calls, "prog=100005"), 0u);
  EXPECT_EQ(CountOf(calls, "prog=100003"), 0u);
  // The class is CNfs41ViDisk, yet the refusals carry the prefixes of the NFS 3 disks, and the
  // comparison is exact.
  EXPECT_EQ(what_of([&] { disk->Resize(1); }), "CNfsViDiskFast::Resize is not supported");
  EXPECT_EQ(what_of([&] { disk->TryCreateUnaccountedChangesMatrix(nullptr); }),
            "CNfsViDisk::TryCreateUnaccountedChangesMatrix is not supported");
  disk->Read(0, 10, data.data());
  // This disk can neither be flushed nor read asynchronously. Callers have to probe with a cast
  // and cope with null, unlike with the two NFS 3 classes.
  EXPECT_EQ(dynamic_cast<io::disk::flushable_disk_t*>(disk.get()), nullptr);
  EXPECT_EQ(dynamic_cast<io::disk::IAsyncIoDisk*>(disk.get()), nullptr);
}

TEST_F(NfsDisks41, AShortReadOrWriteFailsNamingSizeCountAndOffset) {
  auto disk = nfs::OpenNfsDisk4Write(Location());
  std::string data(1000, 'y');
  m_share.Standin().Control("shortread\t1");
  EXPECT_THAT(what_of([&] { disk->Read(4000, data.size(), data.data()); }),
              HasSubstr("Short NFS read of disk Host: 127.0.0.1, Mount: /m, Path: /disk.vmdk: 999 of 1000 bytes at "
                        "offset 4000"));
  m_share.Standin().Control("short\t1");
  EXPECT_THAT(what_of([&] { disk->Write(5000, data.size(), data.data()); }),
              HasSubstr("Short NFS write of disk Host: 127.0.0.1, Mount: /m, Path: /disk.vmdk: 999 of 1000 bytes at "
                        "offset 5000"));
  // The next ones are whole.
  EXPECT_EQ(what_of([&] { disk->Write(5000, data.size(), data.data()); }), kNoException);
  // The command shortened a single write only. Reading the range back proves that the repeated
  // write stored all 1000 bytes.
  std::string back(1000, '\0');
  disk->Read(5000, back.size(), back.data());
  EXPECT_EQ(back, data);
}

}  // namespace nfsdiskstest
