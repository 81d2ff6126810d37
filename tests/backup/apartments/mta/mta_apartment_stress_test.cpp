// SPDX-License-Identifier: GPL-3.0-or-later
// Many producers back up through one multi-threaded apartment while other threads restore earlier
// points through it and ask for its state: every FIB restores equal to its image, restores of
// storages the apartment holds go through proxies, and every proxy is destroyed under the lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/stg_path.h"
#include "backup/apartments/mta/mta_apartment.h"
#include "backup/apartments/mta/mta_restore_point_proxy.h"
#include "core/io/in_out.h"
#include "io/throttling.h"
#include "restore/rp_spec.h"
#include "tests/backup/apartments/mta/mta_apartment_test_support.h"
#include "tests/backup/backup_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace backup::mta_apartment_stress_test {
namespace {

using mtaapttest::kFile;
using mtaapttest::kFolder;
using mtaapttest::spec_of;

constexpr std::uint64_t kBlock = 65536;
constexpr int kProducers = 8;
constexpr int kRestorers = 3;
// Rounds a restorer makes at most while it waits for its first restore through a proxy.
constexpr int kMaxRounds = 1000;

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

std::string image_of(std::uint64_t seed, std::uint64_t blocks) {
  std::string s = testsupport::numbered_lines("stress", seed, blocks * kBlock + 777);
  s.replace(2 * kBlock, kBlock, std::string(kBlock, '\0'));
  return s;
}
// Every fifth block changed, and a block more at the end.
std::string changed(const std::string& image, std::uint64_t seed) {
  std::string s = image;
  for (std::uint64_t block = 1; block * kBlock < s.size(); block += 5)
    s.replace(block * kBlock, kBlock, testsupport::numbered_lines("changed", seed * 100 + block, kBlock));
  return s + testsupport::numbered_lines("tail", seed, kBlock);
}

// Producer i: even ones synthetic (a full backup updated with rollback), odd ones traditional (a
// full backup and an increment over it).
struct job_t {
  bool synthetic = false;
  std::string full;
  std::string second;  // the rollback or the increment
  std::string before;
  std::string after;
};

class MtaApartmentStressTest : public backuptest::host_context_test_t {
 protected:
  void Fresh(const std::string& path) { backuptest::commit_and_close(backuptest::create_storage(path, kBlock)); }

  testsupport::temp_dir_t m_dir;
  apartment_throttling_t m_throttling = std::make_shared<io::CRepositoryThrottlingCtx>();
  std::istringstream m_in;
  std::ostringstream m_out;
  io::CStdInOut m_console{&m_in, &m_out};
};

TEST_F(MtaApartmentStressTest, ProducersRestorersAndQueriesThroughOneApartmentStress) {
  log_capture_t log;
  const auto apartment = std::make_shared<CMtaBackupApartment>();
  std::vector<job_t> jobs(kProducers);
  for (int i = 0; i < kProducers; ++i) {
    job_t& job = jobs[i];
    job.synthetic = i % 2 == 0;
    const std::string name = "Job" + std::to_string(i);
    job.full = m_dir / (name + (job.synthetic ? "D2026-12-02T220000.ksf" : "D2026-12-01T220000.ksf"));
    job.second = m_dir / (name + (job.synthetic ? "D2026-12-01T220000.ksr" : "D2026-12-02T220000.ksi"));
    job.before = image_of(10 + i, 6 + i);
    job.after = changed(job.before, 20 + i);
    Fresh(job.full);
    Fresh(job.second);
    // The earlier point, written through the apartment before the load.
    const auto spec = job.synthetic ? mtaapttest::synth_spec(job.full) : mtaapttest::full_spec(job.full);
    auto recorder = apartment->InitBRecorder(spec, m_console, m_throttling);
    mtaapttest::back_up(*recorder, job.before, kBlock);
    recorder.reset();
    apartment->CloseStg(stglib::CStgPath(job.full));
  }
  ASSERT_EQ(apartment->GetStgsCache()->GetSize(), 0u);

  std::atomic<int> running{kProducers};
  std::atomic<int> producerFailures{0};
  std::vector<std::thread> producers;
  for (int i = 0; i < kProducers; ++i) {
    producers.emplace_back([&, i] {
      const job_t& job = jobs[i];
      try {
        const auto spec = job.synthetic ? mtaapttest::synth_spec(job.full, job.second)
                                        : mtaapttest::increment_spec({job.full}, job.second);
        auto recorder = apartment->InitBRecorder(spec, m_console, m_throttling);
        mtaapttest::back_up(*recorder, job.after, kBlock);
        recorder.reset();
        apartment->CloseStg(stglib::CStgPath(job.second));
        // A traditional job's full backup stays cached until its restorers are done with it.
        if (job.synthetic) apartment->CloseStg(stglib::CStgPath(job.full));
      } catch (const std::exception& e) {
        ADD_FAILURE() << "producer " << i << ": " << e.what();
        ++producerFailures;
      }
      --running;
    });
  }

  // Earlier points of the traditional jobs, whose full backups the increments read meanwhile. The
  // increments leave them cached, so each restorer goes on until one of its restores was proxied.
  std::atomic<int> restores{0};
  std::atomic<int> proxied{0};
  std::atomic<int> busyAnswers{0};
  std::vector<std::thread> restorers;
  for (int r = 0; r < kRestorers; ++r) {
    restorers.emplace_back([&, r] {
      int round = 0;
      bool mineProxied = false;
      do {
        const job_t& job = jobs[1 + 2 * ((r + round) % (kProducers / 2))];
        try {
          const auto point = apartment->CreateFileRestorePoint(kFile, spec_of({job.full}), m_throttling);
          if (std::dynamic_pointer_cast<CMtaFileRestorePointProxy>(point)) {
            ++proxied;
            mineProxied = true;
          }
          const std::string target = m_dir / ("r" + std::to_string(r) + "-" + std::to_string(round) + ".img");
          EXPECT_TRUE(testsupport::same_bytes(mtaapttest::restore_bytes(point, target), job.before)) << job.full;
          ++restores;
          const std::string stat = apartment->GetStgStat(job.full, m_throttling);
          EXPECT_EQ(std::count(stat.begin(), stat.end(), '\n'), 3);
          apartment->IsBusy();
          ++busyAnswers;
        } catch (const std::exception& e) {
          ADD_FAILURE() << "restorer " << r << ": " << e.what();
        }
        ++round;
      } while ((running > 0 || !mineProxied) && round < kMaxRounds);
      EXPECT_TRUE(mineProxied) << "restorer " << r << " never restored through a proxy";
    });
  }
  for (auto& t : producers) t.join();
  for (auto& t : restorers) t.join();
  ASSERT_EQ(producerFailures.load(), 0);
  EXPECT_GE(restores.load(), kRestorers);
  EXPECT_EQ(busyAnswers.load(), restores.load());
  EXPECT_FALSE(apartment->IsBusy());
  std::cout << restores.load() << " restores during the load, " << proxied.load() << " through proxies\n";
  // Each proxied restore was refused the direct path, and no proxy (of a recorder, a record handle
  // or a restore point) let its object go without the lock.
  const std::string during = log.text();
  EXPECT_GE(proxied.load(), kRestorers);
  EXPECT_EQ(count_of(during, "MTA: No direct restore allowed."), static_cast<std::size_t>(proxied.load()));
  EXPECT_EQ(count_of(during, "Failed to destroy Mta"), 0u) << during.substr(0, 4000);

  apartment->CloseAllStgs();
  EXPECT_EQ(apartment->GetStgsCache()->GetSize(), 0u);
  // Every point of every job, restored directly now that nothing is cached.
  for (int i = 0; i < kProducers; ++i) {
    SCOPED_TRACE(i);
    const job_t& job = jobs[i];
    const std::string target = m_dir / ("final" + std::to_string(i));
    if (job.synthetic) {
      EXPECT_TRUE(mtaapttest::restore_bytes(apartment->CreateFileRestorePoint(kFile, spec_of({job.full}), m_throttling),
                                            target + "a.img") == job.after);
      EXPECT_TRUE(mtaapttest::restore_bytes(
                      apartment->CreateFileRestorePoint(kFile, spec_of({job.second, job.full}), m_throttling),
                      target + "b.img") == job.before);
    } else {
      EXPECT_TRUE(mtaapttest::restore_bytes(
                      apartment->CreateFileRestorePoint(kFile, spec_of({job.second, job.full}), m_throttling),
                      target + "a.img") == job.after);
      EXPECT_TRUE(mtaapttest::restore_bytes(apartment->CreateFileRestorePoint(kFile, spec_of({job.full}), m_throttling),
                                            target + "b.img") == job.before);
    }
  }
}

}  // namespace
}  // namespace backup::mta_apartment_stress_test
