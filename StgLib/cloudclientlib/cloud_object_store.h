// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/io/array.h"
#include "core/util/date_time.h"

// The cloud object store as the cloud block map reaches it. No store is
// built into the program: whoever opens a storage over a cloud block map
// supplies one. Every operation that does I/O returns a task and runs on
// the store's side; its failure comes out of ICloudTask::Wait.
namespace cloudclientlib {

using object_data_t = cnt::array_t<char>;
using object_data_ptr_t = std::shared_ptr<object_data_t>;

class ICloudTask {
 public:
  virtual ~ICloudTask() = default;
  // Blocks until the task has completed, then returns or throws its failure.
  virtual void Wait() = 0;
  // Never blocks: true once the task has completed, successfully or not.
  virtual bool IsDone() = 0;
};

using cloud_task_ptr_t = std::shared_ptr<ICloudTask>;
using cloud_tasks_t = std::vector<cloud_task_ptr_t>;

class ICloudTaskWaiter {
 public:
  virtual ~ICloudTaskWaiter() = default;
  // A task that completes no earlier than one of `tasks`: once it has been
  // waited for, at least one of them answers IsDone with true.
  virtual cloud_task_ptr_t Wait(const cloud_tasks_t& tasks) = 0;
};

// Options of a versioned write; the block map always passes none.
using write_options_t = std::map<std::string, std::string>;

class ICloudVersionedStore {
 public:
  virtual ~ICloudVersionedStore() = default;
  // As ICloudObjectStore::ReadObject for one version of the object.
  virtual cloud_task_ptr_t ReadObjectVersion(const std::string& name, const std::string& versionId,
                                             const object_data_ptr_t& buffer) = 0;
  // As ICloudObjectStore::WriteObject, with a write date handed to the store.
  virtual cloud_task_ptr_t WriteObject(const std::string& name, const object_data_ptr_t& data,
                                       const write_options_t& options, const std::optional<util::CDateTime>& date) = 0;
};

class ICloudObjectStore {
 public:
  virtual ~ICloudObjectStore() = default;
  // When the task has completed the buffer holds the object's bytes (its
  // earlier content replaced). The store keeps a reference to the buffer
  // while the read runs.
  virtual cloud_task_ptr_t ReadObject(const std::string& name, const object_data_ptr_t& buffer) = 0;
  // Stores the bytes as the object. The caller never changes them afterwards.
  virtual cloud_task_ptr_t WriteObject(const std::string& name, const object_data_ptr_t& data) = 0;
  virtual cloud_task_ptr_t CopyObject(const std::string& source, const std::string& destination) = 0;
  virtual cloud_task_ptr_t CreateFolder(const std::string& name) = 0;
  // Answers at once.
  virtual bool IsFolderExist(const std::string& name) = 0;
  // Tasks a client may keep pending at once; at least 1.
  virtual std::uint32_t GetMaxParallelTasks() = 0;
  virtual std::shared_ptr<ICloudTaskWaiter> CreateTaskWaiter() = 0;
  virtual std::shared_ptr<ICloudVersionedStore> GetVersionedStore() = 0;
};

}  // namespace cloudclientlib
