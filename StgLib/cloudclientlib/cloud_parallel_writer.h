// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "StgLib/cloudclientlib/cloud_object_store.h"
#include "core/util/date_time.h"

namespace cloudclientlib {

// Runs uploads and in-store copies as parallel tasks of one object store:
// at most the store's limit of tasks pending at once, never two pending
// tasks on one object name. The bytes of a pending upload answer reads of
// that object. Failures of a task surface when the task is next collected
// or waited for; a failed task stays pending (with its name), so every
// later Upload, Copy or Flush meets the failure again.
//
// Every public operation may be called from any thread. Upload, Copy and
// Flush hold the recursive lock for their whole run, waits included;
// ReadObject holds it only while it looks at the pending uploads.
class CCloudParallelWriter {
 public:
  struct STaskData {
    std::string name;
    bool hasData = false;
    // The bytes being uploaded; empty for a copy.
    object_data_ptr_t data;
  };

  // With a write date every upload goes through the versioned store with it.
  CCloudParallelWriter(std::shared_ptr<ICloudObjectStore> store, std::optional<util::CDateTime> writeDate);
  // Waits for what is still pending; logs instead of throwing.
  ~CCloudParallelWriter();
  CCloudParallelWriter(const CCloudParallelWriter&) = delete;
  CCloudParallelWriter& operator=(const CCloudParallelWriter&) = delete;

  // Start the task and return without waiting for it; they wait only for a
  // free place or for a pending task on the same name.
  void Upload(const std::string& name, const object_data_ptr_t& data);
  void Copy(const std::string& source, const std::string& destination);
  // The start step alone: false when the limit is reached or the name is pending.
  bool TryUpload(const std::string& name, const object_data_ptr_t& data);
  bool TryCopy(const std::string& source, const std::string& destination);

  // The very buffer of a pending upload of `name`, else the object read
  // from the store (a pending copy is not waited for).
  object_data_ptr_t ReadObject(const std::string& name);
  // Waits for every pending task in list order, then collects them. The
  // first failure passes on unchanged and nothing is collected.
  void Flush();
  // One wait for any pending task, then a collection.
  void WaitForTasks();
  // "Task data is not exist" for a task that is not pending.
  STaskData GetTaskData(const cloud_task_ptr_t& task) const;

  std::uint64_t GetLimit() const { return m_limit; }
  std::uint64_t GetPendingCount() const;

 private:
  void CollectCompletedTasks();
  void StartTask(const std::string& name, bool hasData, const object_data_ptr_t& data, const cloud_task_ptr_t& task);

  mutable std::recursive_mutex m_lock;
  cloud_tasks_t m_pending;
  std::unordered_map<const ICloudTask*, STaskData> m_taskData;
  std::set<std::string> m_pendingNames;
  std::shared_ptr<ICloudObjectStore> m_store;
  std::uint64_t m_limit;
  std::optional<util::CDateTime> m_writeDate;
};

}  // namespace cloudclientlib
