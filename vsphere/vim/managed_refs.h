// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

class ns2__ManagedObjectReference;

namespace kolvavi {

// Typed references to managed objects of the vSphere web service.
ns2__ManagedObjectReference make_service_instance_ref();
ns2__ManagedObjectReference make_host_ref(const std::string& id);
ns2__ManagedObjectReference make_task_ref(const std::string& id);
ns2__ManagedObjectReference make_datastore_ref(const std::string& id);
ns2__ManagedObjectReference make_datacenter_ref(const std::string& id);
ns2__ManagedObjectReference make_vm_ref(const std::string& id);
ns2__ManagedObjectReference make_vm_snapshot_ref(const std::string& id);

}  // namespace kolvavi
