// SPDX-License-Identifier: GPL-3.0-or-later
// The multi-threaded NFS reader against the scripted peer: requests cut into
// preferred-size pieces answered once, a failing piece that takes its thread
// out of the pool, the pre-read ring, stopping with reads waiting, and many
// callers at once.
#include "nfs/disks/nfs_file_multithreaded.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/synch/event.h"
#include "io/disk/async_io_task.h"
#include "nfs/disks/nfs_disk_file.h"
#include "nfs/nfs_path.h"
#include "tests/logging/log_capture.h"
#include "tests/nfs/nfs_test_support.h"
#include "tests/support/exception_text.h"
#include "tests/support/time_bounds.h"

namespace multithreadedtest {

using testing::HasSubstr;
using testsupport::what_of;

constexpr std::uint64_t kPiece = 65536;  // the peer's preferred read size

std::vector<std::uint8_t> Pattern(std::uint64_t offset, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((offset + i) % 251);
  return bytes;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Counts how a request ended.
class counting_task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override {
    ++m_completed;
    m_done.set();
  }
  void OnFailed(const std::exception& error) override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_error = error.what();
    }
    ++m_failed;
    m_done.set();
  }
  bool Wait() { return m_done.wait(testsupport::bound_ms(20)); }
  int Completed() const { return m_completed; }
  int Failed() const { return m_failed; }
  std::string Error() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_error;
  }

 private:
  synch::posix_event_t m_done{false};
  std::atomic<int> m_completed{0};
  std::atomic<int> m_failed{0};
  std::mutex m_lock;
  std::string m_error;
};

// Whether the peer took a READ at the offset.
std::function<bool(const std::vector<std::string>&)> ReadAt(std::uint64_t offset) {
  return [offset](const std::vector<std::string>& log) {
    return std::any_of(log.begin(), log.end(),
                       [offset](const std::string& line) { return nfstest::IsCallAt(line, 6, offset); });
  };
}

class NfsFileMultithreaded : public testing::Test {
 protected:
  NfsFileMultithreaded() {
    m_previousSleep = nfs::SetNfsFileRetrySleep([](std::uint32_t) {});
  }
  ~NfsFileMultithreaded() override { nfs::SetNfsFileRetrySleep(m_previousSleep); }

  void Start(std::uint64_t fileSize, nfstest::options_scope_t::values_t options,
             std::vector<std::string> faults = {}) {
    m_options.reset();
    m_options = std::make_unique<nfstest::options_scope_t>(nfstest::unprivileged(std::move(options)));
    std::vector<std::string> arguments = {"--file-size", std::to_string(fileSize)};
    for (const auto& fault : faults) arguments.insert(arguments.end(), {"--fault", fault});
    m_peer.reset();
    m_peer = std::make_unique<nfstest::nfs_peer_t>(arguments);
  }

  static nfs::CNfsViPath Location() { return nfs::CNfsViPath("127.0.0.1", "/export", "disk-flat.vmdk", nfs::kNfsPrefixXml); }

  std::unique_ptr<nfstest::options_scope_t> m_options;
  std::unique_ptr<nfstest::nfs_peer_t> m_peer;
  nfs::nfs_file_sleep_t m_previousSleep;
};

TEST_F(NfsFileMultithreaded, TwoThreadsAnswerFivePiecesWithOneCompletionAndEmptyReadsAtOnce) {
  Start(1 << 20, {{L"NFSClientsThreadsNum", 2}});
  auto file = nfs::MakeNfsFileMultithreaded(Location(), true);
  // NfsReadCacheSizeMb2 is 0 by default: every read goes through the queue.
  EXPECT_EQ(file->GetCache(), nullptr);
  EXPECT_EQ(file->GetPreferredReadSize(), kPiece);

  std::vector<std::uint8_t> data(5 * kPiece);
  auto task = std::make_shared<counting_task_t>();
  file->ReadAsync(1000, data.size(), data.data(), task);
  ASSERT_TRUE(task->Wait());
  EXPECT_EQ(data, Pattern(1000, data.size()));

  std::vector<std::uint8_t> second(3 * kPiece + 17);
  file->Read(77777, second.size(), second.data());
  EXPECT_EQ(second, Pattern(77777, second.size()));

  auto empty = std::make_shared<counting_task_t>();
  file->ReadAsync(0, 0, nullptr, empty);
  EXPECT_EQ(empty->Completed(), 1);
  EXPECT_NO_THROW(file->Read(0, 0, nullptr));

  file.reset();  // every thread has ended: no late answer can come
  EXPECT_EQ(task->Completed(), 1);
  EXPECT_EQ(task->Failed(), 0);
}

TEST_F(NfsFileMultithreaded, AFailingPieceFailsTheRequestOnceAndItsThreadLeavesThePool) {
  // The fifth piece starts at the end of the file: every READ of it gives 0 bytes.
  Start(4 * kPiece, {{L"NFSClientsThreadsNum", 2}});
  auto file = nfs::MakeNfsFileMultithreaded(Location(), true);
  log_capture_t log;
  std::vector<std::uint8_t> data(5 * kPiece);
  auto task = std::make_shared<counting_task_t>();
  file->ReadAsync(0, data.size(), data.data(), task);
  ASSERT_TRUE(task->Wait());
  EXPECT_THAT(task->Error(), HasSubstr("read 0 bytes at offset 262144"));

  // The other thread still serves.
  std::vector<std::uint8_t> later(2 * kPiece);
  file->Read(100, later.size(), later.data());
  EXPECT_EQ(later, Pattern(100, later.size()));
  file.reset();
  EXPECT_EQ(task->Failed(), 1);
  EXPECT_EQ(task->Completed(), 0);
  EXPECT_EQ(CountOf(log.text(), "Processing error."), 1u);
}

TEST_F(NfsFileMultithreaded, WhenTheLastThreadFailsWaitingAndLaterRequestsFail) {
  Start(4 * kPiece, {{L"NFSClientsThreadsNum", 1}});
  auto file = nfs::MakeNfsFileMultithreaded(Location(), true);
  std::vector<std::uint8_t> data(2 * kPiece);
  auto failing = std::make_shared<counting_task_t>();
  auto behind = std::make_shared<counting_task_t>();
  file->ReadAsync(4 * kPiece, kPiece, data.data(), failing);
  file->ReadAsync(0, data.size(), data.data(), behind);
  ASSERT_TRUE(failing->Wait());
  ASSERT_TRUE(behind->Wait());
  EXPECT_THAT(behind->Error(), HasSubstr("CNfsViDiskFast::Read error: "));
  EXPECT_THAT(what_of([&] { file->Read(0, 10, data.data()); }), HasSubstr("CNfsViDiskFast::Read error: "));
}

TEST_F(NfsFileMultithreaded, NoThreadsRefuseTheOpening) {
  Start(kPiece, {{L"NFSClientsThreadsNum", 0}});
  EXPECT_THAT(what_of([&] { nfs::MakeNfsFileMultithreaded(Location(), true); }),
              HasSubstr("The number of NFS connections must be at least 1."));
}

TEST_F(NfsFileMultithreaded, TheCacheReadsSequentiallyJumpsAndRefusesReadsPastTheEnd) {
  // 16 chunks of 64 KiB over a file of 40 chunks and a bit.
  const std::uint64_t size = 40 * kPiece + 1234;
  Start(size, {{L"NFSClientsThreadsNum", 2}, {L"NfsReadCacheSizeMb2", 1}});
  auto file = nfs::MakeNfsFileMultithreaded(Location(), true);
  ASSERT_NE(file->GetCache(), nullptr);
  EXPECT_EQ(file->GetCache()->GetChunkCount(), 16u);

  std::vector<std::uint8_t> all(size);
  for (std::uint64_t at = 0; at < size;) {
    const std::uint64_t n = std::min<std::uint64_t>(30000, size - at);
    file->Read(at, n, all.data() + at);
    at += n;
  }
  EXPECT_EQ(all, Pattern(0, size));
  EXPECT_EQ(file->GetCache()->GetWindowStart(), 40u);

  std::vector<std::uint8_t> piece(3 * kPiece);
  file->Read(5 * kPiece + 3, piece.size(), piece.data());
  EXPECT_EQ(piece, Pattern(5 * kPiece + 3, piece.size()));
  EXPECT_EQ(file->GetCache()->GetWindowStart(), 8u);
  // Inside the window, far ahead: the window moves up to it.
  file->Read(20 * kPiece, piece.size(), piece.data());
  EXPECT_EQ(piece, Pattern(20 * kPiece, piece.size()));
  EXPECT_EQ(file->GetCache()->GetWindowStart(), 22u);

  EXPECT_THAT(what_of([&] { file->Read(size - 10, 20, piece.data()); }),
              HasSubstr("Cannot read beyond the end of NFS file."));
  EXPECT_NO_THROW(file->Read(size - 10, 10, piece.data()));
  EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + 10, Pattern(size - 10, 10).begin()));
}

// Every piece is a queued task and every cache chunk a record of its own: a
// server preferring a single byte must not turn a read into a task, a READ and
// an allocation per byte.
TEST_F(NfsFileMultithreaded, AServerPreferringTinyReadsGetsPiecesOfAtLeastFourKiB) {
  const std::uint64_t size = 3 * 4096 + 100;
  Start(size, {{L"NFSClientsThreadsNum", 2}, {L"NfsReadCacheSizeMb2", 1}});
  m_peer.reset();
  m_peer = std::make_unique<nfstest::nfs_peer_t>(
      std::vector<std::string>{"--file-size", std::to_string(size), "--rtpref", "1"});
  const auto reads = [&] {
    std::size_t count = 0;
    for (const auto& call : m_peer->Calls()) count += call.find("prog=100003 vers=3 proc=6 ") != std::string::npos;
    return count;
  };

  auto cached = nfs::MakeNfsFileMultithreaded(Location(), true);
  EXPECT_EQ(cached->GetPreferredReadSize(), 4096u);
  ASSERT_NE(cached->GetCache(), nullptr);
  EXPECT_EQ(cached->GetCache()->GetChunkCount(), 256u);
  std::vector<std::uint8_t> all(size);
  cached->Read(0, size, all.data());
  EXPECT_EQ(all, Pattern(0, size));
  cached.reset();
  EXPECT_LE(reads(), 4u);

  auto plain = nfs::MakeNfsFileMultithreaded(Location(), false);
  EXPECT_EQ(plain->GetCache(), nullptr);
  std::vector<std::uint8_t> again(size);
  plain->Read(0, size, again.data());
  EXPECT_EQ(again, Pattern(0, size));
  plain.reset();
  EXPECT_LE(reads(), 8u);
}

TEST_F(NfsFileMultithreaded, StoppingFailsTheReadsThatWait) {
  // One thread; the READ of chunk 0 is held, so every other read waits behind it.
  Start(8 * kPiece, {{L"NfsReadCacheSizeMb2", 1}, {L"NfsRecvTimeoutSec", nfstest::kPatientReceiveTimeoutSec}},
        {"6@0:gate"});
  auto file = nfs::MakeNfsFileMultithreaded(Location(), true);
  std::vector<std::uint8_t> async(kPiece);
  auto task = std::make_shared<counting_task_t>();
  file->ReadAsync(0, async.size(), async.data(), task);
  // Whether it waits for chunk 0 before the stop or starts after it, it is
  // cancelled: the chunk is held until it has ended.
  std::string readText;
  std::thread reader([&] {
    std::vector<std::uint8_t> data(1000);
    readText = what_of([&] { file->Read(0, data.size(), data.data()); });
  });
  // No ASSERT while the threads run: they must be joined.
  EXPECT_TRUE(m_peer->WaitFor(ReadAt(0)));
  std::thread stopper([&] { file->Stop(); });
  EXPECT_TRUE(task->Wait());
  EXPECT_THAT(task->Error(), HasSubstr("Operation NFS Read was cancelled"));
  reader.join();
  EXPECT_THAT(readText, HasSubstr("Operation NFS Read was cancelled"));
  // The stop ends once the thread in the held READ has it.
  m_peer->Input("release 6@0\n");
  stopper.join();
}

// The caller may reuse its buffer once its read failed: a piece that was in
// flight then and answers later puts nothing into it.
TEST_F(NfsFileMultithreaded, APieceAnsweringAfterItsReadFailedLeavesTheBufferAlone) {
  // One thread; the READ of the first piece is held, the second piece waits behind it.
  Start(8 * kPiece, {{L"NfsRecvTimeoutSec", nfstest::kPatientReceiveTimeoutSec}}, {"6@0:gate"});
  auto file = nfs::MakeNfsFileMultithreaded(Location(), true);
  std::vector<std::uint8_t> buffer(2 * kPiece, 0xEE);
  std::string readText;
  std::thread reader([&] { readText = what_of([&] { file->Read(0, buffer.size(), buffer.data()); }); });
  EXPECT_TRUE(m_peer->WaitFor(ReadAt(0)));
  // The stop fails the waiting piece, and with it the read, at once.
  std::thread stopper([&] { file->Stop(); });
  reader.join();
  EXPECT_THAT(readText, HasSubstr("Operation NFS Read was cancelled"));
  m_peer->Input("release 6@0\n");
  stopper.join();  // returns once the late piece was answered
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(2 * kPiece, 0xEE));
}

class NfsFileMultithreadedStress : public NfsFileMultithreaded {};

// Cache reads of random ranges (each a jump of the window) beside requests
// cut into pieces, from four callers over four reader threads.
TEST_F(NfsFileMultithreadedStress, ManyCallersReadTheRightBytes) {
  const std::uint64_t size = 64 * kPiece;
  Start(size, {{L"NFSClientsThreadsNum", 4}, {L"NfsReadCacheSizeMb2", 1}});
  auto file = nfs::MakeNfsFileMultithreaded(Location(), true);
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&, c] {
      std::mt19937_64 random(static_cast<std::uint64_t>(c) + 1);
      for (int i = 0; i < 30; ++i) {
        const std::uint64_t n = 1 + random() % (2 * kPiece);
        const std::uint64_t at = random() % (size - n);
        std::vector<std::uint8_t> data(n);
        if (i % 2 == 0) {
          file->Read(at, n, data.data());
        } else {
          auto task = std::make_shared<counting_task_t>();
          file->ReadAsync(at, n, data.data(), task);
          if (!task->Wait() || task->Failed() != 0) ++wrong;
        }
        if (data != Pattern(at, n)) ++wrong;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace multithreadedtest
