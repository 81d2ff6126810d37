// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/vim/managed_refs.h"

#include "vsphere/vim/binding/vim_binding_api.h"

namespace kolvavi {

namespace {

ns2__ManagedObjectReference make_ref(const std::string& type, const std::string& id) {
  ns2__ManagedObjectReference ref;
  ref.type = type;
  ref.__item = id;
  return ref;
}

}  // namespace

ns2__ManagedObjectReference make_service_instance_ref() { return make_ref("ServiceInstance", "ServiceInstance"); }
ns2__ManagedObjectReference make_host_ref(const std::string& id) { return make_ref("HostSystem", id); }
ns2__ManagedObjectReference make_task_ref(const std::string& id) { return make_ref("Task", id); }
ns2__ManagedObjectReference make_datastore_ref(const std::string& id) { return make_ref("Datastore", id); }
ns2__ManagedObjectReference make_datacenter_ref(const std::string& id) { return make_ref("Datacenter", id); }
ns2__ManagedObjectReference make_vm_ref(const std::string& id) { return make_ref("VirtualMachine", id); }
ns2__ManagedObjectReference make_vm_snapshot_ref(const std::string& id) {
  return make_ref("VirtualMachineSnapshot", id);
}

}  // namespace kolvavi
