// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/cloudclientlib/cloud_parallel_writer.h"

#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/log/exc_log.h"
#include "logging/channels.h"

namespace cloudclientlib {

// Starts object-store uploads and copies as parallel tasks and keeps three records in step for
// each pending one: the task list, a map from task address to its data, and the set of target
// names. Upload and Copy first collect finished tasks, then repeat the matching Try call, waiting
// for some task between attempts. StartTask adds to all three records and CollectCompletedTasks
// removes from them, so a name or place is free again only after a collection. ReadObject looks
// for a pending upload's buffer before it asks the store. Callers need Flush to learn how the last
// tasks ended, since the destructor only logs failures.
CCloudParallelWriter::CCloudParallelWriter(std::shared_ptr<ICloudObjectStore> store,
                                           std::optional<util::CDateTime> writeDate)
    : m_store(std::move(store)), m_writeDate(std::move(writeDate)) {
  // A store that allows no task at all would make every write wait for
  // ever; it gets one place instead.
  m_limit = m_store->GetMaxParallelTasks();
  if (m_limit == 0) m_limit = 1;
}

CCloudParallelWriter::~CCloudParallelWriter() {
  try {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_pending.empty()) {
      logging::channels::stg().warning("Cloud file writer was not flushed before finalization");
      for (const cloud_task_ptr_t& task : m_pending) task->Wait();
      CollectCompletedTasks();
    }
  } catch (const std::exception& e) {
    logging::log_error_exc("Failed to finalize cloud block writer", e);
  }
}

std::uint64_t CCloudParallelWriter::GetPendingCount() const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_pending.size();
}

CCloudParallelWriter::STaskData CCloudParallelWriter::GetTaskData(const cloud_task_ptr_t& task) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const auto found = m_taskData.find(task.get());
  if (found == m_taskData.end()) throw exc::runtime_exc_t("Task data is not exist");
  return found->second;
}

void CCloudParallelWriter::CollectCompletedTasks() {
  std::size_t end = m_pending.size();
  // Collected tasks are swapped behind `end` and dropped at the end, also
  // when a failed task ends the pass: a task whose data is already gone
  // must not stay in the list.
  struct drop_collected_t {
    cloud_tasks_t& tasks;
    std::size_t& end;
    ~drop_collected_t() { tasks.resize(end); }
  } drop{m_pending, end};
  std::size_t i = 0;
  while (i < end) {
    const cloud_task_ptr_t task = m_pending[i];
    if (!task->IsDone()) {
      ++i;
      continue;
    }
    // The task is already done, so this does not block; it is here to throw the task's failure
    // before any record is erased, which keeps the failed task and its name pending.
    task->Wait();
    const STaskData data = GetTaskData(task);
    m_pendingNames.erase(data.name);
    m_taskData.erase(task.get());
    --end;
    // The index stays put because this position now holds a task not yet looked at. With A, B, C
    // pending and A done, end drops to 2 and the list becomes C, B, A; C is checked next, and the
    // final resize to 2 drops A.
    std::swap(m_pending[i], m_pending[end]);
  }
}

void CCloudParallelWriter::StartTask(const std::string& name, bool hasData, const object_data_ptr_t& data,
                                     const cloud_task_ptr_t& task) {
  m_pending.push_back(task);
  // The raw address is a sound key only while the task lives. The pending list holds it until its
  // map entry is gone, so no new task can get the same address meanwhile.
  m_taskData[task.get()] = STaskData{name, hasData, data};
  m_pendingNames.insert(name);
}

bool CCloudParallelWriter::TryUpload(const std::string& name, const object_data_ptr_t& data) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // Finished tasks count until they are collected: with a limit of 4 and four listed tasks, a call
  // is refused even if one of them is done.
  if (m_pending.size() >= m_limit || m_pendingNames.count(name) != 0) return false;
  cloud_task_ptr_t task = m_writeDate ? m_store->GetVersionedStore()->WriteObject(name, data, {}, m_writeDate)
                                      : m_store->WriteObject(name, data);
  StartTask(name, true, data, task);
  return true;
}

bool CCloudParallelWriter::TryCopy(const std::string& source, const std::string& destination) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_pending.size() >= m_limit || m_pendingNames.count(destination) != 0) return false;
  // Only the destination is marked busy. The entry carries no bytes, so ReadObject passes over it
  // and goes to the store.
  StartTask(destination, false, nullptr, m_store->CopyObject(source, destination));
  return true;
}

void CCloudParallelWriter::WaitForTasks() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_pending.empty()) return;
  try {
    cloud_task_ptr_t any = m_store->CreateTaskWaiter()->Wait(m_pending);
    any->Wait();
    CollectCompletedTasks();
  } catch (const std::exception& e) {
    // Failures of the waiter, of its task and of the collection all come through this handler;
    // Flush has no such step.
    exc::rethrow_with_trace("Write task completion error", e);
  }
}

void CCloudParallelWriter::Upload(const std::string& name, const object_data_ptr_t& data) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  CollectCompletedTasks();
  // A place is free or the name is pending only while some task is pending,
  // so each wait ends with at least one task collected or a failure.
  while (!TryUpload(name, data)) WaitForTasks();
}

void CCloudParallelWriter::Copy(const std::string& source, const std::string& destination) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  CollectCompletedTasks();
  while (!TryCopy(source, destination)) WaitForTasks();
}

object_data_ptr_t CCloudParallelWriter::ReadObject(const std::string& name) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The name may belong to a copy, so finding it in the set is not enough and the loop also
    // checks hasData.
    if (m_pendingNames.count(name) != 0) {
      for (const cloud_task_ptr_t& task : m_pending) {
        const auto found = m_taskData.find(task.get());
        if (found != m_taskData.end() && found->second.hasData && found->second.name == name) return found->second.data;
      }
    }
  }
  auto buffer = std::make_shared<object_data_t>();
  m_store->ReadObject(name, buffer)->Wait();
  return buffer;
}

void CCloudParallelWriter::Flush() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  for (const cloud_task_ptr_t& task : m_pending) task->Wait();
  CollectCompletedTasks();
}

}  // namespace cloudclientlib
