// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/vim/datastore.h"

#include <boost/make_shared.hpp>

#include "vsphere/vim/binding/vim_binding_api.h"
#include "vsphere/vim/connection.h"
#include "vsphere/vim/managed_refs.h"
#include "vsphere/vim/property_query.h"
#include "vsphere/vim/vi_operation.h"

namespace kolvavi {

namespace {

const char* const kBrowserPath = "browser";
const char* const kThinPath = "capability.perFileThinProvisioningSupported";
const char* const kUrlPath = "info.url";
const char* const kNamePath = "info.name";
// Bounds the walk up the inventory; real inventories are a few levels deep.
constexpr int kMaxParentDepth = 64;

class op_ds_init_t : public vi_operation_t {
 public:
  explicit op_ds_init_t(const ns2__ManagedObjectReference* reference) : m_reference(reference) {}

  void Execute(boost::shared_ptr<IViConnection> connection) override {
    const std::vector<ns2__ObjectContent*> objects =
        query_properties(connection, *m_reference, {kBrowserPath, kThinPath, kUrlPath, kNamePath}, false);
    if (objects.empty() || objects.front() == nullptr) return;
    // The service need not answer in the order asked: each value by its name.
    const auto* browser =
        dynamic_cast<const ns2__ManagedObjectReference*>(find_property(*objects.front(), kBrowserPath));
    const auto* thin = dynamic_cast<const xsd__boolean_*>(find_property(*objects.front(), kThinPath));
    const auto* url = dynamic_cast<const xsd__string_*>(find_property(*objects.front(), kUrlPath));
    const auto* name = dynamic_cast<const xsd__string_*>(find_property(*objects.front(), kNamePath));
    if (browser == nullptr || thin == nullptr || url == nullptr || name == nullptr) return;
    hasBrowser = true;
    browserType = browser->type;
    browserId = browser->__item;
    thinProvisioning = thin->__item;
    this->url = url->__item;
    this->name = name->__item;
  }
  std::string GetName() const override { return "InitDatastoreObject"; }

  bool hasBrowser = false;
  std::string browserType;
  std::string browserId;
  std::string url;
  std::string name;
  bool thinProvisioning = false;

 private:
  const ns2__ManagedObjectReference* m_reference;
};

class op_ds_linked_hosts_t : public vi_operation_t {
 public:
  explicit op_ds_linked_hosts_t(const ns2__ManagedObjectReference* reference) : m_reference(reference) {}

  void Execute(boost::shared_ptr<IViConnection> connection) override {
    hosts.clear();
    const std::vector<ns2__ObjectContent*> objects = query_properties(connection, *m_reference, {"host"}, true);
    if (objects.empty() || objects.front() == nullptr || objects.front()->propSet.size() != 1) return;
    const ns2__DynamicProperty* property = objects.front()->propSet.front();
    const auto* mounts = property ? dynamic_cast<const ns2__ArrayOfDatastoreHostMount*>(property->val) : nullptr;
    if (mounts == nullptr) return;
    for (const ns2__DatastoreHostMount* mount : mounts->DatastoreHostMount)
      if (mount != nullptr && mount->key != nullptr) hosts.push_back(mount->key->__item);
  }
  std::string GetName() const override { return "EnumDatastoreLinkedHosts"; }

  std::vector<std::string> hosts;

 private:
  const ns2__ManagedObjectReference* m_reference;
};

}  // namespace

datastore_t::datastore_t(boost::shared_ptr<IViConnection> connection, const std::string& moid, bool retry)
    : m_connection(std::move(connection)), m_moid(moid) {
  const ns2__ManagedObjectReference reference = Reference();
  op_ds_init_t operation(&reference);
  run_vi_operation(operation, m_connection, retry);
  m_hasBrowser = operation.hasBrowser;
  m_browserType = operation.browserType;
  m_browserId = operation.browserId;
  m_url = operation.url;
  m_name = operation.name;
  m_thinProvisioning = operation.thinProvisioning;
}

datastore_t::~datastore_t() = default;

ns2__ManagedObjectReference datastore_t::Reference() const { return make_datastore_ref(m_moid); }

ns2__ManagedObjectReference datastore_t::Browser() const {
  ns2__ManagedObjectReference browser;
  browser.type = m_browserType;
  browser.__item = m_browserId;
  return browser;
}

std::vector<std::string> datastore_t::EnumLinkedHosts() {
  const ns2__ManagedObjectReference reference = Reference();
  op_ds_linked_hosts_t operation(&reference);
  run_vi_operation(operation, m_connection, true);
  return operation.hosts;
}

void datastore_t::split_datastore_path(const std::string& name, const std::string& path, std::string& folder,
                                       std::string& file) {
  const std::size_t slash = path.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  file = path.substr(start);
  folder = "[" + name + "]" + path.substr(0, start);
}

std::string datastore_t::FindDatacenterId() {
  ns2__ManagedObjectReference current = Reference();
  for (int depth = 0; depth < kMaxParentDepth; ++depth) {
    const std::vector<ns2__ObjectContent*> objects = query_properties(m_connection, current, {"parent"}, true);
    if (objects.empty() || objects.front() == nullptr) return std::string();
    const auto* parent = dynamic_cast<const ns2__ManagedObjectReference*>(find_property(*objects.front(), "parent"));
    if (parent == nullptr) return std::string();
    if (parent->type == "Datacenter") return parent->__item;
    current.type = parent->type;
    current.__item = parent->__item;
  }
  return std::string();
}

boost::shared_ptr<IViDatastore> create_datastore(const boost::shared_ptr<IViConnection>& connection,
                                                 const std::string& moid) {
  return create_datastore(connection, moid, true);
}

boost::shared_ptr<IViDatastore> create_datastore(const boost::shared_ptr<IViConnection>& connection,
                                                 const std::string& moid, bool retry) {
  return boost::make_shared<datastore_t>(connection, moid, retry);
}

}  // namespace kolvavi
