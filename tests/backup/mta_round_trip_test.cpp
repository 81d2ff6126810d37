// Real recorders driven through the MTA proxies: what goes in through the apartment's lock and
// invoke thread restores equal, alone and with several producers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backup/mta_brecorder_proxy.h"
#include "backup/mta_busy_flag.h"
#include "backup/trad_b_recorder.h"
#include "core/synch/mta_invoke_thread.h"
#include "core/synch/mta_lock.h"
#include "io/digest/digests_array.h"
#include "tests/backup/backup_test_support.h"
#include "tests/backup/synth_recorder_test_support.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace backup::mta_round_trip_test {
namespace {

using namespace synthtest;
// Backs up generated images through CMtaBRecorderProxy and compares what restores with what went
// in. An apartment_t supplies the lock, thread and busy flag that its proxies share; image_of and
// changed make the first and second state of a file, and write_image feeds them to a recording.
// Storages must exist before a run, which Fresh sees to, and are closed again before RestoresTo
// reads them by path. The chains given to it run from the wanted backup to the full one.
const std::uint64_t B = kBlock;

// The lock, invoke thread and busy flag of one apartment.
struct apartment_t {
  std::shared_ptr<synch::CMtaLock> lock = std::make_shared<synch::CMtaLock>();
  // Built from lock, so it has to be declared after it: members are initialised in declaration
  // order and destroyed in reverse, which lets go of the thread before the lock.
  std::shared_ptr<synch::CMtaInvokeThread> thread = std::make_shared<synch::CMtaInvokeThread>(lock, false);
  std::shared_ptr<CBackupApartmentBusyFlag> busy = std::make_shared<CBackupApartmentBusyFlag>();

  std::shared_ptr<CMtaBRecorderProxy> Wrap(std::shared_ptr<IBRecorder> recorder) const {
    return std::make_shared<CMtaBRecorderProxy>(std::move(recorder), thread, lock, busy);
  }
};

// `blocks` blocks of lines from the seed, with block 3 zero.
std::string image_of(std::uint64_t seed, std::uint64_t blocks) {
  // The extra 300 bytes give the image a short last block. There must be more than 3 blocks, or
  // overwriting block 3 would lengthen the text or throw.
  std::string s = chain_text(seed, blocks * B + 300);
  s.replace(3 * B, B, std::string(B, '\0'));
  return s;
}
// Every seventh block changed.
std::string changed(const std::string& image, std::uint64_t seed) {
  std::string s = image;
  // With 130 blocks this changes 1, 8, 15 and so on up to 127; the zero block 3 and the 300-byte
  // tail, block 130, stay as they were. A tail that fell on the pattern would grow to a full
  // block.
  for (std::uint64_t block = 1; block * B < s.size(); block += 7)
    s.replace(block * B, B, chain_text(seed * 1000 + block, B));
  return s;
}

// One synthetic run of the image through the apartment; the recorder's storages are opened and
// closed under the MTA lock, as the apartment's commands do.
void synth_run(const apartment_t& apartment, const std::string& full, const std::string* rollback,
               const std::string& image, const std::string& previous) {
  std::unique_ptr<recorder_t> recorder;
  {
    synch::CMtaLockGuard guard(apartment.lock);
    // Lives only in this block, so the pointer to it handed over below is good just while the
    // recorder is being constructed.
    const stglib::CStgItemPath path = rollback ? folder_in(*rollback) : stglib::CStgItemPath();
    recorder = std::make_unique<recorder_t>(folder_in(full), rollback ? &path : nullptr);
  }
  auto proxy = apartment.Wrap(recorder->recorder);
  write_image(*proxy->StartFibRecording(item_of(kFile, *plain_options()), false), image, previous);
  proxy.reset();
  synch::CMtaLockGuard guard(apartment.lock);
  // Reset by hand while the guard is held: left to the end of the function, the guard, declared
  // later, would be destroyed first and the storages would close outside the lock. The proxy goes
  // before that, as it holds a share of the recorder.
  recorder.reset();
}

class MtaRoundTripTest : public backuptest::host_context_test_t {
 protected:
  static void Fresh(const std::string& path) { backuptest::commit_and_close(backuptest::create_storage(path, B)); }
  bool RestoresTo(const std::vector<std::string>& chain, const std::string& image) {
    return restores_to(m_dir.path(), chain, image);
  }

  testsupport::temp_dir_t m_dir;
};

TEST_F(MtaRoundTripTest, SyntheticRunsAndUndirThroughTheProxiesRestoreEqual) {
  const std::string full = m_dir / "JobD2026-12-03T220000.ksf";
  const std::string rollback = m_dir / "JobD2026-12-01T220000.ksr";
  Fresh(full);
  Fresh(rollback);
  apartment_t apartment;
  const std::string first = image_of(1, 130);
  const std::string second = changed(first, 2);
  synth_run(apartment, full, nullptr, first, "");
  synth_run(apartment, full, &rollback, second, first);
  EXPECT_TRUE(RestoresTo({full}, second));
  EXPECT_TRUE(RestoresTo({rollback, full}, first));

  {
    const stglib::CStgItemPath path = folder_in(rollback);
    recorder_t recorder(folder_in(full), &path);
    apartment.Wrap(recorder.recorder)->Undir(plain_options());
  }
  EXPECT_TRUE(RestoresTo({full}, first)) << "the rollback brings the first image back";
}

TEST_F(MtaRoundTripTest, TraditionalFullAndIncrementThroughTheProxiesRestoreEqual) {
  const std::string full = m_dir / "JobT2026-12-01T220000.ksf";
  const std::string increment = m_dir / "JobT2026-12-02T220000.ksi";
  Fresh(full);
  Fresh(increment);
  apartment_t apartment;
  const std::string first = image_of(5, 70);
  const std::string second = changed(first, 6);
  const auto run = [&](const std::vector<std::string>& chain, const std::string& target, const std::string& image,
                       const std::string& previous) {
    std::vector<stglib::CStgItemPath> paths;
    for (const std::string& path : chain) paths.push_back(folder_in(path));
    auto cache = std::make_shared<stglib::cache::CStgsCache>();
    auto proxy = apartment.Wrap(std::make_shared<CTradBRecorder>(
        paths, folder_in(target), std::vector<std::string>{kFile}, SPrevBackupsAccessMode(), cache,
        std::make_shared<io::CRepositoryThrottlingCtx>()));
    const auto handle = proxy->StartFibRecording(item_of(kFile, *plain_options()), false);
    // The previous image is passed on only when the recording is incremental and has digests to
    // compare with.
    const bool knowsPrevious = handle->IsIncremental() && handle->GetDigests()->GetCount() > 0;
    write_image(*handle, image, knowsPrevious ? previous : std::string());
    EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { proxy->Undir(plain_options()); }),
              "Proxied backup recorder is not a synthetic recorder: it does not support undir operation.");
    proxy.reset();
    cache->CloseAll();
  };
  run({}, full, first, "");
  run({full}, increment, second, first);
  EXPECT_TRUE(RestoresTo({full}, first));
  EXPECT_TRUE(RestoresTo({increment, full}, second));
}

// Several producers back up their own images at once through one apartment while other threads
// ask whether it is busy; every FIB restores equal.
TEST_F(MtaRoundTripTest, ProducersThroughOneApartmentStress) {
  constexpr int kProducers = 4;
  apartment_t apartment;
  std::vector<std::string> fulls, rollbacks, firsts, seconds;
  for (int i = 0; i < kProducers; ++i) {
    fulls.push_back(m_dir / ("JobS" + std::to_string(i) + "-2026-12-03T220000.ksf"));
    rollbacks.push_back(m_dir / ("JobS" + std::to_string(i) + "-2026-12-01T220000.ksr"));
    Fresh(fulls.back());
    Fresh(rollbacks.back());
    // Lengths of 55, 60, 65 and 70 blocks and separate seeds keep the images apart, so a block
    // that ended up in another producer's backup would show in the restore.
    firsts.push_back(image_of(100 + i, 55 + 5 * i));
    seconds.push_back(changed(firsts.back(), 200 + i));
  }
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> busyAnswers{0};
  std::vector<std::thread> askers;
  for (int i = 0; i < 2; ++i)
    askers.emplace_back([&] {
      while (!done) {
        // The answer changes from moment to moment, so it is dropped; what counts is that asking
        // goes on beside the recordings.
        apartment.busy->IsBusy();
        ++busyAnswers;
        std::this_thread::yield();
      }
    });
  std::vector<std::thread> producers;
  for (int i = 0; i < kProducers; ++i)
    producers.emplace_back([&, i] {
      // The two runs of one producer stay in order, as the second builds on the full backup left
      // by the first; only different producers overlap. The index is captured by value because the
      // loop changes it.
      synth_run(apartment, fulls[i], nullptr, firsts[i], "");
      synth_run(apartment, fulls[i], &rollbacks[i], seconds[i], firsts[i]);
    });
  for (auto& t : producers) t.join();
  // Set only after the producers have finished, so the askers keep asking until all recording is
  // over.
  done = true;
  for (auto& t : askers) t.join();
  EXPECT_GT(busyAnswers.load(), 0u);
  EXPECT_FALSE(apartment.busy->IsBusy());
  for (int i = 0; i < kProducers; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(RestoresTo({fulls[i]}, seconds[i]));
    EXPECT_TRUE(RestoresTo({rollbacks[i], fulls[i]}, firsts[i]));
  }
}

}  // namespace
}  // namespace backup::mta_round_trip_test
