// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/vim/task.h"

#include "core/exc/exceptions.h"
#include "core/synch/stop_evt_collection.h"
#include "vsphere/vim/binding/vim_binding_api.h"
#include "vsphere/vim/connection.h"
#include "vsphere/vim/managed_refs.h"
#include "vsphere/vim/property_query.h"
#include "vsphere/vim/soap_exc.h"
#include "vsphere/wait_seam.h"

namespace kolvavi {

namespace {

// The first property of the first object, when it is the one asked for
// first and has a value.
xsd__anyType* query_task_property(const boost::shared_ptr<IViConnection>& connection,
                                  const ns2__ManagedObjectReference* task, const std::vector<std::string>& paths) {
  const std::vector<ns2__ObjectContent*> objects = query_properties(connection, *task, paths, true);
  if (objects.empty() || objects.front() == nullptr || objects.front()->propSet.empty()) return nullptr;
  const ns2__DynamicProperty* first = objects.front()->propSet.front();
  if (first == nullptr || first->name != paths.front()) return nullptr;
  return first->val;
}

}  // namespace

class op_task_state_t : public vi_operation_t {
 public:
  explicit op_task_state_t(ns2__ManagedObjectReference* task) : m_task(task) {}
  void Execute(boost::shared_ptr<IViConnection> connection) override {
    auto* state = dynamic_cast<ns2__TaskInfoState_*>(query_task_property(connection, m_task, {"info.state"}));
    if (state == nullptr) throw soap_exc_t("Can not retrieve task state.", connection->GetProxy());
    m_state = state->__item;
  }
  std::string GetName() const override { return "GetTaskState"; }
  ns2__TaskInfoState GetState() const { return m_state; }

 private:
  ns2__ManagedObjectReference* m_task;
  ns2__TaskInfoState m_state = ns2__TaskInfoState__queued;
};

class op_task_info_t : public vi_operation_t {
 public:
  explicit op_task_info_t(ns2__ManagedObjectReference* task) : m_task(task) {}
  void Execute(boost::shared_ptr<IViConnection> connection) override {
    auto* info = dynamic_cast<ns2__TaskInfo*>(query_task_property(connection, m_task, {"info", "info.progress"}));
    if (info == nullptr) throw soap_exc_t("Can not retrieve task info.", connection->GetProxy());
    m_info = info;
  }
  std::string GetName() const override { return "GetTaskInfo"; }
  ns2__TaskInfo* GetInfo() const { return m_info; }

 private:
  ns2__ManagedObjectReference* m_task;
  ns2__TaskInfo* m_info = nullptr;
};

vi_task_t::vi_task_t(boost::shared_ptr<IViConnection> connection, const std::string& taskId)
    : m_taskType("Task"), m_taskId(taskId), m_connection(std::move(connection)) {}

vi_task_t::~vi_task_t() = default;

int vi_task_t::GetState() {
  ns2__ManagedObjectReference task = make_task_ref(m_taskId);
  op_task_state_t operation(&task);
  run_vi_operation(operation, m_connection, true);
  return operation.GetState();
}

ns2__TaskInfo* vi_task_t::GetInfo() {
  ns2__ManagedObjectReference task = make_task_ref(m_taskId);
  op_task_info_t operation(&task);
  run_vi_operation(operation, m_connection, true);
  return operation.GetInfo();
}

ns2__TaskInfo* vi_task_t::WaitForCompletion() {
  for (;;) {
    const int state = GetState();
    if (state == ns2__TaskInfoState__success || state == ns2__TaskInfoState__error) break;
    // The service may report a task as running for ever; a stopping
    // application, job or thread must not wait for it.
    synch::throw_if_stopped();
    sleep_for_ms(get_wait_times().taskPollMs);
  }
  return GetInfo();
}

bool vi_task_t::Cancel() {
  ns2__ManagedObjectReference task = make_task_ref(m_taskId);
  ns2__ThisRequestType request;
  request._USCOREthis = &task;
  _ns2__CancelTaskResponse response;
  m_connection->GetProxy().CancelTask(&request, response);
  ns2__TaskInfo* info = GetInfo();
  return info->cancelled != nullptr && *info->cancelled;
}

void throw_if_task_failed(ns2__TaskInfo* info, VimBindingProxy& proxy) {
  if (info == nullptr || info->error == nullptr) return;
  if (info->error->localizedMessage != nullptr) throw soap_exc_t(*info->error->localizedMessage, proxy);
  throw soap_exc_t("Task failed.", proxy);
}

ns2__TaskInfo* wait_task(const boost::shared_ptr<IViConnection>& connection, const ns2__ManagedObjectReference* task) {
  vi_task_t waiter(connection, task->__item);
  ns2__TaskInfo* info = waiter.WaitForCompletion();
  throw_if_task_failed(info, connection->GetProxy());
  return info;
}

}  // namespace kolvavi
