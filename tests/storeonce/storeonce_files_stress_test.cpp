// SPDX-License-Identifier: GPL-3.0-or-later
// Stress of the locks of the StoreOnce file and the files cache: devices of
// several threads write disjoint ranges through one cached writable file
// while other threads keep opening, reading and releasing another object
// through the cache. Every byte must land where it was written and every
// read must see the whole object.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "storeonce/storeonce_file.h"
#include "storeonce/storeonce_file_dev.h"
#include "storeonce/storeonce_path.h"
#include "storeonce/storeonce_path_ops.h"
#include "tests/storeonce/storeonce_command_fixture.h"

namespace {

constexpr int kWriters = 4;
constexpr int kReaders = 4;
constexpr int kChunks = 256;
constexpr std::size_t kChunk = 1024;

char PatternOf(int writer, int chunk) { return static_cast<char>('A' + (writer * 7 + chunk) % 26); }

class StoreOnceFilesStress : public sotest::StoreOnceCommand {
 protected:
  void SetUp() override {
    StoreOnceCommand::SetUp();
    Store("S");
    ServerProperties();
    Credentials();
    Object("S", "|shared", "");
    Object("S", "|ro", kReadOnly);
  }
  const std::string kReadOnly = std::string(3000, 'r') + "end";
};

TEST_F(StoreOnceFilesStress, DevicesSharingOneFileAndChurningCachedReadersKeepEveryByte) {
  const auto shared = storeonce::CStoreOncePath::Create(L"h", L"S", L"/shared");
  const auto readOnly = storeonce::CStoreOncePath::Create(L"h", L"S", L"/ro");
  auto file = storeonce::OpenFile4Write(shared);
  std::atomic<int> failures{0};
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      try {
        fslib::storeoncefs::storeonce_file_dev_t device(shared, file);
        for (int c = 0; c < kChunks; ++c) {
          const std::string bytes(kChunk, PatternOf(w, c));
          device.Seek(static_cast<std::int64_t>((w * kChunks + c) * kChunk), io::file::file_io_dev_t::kFromBegin);
          if (device.Write(bytes.data(), bytes.size()) != bytes.size()) ++failures;
          std::string back(kChunk, '\0');
          device.Seek(-static_cast<std::int64_t>(kChunk), io::file::file_io_dev_t::kFromCurrent);
          if (device.Read(back.data(), back.size()) != back.size() || back != bytes) ++failures;
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        ++failures;
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      try {
        int rounds = 0;
        while (writing || rounds < 10) {
          auto reader = storeonce::OpenFile4Read(readOnly);
          std::string bytes(kReadOnly.size() + 10, '\0');
          const std::uint64_t read = reader->Read(0, bytes.data(), bytes.size());
          if (bytes.substr(0, read) != kReadOnly) ++failures;
          ++rounds;
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        ++failures;
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  writing = false;
  for (std::size_t t = kWriters; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(failures, 0);
  file.reset();  // the last holder: the final flush

  std::string expected;
  for (int w = 0; w < kWriters; ++w)
    for (int c = 0; c < kChunks; ++c) expected += std::string(kChunk, PatternOf(w, c));
  const std::string stored = Content("S", "|shared");
  EXPECT_EQ(stored.size(), expected.size());
  EXPECT_TRUE(stored == expected);
  EXPECT_EQ(sotest::CountCalls(m_standin.Calls(), "osCltData_Flush"), 1u);
}

}  // namespace
