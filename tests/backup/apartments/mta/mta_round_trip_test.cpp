// SPDX-License-Identifier: GPL-3.0-or-later
// Real recorders driven through the MTA proxies: what goes in through the apartment's lock and
// invoke thread restores equal, alone and with several producers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backup/apartments/mta/mta_brecorder_proxy.h"
#include "backup/apartments/mta/mta_busy_flag.h"
#include "backup/recorders/trad_b_recorder.h"
#include "core/synch/completion_port.h"
#include "core/synch/mta_invoke_thread.h"
#include "core/synch/mta_lock.h"
#include "io/digest/digests_array.h"
#include "tests/backup/apartments/mta/mta_test_support.h"
#include "tests/backup/backup_test_support.h"
#include "tests/backup/synth_recorder_test_support.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace backup::mta_round_trip_test {
namespace {

using namespace synthtest;
const std::uint64_t B = kBlock;

// The lock, invoke thread and busy flag of one apartment.
struct apartment_t {
  // Declared before the invoke thread, whose initializer takes this lock: members are initialized
  // in the order of declaration.
  std::shared_ptr<synch::CMtaLock> lock = std::make_shared<synch::CMtaLock>();
  std::shared_ptr<synch::CMtaInvokeThread> thread = std::make_shared<synch::CMtaInvokeThread>(lock, false);
  std::shared_ptr<CBackupApartmentBusyFlag> busy = std::make_shared<CBackupApartmentBusyFlag>();

  // Each call makes a new proxy around the given recorder, but all of them share this apartment's
  // lock, thread and busy flag. That is how several recorders come to compete for one apartment.
  std::shared_ptr<CMtaBRecorderProxy> Wrap(std::shared_ptr<IBRecorder> recorder) const {
    return std::make_shared<CMtaBRecorderProxy>(std::move(recorder), thread, lock, busy);
  }
};

// `blocks` blocks of lines from the seed, with block 3 zero.
std::string image_of(std::uint64_t seed, std::uint64_t blocks) {
  // The extra 300 bytes leave a partial block at the end: 130 blocks give blocks 0 to 130, the
  // last one short. `blocks` must be at least 3, or the replace below would start past the end and
  // throw.
  std::string s = chain_text(seed, blocks * B + 300);
  s.replace(3 * B, B, std::string(B, '\0'));
  return s;
}
// Every seventh block changed.
std::string changed(const std::string& image, std::uint64_t seed) {
  // Works on a copy, since the tests need the old image again as the previous one and as the
  // expected rollback.
  std::string s = image;
  // Changes blocks 1, 8, 15 and so on, each from its own seed: with seed 2 these are 2001, 2008,
  // 2015. A step that landed on the short last block would put a whole block in its place and
  // lengthen the image. The sizes used here avoid that: with 130 the last changed block is 127 and
  // the short one is 130.
  for (std::uint64_t block = 1; block * B < s.size(); block += 7)
    s.replace(block * B, B, chain_text(seed * 1000 + block, B));
  return s;
}

// The largest 64-bit value. The area count starts at 0 and will not get there, so a recorder given
// this number only watches.
constexpr std::uint64_t kNeverFail = ~0ull;

// A FIB recorder that passes areas on to the real one and refuses the one numbered `failAt`,
// as a full disk would. Given `calls`, it notes whether the MTA lock was held when it (and with it
// the real one) went.
class failing_fib_recorder_t final : public IFibRecorder {
 public:
  failing_fib_recorder_t(std::shared_ptr<IFibRecorder> inner, std::uint64_t failAt,
                         std::shared_ptr<mtatest::calls_t> calls, std::shared_ptr<synch::CMtaLock> lock)
      : m_inner(std::move(inner)), m_failAt(failAt), m_calls(std::move(calls)), m_lock(std::move(lock)) {}
  // The note is made before m_inner is released, so it tells how the lock stood when the real
  // recorder's reference was about to go.
  ~failing_fib_recorder_t() override { mtatest::note_destroy(m_calls, m_lock, "fib recorder"); }
  std::string GetName() override { return m_inner->GetName(); }
  void ProcessArea(const io::area::area_ptr_t& area) override {
    // Numbers start at 0 and the refused area is counted too, so failAt 52 refuses the 53rd area
    // and lets later ones through again. The failure is raised once; if it is seen again, somebody
    // above has kept it.
    if (m_seen++ == m_failAt) throw exc::runtime_exc_t("No space left for the area.");
    m_inner->ProcessArea(area);
  }
  void Finalize(const std::shared_ptr<synch::i_completion_port>& port) override { m_inner->Finalize(port); }
  // Passed on without being counted: only areas that come through ProcessArea move the number
  // towards failAt.
  void Write(const io::area::area_t& area) override { m_inner->Write(area); }
  std::uint64_t GetStdBlockSize() override { return m_inner->GetStdBlockSize(); }
  bool IsDirectWrite() override { return m_inner->IsDirectWrite(); }

 private:
  std::shared_ptr<IFibRecorder> m_inner;
  std::uint64_t m_failAt;
  // A plain counter without a guard, so ProcessArea calls on one recorder must come one at a time.
  std::uint64_t m_seen = 0;
  std::shared_ptr<mtatest::calls_t> m_calls;
  std::shared_ptr<synch::CMtaLock> m_lock;
};

class failing_handle_t final : public IFibRecordHandle {
 public:
  // The order of the members matters: m_inner is set first because the recorder is built from
  // m_inner->GetRecorder(), and m_lock last because the recorder still needs a copy of `lock`
  // before it is moved away.
  failing_handle_t(std::shared_ptr<IFibRecordHandle> inner, std::uint64_t failAt,
                   const std::shared_ptr<mtatest::calls_t>& calls, std::shared_ptr<synch::CMtaLock> lock)
      : m_inner(std::move(inner)),
        m_recorder(std::make_shared<failing_fib_recorder_t>(m_inner->GetRecorder(), failAt, calls, lock)),
        m_calls(calls),
        m_lock(std::move(lock)) {}
  ~failing_handle_t() override { mtatest::note_destroy(m_calls, m_lock, "record handle"); }
  bool IsIncremental() override { return m_inner->IsIncremental(); }
  std::shared_ptr<digest::digests_array_t> GetDigests() override { return m_inner->GetDigests(); }
  std::shared_ptr<IFibRecorder> GetRecorder() override { return m_recorder; }
  // The same object as GetRecorder() returns. Handing out the inner handle's writer would let
  // areas pass by the failing recorder.
  std::shared_ptr<io::area::area_write_dev_t> GetAreaWriter() override { return m_recorder; }
  std::uint64_t GetStdBlockSize() override { return m_inner->GetStdBlockSize(); }
  io::block::compression_spec_t GetCompressionSpec() override { return m_inner->GetCompressionSpec(); }
  void SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) override { m_inner->SetProps(props); }
  void Flush() override { m_inner->Flush(); }

 private:
  std::shared_ptr<IFibRecordHandle> m_inner;
  // Held for the life of the handle, so each request for the recorder meets the same area count.
  // When the handle is the last owner, its own destroy note comes before the recorder's.
  std::shared_ptr<failing_fib_recorder_t> m_recorder;
  std::shared_ptr<mtatest::calls_t> m_calls;
  std::shared_ptr<synch::CMtaLock> m_lock;
};

// A backup recorder whose FIB records refuse their area numbered `failAt`; given `calls`, they
// note how they were destroyed.
class failing_brecorder_t final : public IBRecorder {
 public:
  // Without `calls` and `lock` it serves only to inject the failure; with them, and kNeverFail,
  // only to watch the destruction.
  failing_brecorder_t(std::shared_ptr<IBRecorder> inner, std::uint64_t failAt,
                      std::shared_ptr<mtatest::calls_t> calls = nullptr,
                      std::shared_ptr<synch::CMtaLock> lock = nullptr)
      : m_inner(std::move(inner)), m_failAt(failAt), m_calls(std::move(calls)), m_lock(std::move(lock)) {}
  std::uint64_t GetStdBlockSize() override { return m_inner->GetStdBlockSize(); }
  bool TryGetFibSize(const std::string& name, std::uint64_t& size) override {
    return m_inner->TryGetFibSize(name, size);
  }
  // The one operation that is changed: the real handle is wrapped, and each handle gets a fresh
  // area count. Everything else, cloning and metadata import included, goes to the inner recorder
  // as it is.
  std::shared_ptr<IFibRecordHandle> StartFibRecording(const SFibRecordingItem& item, bool ctkAvailable) override {
    return std::make_shared<failing_handle_t>(m_inner->StartFibRecording(item, ctkAvailable), m_failAt, m_calls,
                                              m_lock);
  }
  void ImportExtFibMeta(const SFibRecordingItem& item, const std::shared_ptr<cnt::CPropsDictionary>& props,
                        std::uint64_t fibSize, const std::shared_ptr<digest::digests_array_t>& digests) override {
    m_inner->ImportExtFibMeta(item, props, fibSize, digests);
  }
  std::shared_ptr<IFibMetaImportHandle> BeginExtFibMetaImport(const std::string& name) override {
    return m_inner->BeginExtFibMetaImport(name);
  }
  SPrevBackupsAccessMode GetPrevBackupsAccessMode() override { return m_inner->GetPrevBackupsAccessMode(); }
  std::shared_ptr<IFibCloneHandle> CloneFib(const SFibRecordingItem& item, const stglib::CStgItemPath& srcFolder,
                                            const std::string& srcName) override {
    return m_inner->CloneFib(item, srcFolder, srcName);
  }

 private:
  std::shared_ptr<IBRecorder> m_inner;
  std::uint64_t m_failAt;
  std::shared_ptr<mtatest::calls_t> m_calls;
  std::shared_ptr<synch::CMtaLock> m_lock;
};

// One synthetic run of the image through the apartment; the recorder's storages are opened and
// closed under the MTA lock, as the apartment's commands do. Given `watch`, the FIB record's
// handle and recorder note how they were destroyed.
void synth_run(const apartment_t& apartment, const std::string& full, const std::string* rollback,
               const std::string& image, const std::string& previous,
               const std::shared_ptr<mtatest::calls_t>& watch = nullptr) {
  // Declared outside the guarded block so that it lives through the recording, and held by pointer
  // so that its end can be put under the lock below.
  std::unique_ptr<recorder_t> recorder;
  {
    // The guard covers the opening only. It ends before the recording starts, so that the proxies
    // and the invoke thread can get the lock for themselves.
    synch::CMtaLockGuard guard(apartment.lock);
    const stglib::CStgItemPath path = rollback ? folder_in(*rollback) : stglib::CStgItemPath();
    recorder = std::make_unique<recorder_t>(folder_in(full), rollback ? &path : nullptr);
  }
  // The watching layer goes between the proxy and the real recorder only when `watch` is given;
  // otherwise the proxy wraps the real one directly.
  auto proxy =
      watch
          ? apartment.Wrap(std::make_shared<failing_brecorder_t>(recorder->recorder, kNeverFail, watch, apartment.lock))
          : apartment.Wrap(recorder->recorder);
  // The handle is a temporary that lasts until the end of this statement, so this function no
  // longer holds it when the proxy is released.
  write_image(*proxy->StartFibRecording(item_of(kFile, *plain_options()), false), image, previous);
  // The proxy shares the inner recorder, so it has to let go before the storages are closed under
  // the lock.
  proxy.reset();
  synch::CMtaLockGuard guard(apartment.lock);
  recorder.reset();
}

class MtaRoundTripTest : public backuptest::host_context_test_t {
 protected:
  // Leaves a committed, empty storage on disk for the recorders to open.
  static void Fresh(const std::string& path) { backuptest::commit_and_close(backuptest::create_storage(path, B)); }
  // The chain begins with the storage whose image is wanted, followed by those it builds on:
  // {rollback, full} gives the older image, {full} the newest.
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
  // The same full is written again: it moves on to the second image, while the rollback takes what
  // is needed to get back to the first. The two checks below test one half each.
  synth_run(apartment, full, &rollback, second, first);
  EXPECT_TRUE(RestoresTo({full}, second));
  EXPECT_TRUE(RestoresTo({rollback, full}, first));

  {
    // The block ends the recorder before the last check opens the full for reading.
    const stglib::CStgItemPath path = folder_in(rollback);
    recorder_t recorder(folder_in(full), &path);
    apartment.Wrap(recorder.recorder)->Undir(plain_options());
  }
  EXPECT_TRUE(RestoresTo({full}, first)) << "the rollback brings the first image back";
}

// A run whose storage refuses an area in the middle of a batch: the producer learns of it, the
// FIB is left not completed (no gap is filled in after the failed area) and the rollback brings
// the previous image back.
TEST_F(MtaRoundTripTest, FailedSyntheticRunIsNotCompletedAndRollsBack) {
  const std::string full = m_dir / "JobD2026-12-03T220000.ksf";
  const std::string rollback = m_dir / "JobD2026-12-01T220000.ksr";
  Fresh(full);
  Fresh(rollback);
  apartment_t apartment;
  const std::string first = image_of(1, 130);
  // Built from another seed and not from `first`, so the failed run tries to overwrite far more
  // than the few blocks that change in the other tests.
  const std::string second = changed(image_of(9, 130), 3);
  synth_run(apartment, full, nullptr, first, "");

  const stglib::CStgItemPath rollbackPath = folder_in(rollback);
  std::unique_ptr<recorder_t> recorder;
  {
    synch::CMtaLockGuard guard(apartment.lock);
    recorder = std::make_unique<recorder_t>(folder_in(full), &rollbackPath);
  }
  // Area 52 is well inside the 131 blocks of the image, so there are areas both before and after
  // the one that is refused.
  auto proxy = apartment.Wrap(std::make_shared<failing_brecorder_t>(recorder->recorder, 52));
  auto handle = proxy->StartFibRecording(item_of(kFile, *plain_options()), false);
  auto writer = handle->GetRecorder();
  // Areas may be built against the first image only if the handle is incremental; with an empty
  // base they stand on their own.
  const std::string base = handle->IsIncremental() ? first : std::string();
  // The failure reaches the producer with a later area, or at the latest with the flush.
  std::string failure = testsupport::kNoException;
  // Stops at the first message caught. The area that reports the failure need not be the refused
  // one, so the loop checks the text and not the block number.
  for (std::uint64_t id = 0; id * B < second.size() && failure == testsupport::kNoException; ++id)
    failure = testsupport::first_msg_of([&] { writer->ProcessArea(block_area(id, second, base)); });
  // If all areas were accepted before the failure came back, the flush has to bring it out.
  if (failure == testsupport::kNoException) failure = testsupport::first_msg_of([&] { handle->Flush(); });
  EXPECT_EQ(failure, "No space left for the area.");
  const auto port = std::make_shared<synch::completion_port_t>();
  // The inner recorder throws only for that one area, so the same message here means that the
  // failure was kept. The port must carry it as well, so that whoever waits on the port learns of
  // it too.
  EXPECT_EQ(testsupport::first_msg_of([&] { writer->Finalize(port); }), "No space left for the area.");
  EXPECT_TRUE(port->is_failed());
  std::uint64_t size = 0;
  EXPECT_FALSE(proxy->TryGetFibSize(kFile, size)) << "the FIB of the failed run must not read as completed";
  // Writer, handle and proxy go first, so that the test keeps no part of the FIB record when the
  // recorder closes its storages under the lock.
  writer.reset();
  handle.reset();
  proxy.reset();
  {
    synch::CMtaLockGuard guard(apartment.lock);
    recorder.reset();
  }

  {
    // A new recorder on the same two storages: the undo has to work from what the failed run left
    // on disk.
    recorder_t undo(folder_in(full), &rollbackPath);
    apartment.Wrap(undo.recorder)->Undir(plain_options());
  }
  EXPECT_TRUE(RestoresTo({full}, first));
}

TEST_F(MtaRoundTripTest, TraditionalFullAndIncrementThroughTheProxiesRestoreEqual) {
  const std::string full = m_dir / "JobT2026-12-01T220000.ksf";
  const std::string increment = m_dir / "JobT2026-12-02T220000.ksi";
  Fresh(full);
  Fresh(increment);
  apartment_t apartment;
  const std::string first = image_of(5, 70);
  const std::string second = changed(first, 6);
  // One traditional run: `chain` lists the storages it builds on, empty for a full, and `target`
  // is the one it writes.
  const auto run = [&](const std::vector<std::string>& chain, const std::string& target, const std::string& image,
                       const std::string& previous) {
    std::vector<stglib::CStgItemPath> paths;
    for (const std::string& path : chain) paths.push_back(folder_in(path));
    auto cache = std::make_shared<stglib::cache::CStgsCache>();
    auto proxy = apartment.Wrap(std::make_shared<CTradBRecorder>(
        paths, folder_in(target), std::vector<std::string>{kFile}, SPrevBackupsAccessMode(), cache,
        std::make_shared<io::CRepositoryThrottlingCtx>()));
    const auto handle = proxy->StartFibRecording(item_of(kFile, *plain_options()), false);
    // The previous image is used only if the handle is incremental and really has digests. The &&
    // also keeps GetDigests() from being called on a handle that is not incremental.
    const bool knowsPrevious = handle->IsIncremental() && handle->GetDigests()->GetCount() > 0;
    write_image(*handle, image, knowsPrevious ? previous : std::string());
    // Tried after the image is written, so the restore checks below also show that the refused
    // undo left the backup readable.
    EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { proxy->Undir(plain_options()); }),
              "Proxied backup recorder is not a synthetic recorder: it does not support undir operation.");
    proxy.reset();
    // Closes the storages of this run explicitly; the next run opens the same files through a
    // cache of its own.
    cache->CloseAll();
  };
  run({}, full, first, "");
  run({full}, increment, second, first);
  EXPECT_TRUE(RestoresTo({full}, first));
  EXPECT_TRUE(RestoresTo({increment, full}, second));
}

// Several producers back up their own images at once through one apartment while other threads
// ask whether it is busy; every FIB restores equal, and every FIB record's handle and recorder
// went while the MTA lock was held.
TEST_F(MtaRoundTripTest, ProducersThroughOneApartmentStress) {
  constexpr int kProducers = 4;
  apartment_t apartment;
  // Filled before any thread starts and only read afterwards, which is why the producers can index
  // them without a lock.
  std::vector<std::string> fulls, rollbacks, firsts, seconds;
  for (int i = 0; i < kProducers; ++i) {
    fulls.push_back(m_dir / ("JobS" + std::to_string(i) + "-2026-12-03T220000.ksf"));
    rollbacks.push_back(m_dir / ("JobS" + std::to_string(i) + "-2026-12-01T220000.ksr"));
    Fresh(fulls.back());
    Fresh(rollbacks.back());
    // Seeds 100 to 103 and sizes of 55, 60, 65 and 70 blocks give each producer its own image, so
    // data that ended up in another producer's FIB would fail the restore.
    firsts.push_back(image_of(100 + i, 55 + 5 * i));
    seconds.push_back(changed(firsts.back(), 200 + i));
  }
  std::atomic<bool> done{false};
  std::vector<std::thread> askers;
  for (int i = 0; i < 2; ++i)
    askers.emplace_back([&] {
      // Asking often, not in a tight loop: two spinning askers on two cores would starve the
      // producers whose busy marks they race with.
      while (!done) {
        // The answer is dropped: it may be either while producers run. What counts is that the
        // question races with the proxies that mark the apartment busy.
        apartment.busy->IsBusy();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  const auto watch = std::make_shared<mtatest::calls_t>();
  std::vector<std::thread> producers;
  // The index is captured by value because the loop goes on changing it while the threads run; the
  // rest is shared by reference and outlives the joins below.
  for (int i = 0; i < kProducers; ++i)
    producers.emplace_back([&, i] {
      synth_run(apartment, fulls[i], nullptr, firsts[i], "", watch);
      // Within one producer the runs follow each other, since this one needs the full that the
      // first has closed. Only different producers overlap.
      synth_run(apartment, fulls[i], &rollbacks[i], seconds[i], firsts[i], watch);
    });
  // Producers are joined before `done` is set, so the askers keep asking through the whole of the
  // recording.
  for (auto& t : producers) t.join();
  done = true;
  for (auto& t : askers) t.join();
  const auto destroys = watch->Destroys();
  // With 4 producers this is 2 objects times 2 runs times 4, so 16 notes. The exact number
  // matters: a record that was never destroyed would leave no note for the loop below to check.
  EXPECT_EQ(destroys.size(), 2u * 2 * kProducers) << "a handle and a recorder for each run";
  for (const auto& d : destroys) EXPECT_TRUE(d.held) << d.what << " went without the MTA lock";
  // Asked once all runs are over: a busy mark that was set and not taken back would still show
  // here.
  EXPECT_FALSE(apartment.busy->IsBusy());
  for (int i = 0; i < kProducers; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(RestoresTo({fulls[i]}, seconds[i]));
    EXPECT_TRUE(RestoresTo({rollbacks[i], fulls[i]}, firsts[i]));
  }
}

}  // namespace
}  // namespace backup::mta_round_trip_test
