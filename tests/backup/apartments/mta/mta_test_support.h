// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "StgLib/stglib/recorder/fib_recorder.h"
#include "backup/recorders/b_recorder.h"
#include "backup/recorders/ext_fib_meta_import.h"
#include "backup/recorders/fib_clone.h"
#include "backup/recorders/fib_record_handle.h"
#include "backup/recorders/fib_recording_item.h"
#include "backup/recorders/prev_backups_access_mode.h"
#include "core/exc/exceptions.h"
#include "core/synch/completion_port.h"
#include "core/synch/mta_lock.h"
#include "io/area/area.h"

// Fakes and probes for the tests of the MTA proxies.
namespace mtatest {

// Tells for sure whether the MTA lock is held, without a time-out: a thread of its own tries to
// take it once, and fails only while another thread holds it. The asking thread cannot tell on its
// own: a recursive lock lets its holder in again, and anyone in when it is free.
class lock_probe_t {
 public:
  explicit lock_probe_t(std::shared_ptr<synch::CMtaLock> lock) : m_lock(std::move(lock)) {}

  // Some thread holds the lock now: the asking one or any other.
  bool Held() const {
    bool taken = false;
    std::thread([&] {
      taken = m_lock->TryLock();
      if (taken) m_lock->Unlock();
    }).join();
    return !taken;
  }
  // The asking thread holds it: it is held, and this thread gets in at once. Only another thread
  // that let go between the two tries could pass for the asker.
  bool HeldByThisThread() const {
    if (!Held() || !m_lock->TryLock()) return false;
    m_lock->Unlock();
    return true;
  }

 private:
  std::shared_ptr<synch::CMtaLock> m_lock;
};

// One destruction a fake saw: what, whether the MTA lock was held then, and on which thread.
struct destroy_t {
  std::string what;
  bool held = false;
  std::uint64_t thread = 0;
};

// What a fake saw: the calls by name, in order, and how its destruction went.
struct calls_t {
  std::mutex mutex;
  std::vector<std::string> names;
  bool destroyed = false;
  bool lockHeldAtDestroy = false;
  std::uint64_t destroyThread = 0;
  // What was destroyed, in order.
  std::vector<destroy_t> destroys;

  void Add(const std::string& name) {
    std::lock_guard<std::mutex> guard(mutex);
    names.push_back(name);
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> guard(mutex);
    return names;
  }
  std::vector<destroy_t> Destroys() {
    std::lock_guard<std::mutex> guard(mutex);
    return destroys;
  }
};

inline std::uint64_t this_thread_hash() { return std::hash<std::thread::id>()(std::this_thread::get_id()); }

// Drops `ptr` on a thread of its own; returns that thread's hash.
template <class Ptr>
std::uint64_t reset_on_another_thread(Ptr& ptr) {
  std::uint64_t thread = 0;
  std::thread([&] {
    thread = this_thread_hash();
    ptr.reset();
  }).join();
  return thread;
}

// Records at destruction whether the destroying thread held the MTA lock then.
inline void note_destroy(const std::shared_ptr<calls_t>& calls, const std::shared_ptr<synch::CMtaLock>& lock,
                         const std::string& what) {
  if (!calls) return;
  const bool held = lock && lock_probe_t(lock).HeldByThisThread();
  std::lock_guard<std::mutex> guard(calls->mutex);
  calls->lockHeldAtDestroy = held;
  calls->destroyed = true;
  calls->destroyThread = this_thread_hash();
  calls->destroys.push_back({what, held, calls->destroyThread});
}

// The fakes below note their destruction when given the MTA lock.
class fake_clone_operation_t final : public backup::IFibCloneAtomicOperation {
 public:
  fake_clone_operation_t(std::shared_ptr<calls_t> calls, std::uint64_t changes,
                         std::shared_ptr<synch::CMtaLock> lock = nullptr)
      : m_calls(std::move(calls)), m_changes(changes), m_lock(std::move(lock)) {}
  ~fake_clone_operation_t() override {
    if (m_lock) note_destroy(m_calls, m_lock, "clone step");
  }
  std::uint64_t Execute() override {
    m_calls->Add("Execute");
    return m_changes;
  }

 private:
  std::shared_ptr<calls_t> m_calls;
  std::uint64_t m_changes;
  std::shared_ptr<synch::CMtaLock> m_lock;
};

// Hands out `steps` steps, the n-th reporting n changes, then nothing.
class fake_clone_handle_t final : public backup::IFibCloneHandle {
 public:
  fake_clone_handle_t(std::shared_ptr<calls_t> calls, std::uint64_t steps,
                      std::shared_ptr<synch::CMtaLock> lock = nullptr)
      : m_calls(std::move(calls)), m_steps(steps), m_lock(std::move(lock)) {}
  ~fake_clone_handle_t() override {
    if (m_lock) note_destroy(m_calls, m_lock, "clone handle");
  }
  std::shared_ptr<backup::IFibCloneAtomicOperation> TakeNextOperation() override {
    m_calls->Add("TakeNextOperation");
    if (m_taken == m_steps) return nullptr;
    return std::make_shared<fake_clone_operation_t>(m_calls, ++m_taken, m_lock);
  }

 private:
  std::shared_ptr<calls_t> m_calls;
  std::uint64_t m_steps;
  std::shared_ptr<synch::CMtaLock> m_lock;
  std::uint64_t m_taken = 0;
};

class fake_meta_import_t final : public backup::IFibMetaImportHandle {
 public:
  explicit fake_meta_import_t(std::shared_ptr<calls_t> calls, bool failParts = false,
                              std::shared_ptr<synch::CMtaLock> lock = nullptr)
      : m_calls(std::move(calls)), m_failParts(failParts), m_lock(std::move(lock)) {}
  ~fake_meta_import_t() override {
    if (m_lock) note_destroy(m_calls, m_lock, "meta import");
  }
  void ImportPart(std::uint64_t offset, std::uint64_t size,
                  const std::shared_ptr<digest::digests_array_t>& /*digests*/) override {
    m_calls->Add("ImportPart " + std::to_string(offset) + " " + std::to_string(size));
    if (m_failParts) throw exc::runtime_exc_t("part refused");
  }
  void Finish() override { m_calls->Add("Finish"); }

 private:
  std::shared_ptr<calls_t> m_calls;
  bool m_failParts;
  std::shared_ptr<synch::CMtaLock> m_lock;
};

// A backup recorder that records its calls; Base is IBRecorder (a traditional recorder) or
// ISynthBRecorder.
template <class Base>
class fake_recorder_base_t : public Base {
 public:
  fake_recorder_base_t(std::shared_ptr<calls_t> calls, std::shared_ptr<synch::CMtaLock> lock)
      : m_calls(std::move(calls)), m_lock(std::move(lock)) {}
  virtual ~fake_recorder_base_t() { note_destroy(m_calls, m_lock, "recorder"); }

  std::function<std::shared_ptr<backup::IFibRecordHandle>(const backup::SFibRecordingItem&, bool)> onStart;
  std::function<void(const std::string&)> onCall;

  std::uint64_t GetStdBlockSize() override {
    Note("GetStdBlockSize");
    return 4096;
  }
  bool TryGetFibSize(const std::string& name, std::uint64_t& size) override {
    Note("TryGetFibSize " + name);
    size = 77;
    return true;
  }
  std::shared_ptr<backup::IFibRecordHandle> StartFibRecording(const backup::SFibRecordingItem& item,
                                                              bool ctkAvailable) override {
    Note("StartFibRecording " + item.name + (ctkAvailable ? " ctk" : ""));
    return onStart ? onStart(item, ctkAvailable) : nullptr;
  }
  void ImportExtFibMeta(const backup::SFibRecordingItem& item, const std::shared_ptr<cnt::CPropsDictionary>&,
                        std::uint64_t fibSize, const std::shared_ptr<digest::digests_array_t>&) override {
    Note("ImportExtFibMeta " + item.name + " " + std::to_string(fibSize));
  }
  std::shared_ptr<backup::IFibMetaImportHandle> BeginExtFibMetaImport(const std::string& name) override {
    Note("BeginExtFibMetaImport " + name);
    return std::make_shared<fake_meta_import_t>(m_calls, name == "bad");
  }
  backup::SPrevBackupsAccessMode GetPrevBackupsAccessMode() override {
    Note("GetPrevBackupsAccessMode");
    return backup::SPrevBackupsAccessMode(backup::SPrevBackupsAccessMode::EEnabledIfNoCtk);
  }
  std::shared_ptr<backup::IFibCloneHandle> CloneFib(const backup::SFibRecordingItem& item, const stglib::CStgItemPath&,
                                                    const std::string& srcName) override {
    Note("CloneFib " + item.name + " " + srcName);
    return std::make_shared<fake_clone_handle_t>(m_calls, 2);
  }

 protected:
  void Note(const std::string& name) {
    m_calls->Add(name);
    if (onCall) onCall(name);
  }

  std::shared_ptr<calls_t> m_calls;
  std::shared_ptr<synch::CMtaLock> m_lock;
};

using fake_trad_recorder_t = fake_recorder_base_t<backup::IBRecorder>;

class fake_synth_recorder_t final : public fake_recorder_base_t<backup::ISynthBRecorder> {
 public:
  using fake_recorder_base_t::fake_recorder_base_t;

  void Undir(const std::shared_ptr<stglib::tstg::SFibRecordOptions>&) override { Note("Undir"); }
  void UndirItems(const std::shared_ptr<stglib::tstg::SFibRecordOptions>&, const std::vector<std::string>&) override {
    Note("UndirItems");
  }
  void Patch(const std::vector<stglib::CStgItemPath>&, const std::vector<std::string>&,
             const std::shared_ptr<stglib::tstg::SFibRecordOptions>&) override {
    Note("Patch");
  }
  void CompileArchivedFib(const std::vector<stglib::CStgItemPath>&, const std::string&,
                          const backup::SFibRecordingItem&) override {
    Note("CompileArchivedFib");
  }
  void CompileFullArchivedFib(const std::vector<stglib::CStgItemPath>&, const std::string&,
                              const backup::SFibRecordingItem&) override {
    Note("CompileFullArchivedFib");
  }
};

// A FIB recorder that notes the offsets of the areas it writes and how it was finalized. `onArea`
// runs before an area is noted, with the area's number in the order written (from 0); it may
// delay or throw.
class fake_fib_recorder_t final : public backup::IFibRecorder {
 public:
  fake_fib_recorder_t(std::shared_ptr<calls_t> calls, std::shared_ptr<synch::CMtaLock> lock, bool directWrite)
      : m_calls(std::move(calls)), m_lock(std::move(lock)), m_directWrite(directWrite) {}
  ~fake_fib_recorder_t() override { note_destroy(m_calls, m_lock, "fib recorder"); }

  std::function<void(std::uint64_t)> onArea;
  // Runs when the FIB is finalized; it may throw.
  std::function<void()> onFinalize;

  std::string GetName() override { return "disk.img"; }
  void ProcessArea(const io::area::area_ptr_t& area) override {
    const std::uint64_t number = m_seen++;
    if (m_inside.fetch_add(1) != 0) m_overlapped = true;
    try {
      if (onArea) onArea(number);
    } catch (...) {
      --m_inside;
      throw;
    }
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_offsets.push_back(area->GetOffset());
    }
    --m_inside;
  }
  void Finalize(const std::shared_ptr<synch::i_completion_port>& port) override {
    m_calls->Add(port->is_failed() ? "Finalize failed" : "Finalize");
    if (onFinalize) onFinalize();
  }
  // Notes how many queued areas were written before the raw one.
  void Write(const io::area::area_t&) override { m_calls->Add("Write after " + std::to_string(Offsets().size())); }
  std::uint64_t GetStdBlockSize() override { return 4096; }
  bool IsDirectWrite() override { return m_directWrite; }

  std::vector<std::uint64_t> Offsets() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_offsets;
  }
  bool Overlapped() const { return m_overlapped; }

 private:
  std::shared_ptr<calls_t> m_calls;
  std::shared_ptr<synch::CMtaLock> m_lock;
  const bool m_directWrite;
  std::atomic<std::uint64_t> m_seen{0};
  std::atomic<int> m_inside{0};
  std::atomic<bool> m_overlapped{false};
  std::mutex m_mutex;
  std::vector<std::uint64_t> m_offsets;
};

class fake_record_handle_t final : public backup::IFibRecordHandle {
 public:
  fake_record_handle_t(std::shared_ptr<calls_t> calls, std::shared_ptr<synch::CMtaLock> lock,
                       std::shared_ptr<fake_fib_recorder_t> recorder)
      : m_calls(std::move(calls)), m_lock(std::move(lock)), m_recorder(std::move(recorder)) {}
  ~fake_record_handle_t() override { note_destroy(m_calls, m_lock, "record handle"); }

  bool IsIncremental() override {
    m_calls->Add("IsIncremental");
    return true;
  }
  std::shared_ptr<digest::digests_array_t> GetDigests() override {
    m_calls->Add("GetDigests");
    return nullptr;
  }
  std::shared_ptr<backup::IFibRecorder> GetRecorder() override { return m_recorder; }
  std::shared_ptr<io::area::area_write_dev_t> GetAreaWriter() override { return m_recorder; }
  std::uint64_t GetStdBlockSize() override {
    m_calls->Add("GetStdBlockSize");
    return 8192;
  }
  io::block::compression_spec_t GetCompressionSpec() override {
    m_calls->Add("GetCompressionSpec");
    return io::block::compression_spec_t(io::block::compression_spec_t::kExact, 7);
  }
  void SetProps(const std::shared_ptr<cnt::CPropsDictionary>&) override { m_calls->Add("SetProps"); }
  void Flush() override { m_calls->Add("Flush"); }

 private:
  std::shared_ptr<calls_t> m_calls;
  std::shared_ptr<synch::CMtaLock> m_lock;
  std::shared_ptr<fake_fib_recorder_t> m_recorder;
};

}  // namespace mtatest
