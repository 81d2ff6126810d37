// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "StgLib/cloudclientlib/cloud_object_store.h"
#include "core/exc/exceptions.h"

// An object store in memory for the tests of the cloud block map: objects
// and folders in maps, tasks that complete at once or when the test says
// so, failures injected by object name. Every operation is recorded.
namespace cloudtest {

using cloudclientlib::cloud_task_ptr_t;
using cloudclientlib::cloud_tasks_t;
using cloudclientlib::object_data_ptr_t;

// The kind decides what a task does on completion and is what count() filters by. Plain and
// versioned writes store bytes alike but stay separate kinds, so a test can tell which path was
// used.
enum class op_t { read, read_version, write, write_versioned, copy, create_folder };

// State every task of one store shares: one lock and one condition, so a
// waiter over several tasks wakes when any of them completes.
struct store_state_t {
  // Guards the fields below, the done and failure fields of the tasks, and the store's started and
  // writeDates lists. It is not recursive, so code that holds it must not call a method that locks
  // it.
  std::mutex mutex;
  // Notified when a task starts, when one completes and when a waiter begins to wait, so a test
  // blocked in await rechecks its condition at each of these moments.
  std::condition_variable changed;
  std::map<std::string, std::vector<char>> objects;
  std::map<std::string, std::vector<char>> versions;  // name + "@" + version id
  std::set<std::string> folders;
  std::set<std::string> failingNames;
  // Counts the waits begun on any_task_t, including those that return at once. Tests watch it to
  // learn that another thread has reached its wait.
  std::uint64_t waiterWaits = 0;
};

// Records an operation at creation and carries it out at completion. A held copy therefore takes
// its source's bytes as they are when it completes, not when it was started.
class memory_task_t : public cloudclientlib::ICloudTask {
 public:
  memory_task_t(std::shared_ptr<store_state_t> state, op_t op, std::string name, std::string second,
                object_data_ptr_t data)
      : m_state(std::move(state)), op(op), name(std::move(name)), second(std::move(second)), data(std::move(data)) {}

  // Waits without a time limit. The failure text is kept, so waiting again on a failed task throws
  // the same error again.
  void Wait() override {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->changed.wait(lock, [this] { return done; });
    if (!failure.empty()) throw exc::runtime_exc_t(failure);
  }
  // Also true for a failed task; the error itself comes out of Wait alone.
  bool IsDone() override {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return done;
  }

  // Applies the operation to the store, or fails it; wakes every waiter.
  void Complete() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    CompleteLocked();
  }

  // The caller must hold the state's mutex. Start and complete_all use this form because they
  // already hold it.
  void CompleteLocked() {
    // Makes a repeated completion harmless. Without it, complete_all would apply old writes again
    // and could replace newer bytes of the same name.
    if (done) return;
    // Both names are checked, so a copy also fails when its destination is listed; the message
    // still shows the source.
    if (m_state->failingNames.count(name) != 0 || m_state->failingNames.count(second) != 0) {
      failure = "Injected store failure: " + name;
    } else {
      Apply();
    }
    // Set after the result or the failure text is in place and under the same lock, so a thread
    // that sees done also sees the outcome.
    done = true;
    m_state->changed.notify_all();
  }

  const std::shared_ptr<store_state_t> m_state;
  const op_t op;
  const std::string name;
  // The copy's destination or the version id.
  const std::string second;
  // Shared with the caller: a read fills this buffer in place, and a write copies from it at
  // completion. Null for copies and folders, which do not touch it.
  const object_data_ptr_t data;
  bool done = false;
  std::string failure;

 private:
  void Apply() {
    auto& objects = m_state->objects;
    switch (op) {
      case op_t::read:
      case op_t::read_version: {
        const auto& from = op == op_t::read ? objects : m_state->versions;
        // Versions live in their own map under a joined key: name "/a" with version "7" is looked
        // up as "/a@7".
        const auto found = from.find(op == op_t::read ? name : name + "@" + second);
        if (found == from.end()) {
          failure = "Object not found: " + name;
          return;
        }
        data->assign(found->second.begin(), found->second.end());
        return;
      }
      case op_t::write:
      case op_t::write_versioned:
        objects[name].assign(data->begin(), data->end());
        return;
      case op_t::copy: {
        const auto found = objects.find(name);
        if (found == objects.end()) {
          failure = "Object not found: " + name;
          return;
        }
        objects[second] = found->second;
        return;
      }
      case op_t::create_folder:
        m_state->folders.insert(name);
        return;
    }
  }
};

// Completes when any of its tasks has completed.
class any_task_t : public cloudclientlib::ICloudTask {
 public:
  any_task_t(std::shared_ptr<store_state_t> state, cloud_tasks_t tasks)
      : m_state(std::move(state)), m_tasks(std::move(tasks)) {}

  // Counts and announces itself before blocking, so a test can see that the wait was reached. It
  // returns for a failed task too and does not throw its error; the caller has to wait on that
  // task to get it.
  void Wait() override {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    ++m_state->waiterWaits;
    m_state->changed.notify_all();
    m_state->changed.wait(lock, [this] { return AnyDone(); });
  }
  bool IsDone() override {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return AnyDone();
  }

 private:
  bool AnyDone() const {
    for (const auto& task : m_tasks) {
      // Reads the field directly because the mutex is already held and IsDone would lock it again.
      // The cast is unchecked, so the list may hold nothing but memory_task_t objects.
      if (static_cast<memory_task_t&>(*task).done) return true;
    }
    // An empty list counts as done; otherwise a wait on it would never end.
    return m_tasks.empty();
  }

  std::shared_ptr<store_state_t> m_state;
  cloud_tasks_t m_tasks;
};

class memory_waiter_t : public cloudclientlib::ICloudTaskWaiter {
 public:
  explicit memory_waiter_t(std::shared_ptr<store_state_t> state) : m_state(std::move(state)) {}
  cloud_task_ptr_t Wait(const cloud_tasks_t& tasks) override { return std::make_shared<any_task_t>(m_state, tasks); }

 private:
  std::shared_ptr<store_state_t> m_state;
};

class memory_object_store_t;

// Keeps a plain reference to the store and starts its tasks there, so they share one list and one
// numbering with the unversioned ones. The store must outlive this object.
class memory_versioned_store_t : public cloudclientlib::ICloudVersionedStore {
 public:
  explicit memory_versioned_store_t(memory_object_store_t& store) : m_store(store) {}
  cloud_task_ptr_t ReadObjectVersion(const std::string& name, const std::string& versionId,
                                     const object_data_ptr_t& buffer) override;
  cloud_task_ptr_t WriteObject(const std::string& name, const object_data_ptr_t& data,
                               const cloudclientlib::write_options_t& options,
                               const std::optional<util::CDateTime>& date) override;

 private:
  memory_object_store_t& m_store;
};

class memory_object_store_t : public cloudclientlib::ICloudObjectStore {
 public:
  explicit memory_object_store_t(std::uint32_t limit = 8) : limit(limit) {}

  // Settings a test changes before use: held tasks complete only through
  // complete / complete_all.
  std::uint32_t limit;
  bool holdWrites = false;  // writes and copies
  bool holdReads = false;

  cloud_task_ptr_t ReadObject(const std::string& name, const object_data_ptr_t& buffer) override {
    return Start(op_t::read, name, "", buffer, holdReads);
  }
  cloud_task_ptr_t WriteObject(const std::string& name, const object_data_ptr_t& data) override {
    return Start(op_t::write, name, "", data, holdWrites);
  }
  cloud_task_ptr_t CopyObject(const std::string& source, const std::string& destination) override {
    return Start(op_t::copy, source, destination, nullptr, holdWrites);
  }
  cloud_task_ptr_t CreateFolder(const std::string& name) override {
    return Start(op_t::create_folder, name, "", nullptr, false);
  }
  bool IsFolderExist(const std::string& name) override {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->folders.count(name) != 0;
  }
  std::uint32_t GetMaxParallelTasks() override { return limit; }
  std::shared_ptr<cloudclientlib::ICloudTaskWaiter> CreateTaskWaiter() override {
    return std::make_shared<memory_waiter_t>(state);
  }
  std::shared_ptr<cloudclientlib::ICloudVersionedStore> GetVersionedStore() override {
    return std::make_shared<memory_versioned_store_t>(*this);
  }

  // The common path of the task-starting operations. A task that is not held is completed before
  // it is returned, and its failure is kept in the task, so starting an operation does not report
  // it.
  cloud_task_ptr_t Start(op_t op, const std::string& name, const std::string& second, const object_data_ptr_t& data,
                         bool hold) {
    auto task = std::make_shared<memory_task_t>(state, op, name, second, data);
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      started.push_back(task);
      if (!hold) task->CompleteLocked();
      state->changed.notify_all();
    }
    return task;
  }

  // Test side.
  void complete(std::size_t index) { Task(index)->Complete(); }
  // Goes in starting order under one lock, so the later of two writes to a name wins and no waiter
  // runs in between.
  void complete_all() {
    std::lock_guard<std::mutex> lock(state->mutex);
    for (const auto& task : started) task->CompleteLocked();
  }
  // The name is looked up when a task completes, so this also affects held tasks that were started
  // earlier.
  void fail_on(const std::string& name) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->failingNames.insert(name);
  }
  void put(const std::string& name, const std::vector<char>& bytes) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->objects[name] = bytes;
  }
  void put_version(const std::string& name, const std::string& versionId, const std::vector<char>& bytes) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->versions[name + "@" + versionId] = bytes;
  }
  bool has_object(const std::string& name) {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->objects.count(name) != 0;
  }
  // An absent object gives an empty vector, just like a stored object without bytes; has_object
  // tells the two apart.
  std::vector<char> object(const std::string& name) {
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto found = state->objects.find(name);
    return found == state->objects.end() ? std::vector<char>() : found->second;
  }
  std::set<std::string> folders() {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->folders;
  }
  std::size_t started_count() {
    std::lock_guard<std::mutex> lock(state->mutex);
    return started.size();
  }
  std::size_t count(op_t op) {
    std::lock_guard<std::mutex> lock(state->mutex);
    std::size_t n = 0;
    for (const auto& task : started) n += task->op == op ? 1 : 0;
    return n;
  }
  std::shared_ptr<memory_task_t> Task(std::size_t index) {
    std::lock_guard<std::mutex> lock(state->mutex);
    return started.at(index);
  }
  std::vector<std::shared_ptr<memory_task_t>> tasks() {
    std::lock_guard<std::mutex> lock(state->mutex);
    return started;
  }
  std::uint64_t waiter_waits() {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->waiterWaits;
  }
  // Waits (at most 10 s) until the condition holds over the store's state.
  bool await(const std::function<bool()>& condition) {
    // The condition runs with the mutex held and must read the state's fields directly. The result
    // is the condition's last value, so false means the time ran out.
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->changed.wait_for(lock, std::chrono::seconds(10), condition);
  }

  const std::shared_ptr<store_state_t> state = std::make_shared<store_state_t>();
  std::vector<std::shared_ptr<memory_task_t>> started;
  std::vector<std::optional<util::CDateTime>> writeDates;
};

inline cloud_task_ptr_t memory_versioned_store_t::ReadObjectVersion(const std::string& name,
                                                                    const std::string& versionId,
                                                                    const object_data_ptr_t& buffer) {
  return m_store.Start(op_t::read_version, name, versionId, buffer, m_store.holdReads);
}

inline cloud_task_ptr_t memory_versioned_store_t::WriteObject(const std::string& name, const object_data_ptr_t& data,
                                                              const cloudclientlib::write_options_t&,
                                                              const std::optional<util::CDateTime>& date) {
  {
    // The inner block releases the mutex before Start, which locks it again; holding it across the
    // call would deadlock.
    std::lock_guard<std::mutex> lock(m_store.state->mutex);
    m_store.writeDates.push_back(date);
  }
  return m_store.Start(op_t::write_versioned, name, "", data, m_store.holdWrites);
}

}  // namespace cloudtest
