// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "vsphere/vim/vi_operation.h"

class VimBindingProxy;
class ns2__ManagedObjectReference;
class ns2__TaskInfo;

namespace kolvavi {

class IViConnection;

// A vSphere task being followed until it ends. Lives on the caller's stack
// for one wait and keeps the connection alive through its handle.
class vi_task_t {
 public:
  vi_task_t(boost::shared_ptr<IViConnection> connection, const std::string& taskId);
  ~vi_task_t();

  // Polls the state until success or error, then returns the task's
  // information (owned by the connection's SOAP context). A stop of the
  // application or the job ends the wait with the stop's reason.
  ns2__TaskInfo* WaitForCompletion();
  int GetState();  // an ns2__TaskInfoState value
  ns2__TaskInfo* GetInfo();
  // Sends CancelTask without looking at the outcome; returns the cancelled flag.
  bool Cancel();

 private:
  std::string m_taskType;
  std::string m_taskId;
  boost::shared_ptr<IViConnection> m_connection;
};

// Throws a soap_exc_t with the task's localized message ("Task failed." when
// it has none) when the information carries an error.
void throw_if_task_failed(ns2__TaskInfo* info, VimBindingProxy& proxy);

// Waits for the task the reference names and throws when it failed.
ns2__TaskInfo* wait_task(const boost::shared_ptr<IViConnection>& connection, const ns2__ManagedObjectReference* task);

}  // namespace kolvavi
