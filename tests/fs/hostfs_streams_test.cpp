// SPDX-License-Identifier: GPL-3.0-or-later
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "fs/host/background_sync.h"
#include "fs/host/hostfs_file_item.h"
#include "fs/host/hostfs_file_rstream.h"
#include "fs/host/hostfs_file_wstream.h"
#include "fs/host/writeback_window.h"
#include "logging/log.h"
#include "logging/memory_log_file.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using fslib::hostfs::hostfs_file_item_t;
using fslib::hostfs::hostfs_file_rstream_t;
using fslib::hostfs::hostfs_file_wstream_t;
using testing::HasSubstr;
using testsupport::read_file;
using testsupport::temp_dir_t;
using testsupport::write_file;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

using testsupport::what_of;

TEST(HostFsWriteStream, OpenForUpdateOverwritesOldContentWithZeros) {
  temp_dir_t dir;
  const std::string path = dir / "f";
  write_file(path, std::string(3 * kMiB + 5, 'o'));
  auto stream = hostfs_file_wstream_t::OpenForUpdate(path, 3 * kMiB);
  stream->Write("ab", 2);
  stream->WriteZeroes(3 * kMiB);  // 3 MiB - 2 over old bytes, 2 past the end
  EXPECT_LE(stream->GetZeroBufferSize(), hostfs_file_wstream_t::kZeroChunk) << "the zero buffer is bounded";
  stream->Close(nullptr);
  EXPECT_EQ(read_file(path), "ab" + std::string(3 * kMiB, '\0'));
}


// Data written, then a Seek back: the run over it must be written as zeros
// even though it lies inside the created size.
TEST(HostFsWriteStream, ARunOverDataWrittenBeforeIsZeroedAfterSeekingBack) {
  temp_dir_t dir;
  const std::string path = dir / "f";
  auto stream = hostfs_file_wstream_t::CreateNew(path, 64 * 1024, true, false);
  const std::string data(8192, 'q');
  stream->Write(data.data(), data.size());
  EXPECT_EQ(stream->Seek(1000), 1000u);
  stream->WriteZeroes(10000);
  stream->Close(nullptr);
  EXPECT_EQ(read_file(path), std::string(1000, 'q') + std::string(64 * 1024 - 1000, '\0'));
}


TEST(HostFsWriteStream, CreateNewOnAnExistingFile) {
  temp_dir_t dir;
  const std::string path = dir / "f";
  write_file(path, "old content");
  try {
    hostfs_file_wstream_t::CreateNew(path, 4, false, false);
    ADD_FAILURE() << "no exception";
  } catch (const exc::CAlreadyExistsExc& e) {
    EXPECT_EQ(std::string(e.what()), "File already exists: [" + path + "]") << "never wrapped";
  }
  EXPECT_EQ(read_file(path), "old content");

  hostfs_file_wstream_t::CreateNew(path, 4, true, false)->Close(nullptr);
  EXPECT_EQ(read_file(path), std::string(4, '\0'));

  write_file(path, "old content");
  auto reused = hostfs_file_wstream_t::CreateNew(path, 20, true, true);
  reused->Write("N", 1);
  reused->WriteZeroes(19);
  reused->Close(nullptr);
  EXPECT_EQ(read_file(path), "N" + std::string(19, '\0')) << "reused file's old bytes read as zero";
}


TEST(HostFsWriteStream, FailuresCarryTheirLines) {
  temp_dir_t dir;
  const std::string missing = dir / "no/such/f";
  EXPECT_THAT(what_of([&] { hostfs_file_wstream_t::CreateNew(missing, 4, true, false); }),
              HasSubstr("Failed to create file [" + missing + "]."));
  EXPECT_THAT(what_of([&] { hostfs_file_wstream_t::OpenForUpdate(missing, 4); }),
              HasSubstr("Failed to open file [" + missing + "]."));
  write_file(dir / "e", "12345");
  EXPECT_THAT(what_of([&] { hostfs_file_wstream_t::OpenExisting(dir / "e", 4, std::nullopt); }),
              HasSubstr("The actual length [5] of the file [" + dir / "e" + "] differs from the expected [4]."));
  auto ok = hostfs_file_wstream_t::OpenExisting(dir / "e", 5, std::nullopt);
  ok->Write("ab", 2);
  ok->Close(nullptr);
  EXPECT_EQ(read_file(dir / "e"), "ab345");
}


TEST(HostFsWriteStream, CloseTwiceAndFlushAfterCloseDoNothing) {
  temp_dir_t dir;
  auto stream = hostfs_file_wstream_t::CreateNew(dir / "f", 0, true, false);
  stream->Write("abc", 3);
  stream->Close(nullptr);
  EXPECT_NO_THROW(stream->Close(nullptr));
  EXPECT_NO_THROW(stream->Flush());
  EXPECT_THAT(what_of([&] { stream->Write("d", 1); }), HasSubstr("Write operation has failed."));
  EXPECT_EQ(stream->WriteZeroes(0), 0u);
  EXPECT_EQ(read_file(dir / "f"), "abc");
}


TEST(WritebackWindow, StartsEachWholeWindowFromWhereTheLastStopped) {
  using range_t = fslib::hostfs::writeback_window_t::range_t;
  struct step_t {
    std::uint64_t begin, end;
    std::optional<range_t> started;
  };
  const std::vector<step_t> steps{
      {0, 3, std::nullopt},       // under a window
      {3, 10, range_t{0, 10}},    // reaches it: everything so far
      {10, 19, std::nullopt},     // 9 since the last start
      {19, 25, range_t{10, 15}},  // a larger last write is taken whole
      {30, 35, range_t{25, 10}},  // a skipped run (a hole) is in the range: nothing there to write
      {5, 8, std::nullopt},       // a write behind the last start dirties those pages again
      {35, 40, range_t{5, 35}},   // ... so the next range starts there
      {40, 40, std::nullopt},     // nothing written
  };
  fslib::hostfs::writeback_window_t window(10);
  for (const step_t& step : steps) {
    SCOPED_TRACE(testing::Message() << "write [" << step.begin << ", " << step.end << ")");
    EXPECT_EQ(window.OnWritten(step.begin, step.end), step.started);
  }
  fslib::hostfs::writeback_window_t never(0);
  EXPECT_EQ(never.OnWritten(0, 1u << 30), std::nullopt);
}


// A sync that the test lets finish: counts calls and the most running at once.
struct gated_sync_t {
  std::atomic<int> calls{0};
  std::atomic<int> running{0};
  std::atomic<int> mostRunning{0};
  std::vector<int> results;  // errno of each call in turn, 0 past the end
  std::shared_future<void> gate;

  int operator()() {
    const int call = calls++;
    const int now = ++running;
    for (int most = mostRunning; now > most && !mostRunning.compare_exchange_weak(most, now);) {
    }
    gate.wait();
    --running;
    return call < static_cast<int>(results.size()) ? results[call] : 0;
  }
};


TEST(BackgroundSync, OneSyncRunsAtATimeAndTheFirstFailureIsKept) {
  gated_sync_t state;
  state.results = {0, EIO, 0};
  std::promise<void> open;
  state.gate = open.get_future().share();
  fslib::hostfs::background_sync_t sync([&state] { return state(); });

  sync.Request();
  while (state.calls == 0) std::this_thread::yield();
  sync.Request();  // the first still runs: no second
  sync.Request();
  EXPECT_EQ(state.calls, 1);
  open.set_value();
  EXPECT_EQ(sync.Finish(), 0);

  sync.Request();  // fails
  EXPECT_EQ(sync.Finish(), EIO);
  sync.Request();  // succeeds, and does not clear the failure
  EXPECT_EQ(sync.Finish(), EIO);
  EXPECT_EQ(state.calls, 3);
  EXPECT_EQ(state.mostRunning, 1);
}


TEST(BackgroundSync, FinishWaitsForTheRunningSync) {
  gated_sync_t state;
  std::promise<void> open;
  state.gate = open.get_future().share();
  fslib::hostfs::background_sync_t sync([&state] { return state(); });
  EXPECT_EQ(sync.Finish(), 0);  // none started
  sync.Request();
  auto finished = std::async(std::launch::async, [&sync] { return sync.Finish(); });
  EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  open.set_value();
  EXPECT_EQ(finished.get(), 0);
  EXPECT_EQ(state.running, 0);
}


// A write error reported by one step's sync may never be reported by the sync at close (the
// system reports it once per open file): the close must fail on it.
TEST(HostFsWriteStream, DataIsSyncedInStepsAndAFailedStepFailsTheClose) {
  temp_dir_t dir;
  const std::string path = dir / "f";
  auto stream = hostfs_file_wstream_t::CreateNew(path, 0, true, false);
  std::atomic<int> steps{0};
  stream->SetStepSync([&steps] {
    ++steps;
    return EIO;
  });
  const std::string piece(kMiB, 'x');
  constexpr std::uint64_t kStep = hostfs_file_wstream_t::kDurableStep;
  for (std::uint64_t written = 0; written < kStep - kMiB; written += kMiB) stream->Write(piece.data(), piece.size());
  EXPECT_EQ(steps, 0) << "synced before a whole step was written";
  for (std::uint64_t written = 0; written < kStep + kMiB; written += kMiB) stream->Write(piece.data(), piece.size());
  const std::string text = what_of([&] { stream->Close(nullptr); });
  EXPECT_GE(steps, 1);
  EXPECT_THAT(text, HasSubstr("Unable to flush file buffers. File: [" + path + "]."));
  // The step's code as the build's system error (errno or a Windows code).
  EXPECT_THAT(text, HasSubstr("Failed to flush file buffers. File: [" + path + "]."));
}


TEST(HostFsWriteStream, WithoutTheFlushAtCloseNothingIsSyncedInSteps) {
  temp_dir_t dir;
  auto stream = hostfs_file_wstream_t::CreateNew(dir / "f", 0, true, false);
  stream->SetFlushOnClose(false);
  std::atomic<int> steps{0};
  stream->SetStepSync([&steps] {
    ++steps;
    return EIO;
  });
  const std::string piece(kMiB, 'x');
  for (std::uint64_t written = 0; written < 2 * hostfs_file_wstream_t::kDurableStep; written += kMiB)
    stream->Write(piece.data(), piece.size());
  stream->Close(nullptr);
  EXPECT_EQ(steps, 0);
}


TEST(HostFsWriteStream, CloseWaitsForAStepStillSyncingEvenWithTheFlushSwitchedOffSince) {
  temp_dir_t dir;
  auto stream = hostfs_file_wstream_t::CreateNew(dir / "f", 0, true, false);
  gated_sync_t state;
  std::promise<void> open;
  state.gate = open.get_future().share();
  stream->SetStepSync([&state] { return state(); });
  const std::string piece(kMiB, 'x');
  for (std::uint64_t written = 0; written < hostfs_file_wstream_t::kDurableStep; written += kMiB)
    stream->Write(piece.data(), piece.size());
  while (state.calls == 0) std::this_thread::yield();
  stream->SetFlushOnClose(false);
  auto closed = std::async(std::launch::async, [&stream] { stream->Close(nullptr); });
  EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  open.set_value();
  closed.get();
  EXPECT_EQ(state.running, 0);
}


TEST(HostFsReadStream, ReadsUpToTheEnd) {
  temp_dir_t dir;
  write_file(dir / "f", "0123456789");
  hostfs_file_rstream_t stream(dir / "f");
  EXPECT_EQ(stream.GetSize(), 10u);
  EXPECT_EQ(stream.GetPath(), dir / "f");
  char buffer[16] = {};
  EXPECT_EQ(stream.SeekTo(6), 6u);
  EXPECT_EQ(stream.Read(buffer, sizeof(buffer)), 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(stream.Read(buffer, sizeof(buffer)), 0u);
  EXPECT_THAT(what_of([&] { hostfs_file_rstream_t missing(dir / "none"); }),
              HasSubstr("Failed to open file [" + dir / "none" + "] for reading."));
}


TEST(HostFsFileItem, WriteModes) {
  temp_dir_t dir;
  auto item = hostfs_file_item_t::CreateNew(dir / "f");
  EXPECT_EQ(item->GetOpenMode(), 0);
  item->Write({3, "abc", 0, fslib::WriteData});
  item->Write({5, nullptr, 0, fslib::WriteNone});
  EXPECT_EQ(item->GetPosition(), 3u);
  item->Write({0, nullptr, 0, fslib::WriteZeroes});
  EXPECT_EQ(item->GetPosition(), 3u);
  item->Write({2, nullptr, 0, fslib::WriteZeroes});
  EXPECT_EQ(what_of([&] { item->Write({1, "z", 0, 3u}); }), "Unsupported write mode '3'");
  EXPECT_EQ(item->GetSize(), 5u);
  EXPECT_EQ(item->Skip(-2), 3u);
  item->Write({1, "Q", 0, fslib::WriteData});
  item->Flush();
  EXPECT_EQ(read_file(dir / "f"), std::string("abcQ") + '\0');
}


TEST(HostFsFileItem, FactoriesRefuseWhatTheyCannotOpen) {
  temp_dir_t dir;
  write_file(dir / "f", "x");
  const std::string exists = what_of([&] { hostfs_file_item_t::CreateNew(dir / "f"); });
  EXPECT_THAT(exists, HasSubstr("File is already exist"));
  EXPECT_THAT(exists, HasSubstr("Failed to create file [" + dir / "f" + "]"));
  EXPECT_THAT(what_of([&] { hostfs_file_item_t::Open4Write(dir / "none"); }),
              HasSubstr("Failed to open file for writing. Path: [" + dir / "none" + "]"));
  EXPECT_THAT(what_of([&] { hostfs_file_item_t::Open4Read(dir / "none"); }),
              HasSubstr("Failed to open file for reading. Path: [" + dir / "none" + "]"));
  auto reader = hostfs_file_item_t::Open4Read(dir / "f");
  EXPECT_EQ(reader->GetOpenMode(), 1);
  char buffer[4] = {};
  EXPECT_EQ(reader->Read(buffer, 4), 1u);
  EXPECT_EQ(reader->Read(buffer, 4), 0u);
}



}  // namespace
