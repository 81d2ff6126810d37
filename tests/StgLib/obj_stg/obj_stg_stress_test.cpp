// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/StgLib/obj_stg/obj_stg_test_support.h"
#include "tests/support/bytes.h"

namespace objstgtest {
namespace {

// Version v of the object: its number, then bytes that only that version holds.
std::string version_bytes(std::uint64_t v) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &v, 8);
  // Length and filler both depend on v: version 24 takes 8 + 262144 + 2400 = 264552 bytes. Each
  // version is longer than one block, so a read that mixed the blocks of two versions would not
  // compare equal.
  return bytes + random_bytes(kBlock + 100 * v, 1000 + v);
}

class ObjStgStressTest : public obj_stg_test_t {};

TEST_F(ObjStgStressTest, ReadersAndListersSeeWholeObjectsWhileUpdatesRun) {
  constexpr std::uint64_t kVersions = 24;
  const SObjPath object{{}, "obj"};
  const auto stg = Create();
  // Version 0 has to be in place before the readers start: reading a missing object throws, and an
  // exception that leaves a thread's function ends the process.
  stg->Update({update([&](IObjStgUpdater& u) { u.WriteObject(object, buffer_of(version_bytes(0))); })});

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      std::uint64_t last = 0;
      while (!done) {
        const std::string bytes = text_of(*stg->ReadObject(object));
        std::uint64_t v = 0;
        // A result shorter than 8 bytes leaves v at 0 and then fails the comparison with version
        // 0. The range test comes first below, so a garbage number never reaches version_bytes,
        // which would build a string of that length.
        if (bytes.size() >= 8) std::memcpy(&v, bytes.data(), 8);
        // Whole, of one version, and never older than one seen before.
        if (v > kVersions || v < last || bytes != version_bytes(v)) ++failures;
        last = v;
        ++reads;
      }
    });
  threads.emplace_back([&] {
    std::size_t last = 0;
    while (!done) {
      std::vector<SObjPath> directories;
      stg->EnumDirectories({{}, ""}, directories);
      // Directories are only added while this runs, so a listing shorter than the one before it
      // has lost an entry.
      if (directories.size() < last) ++failures;
      last = directories.size();
    }
  });
  for (std::uint64_t v = 1; v <= kVersions; ++v)
    stg->Update({update([&](IObjStgUpdater& u) {
      u.CreateDirectory({{}, "d" + std::to_string(v)});
      u.WriteObject(object, buffer_of(version_bytes(v)));
    })});
  done = true;
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(failures, 0);
  // Without this, zero failures could also mean that no reader ever finished a read.
  EXPECT_GT(reads, 0);
  EXPECT_TRUE(testsupport::same_bytes(text_of(*stg->ReadObject(object)), version_bytes(kVersions)));
  std::vector<SObjPath> directories;
  stg->EnumDirectories({{}, ""}, directories);
  EXPECT_EQ(directories.size(), kVersions);
}

}  // namespace
}  // namespace objstgtest
