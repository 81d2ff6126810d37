// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/vim/property_query.h"

#include "vsphere/vim/binding/vim_binding_api.h"
#include "vsphere/vim/vi_operation.h"

namespace kolvavi {

std::vector<ns2__ObjectContent*> query_properties(const boost::shared_ptr<IViConnection>& connection,
                                                  const ns2__ManagedObjectReference& object,
                                                  const std::vector<std::string>& paths, bool retry) {
  ns2__ManagedObjectReference target = object;
  ns2__PropertySpec property;
  property.type = object.type;
  bool all = false;
  property.all = &all;
  property.pathSet = paths;
  ns2__ObjectSpec spec;
  spec.obj = &target;
  bool skip = false;
  spec.skip = &skip;
  ns2__PropertyFilterSpec filter;
  filter.propSet.push_back(&property);
  filter.objectSet.push_back(&spec);
  return retrieve_properties(connection, &filter, retry);
}

xsd__anyType* find_property(const ns2__ObjectContent& object, const std::string& name) {
  for (const ns2__DynamicProperty* property : object.propSet)
    if (property != nullptr && property->name == name) return property->val;
  return nullptr;
}

}  // namespace kolvavi
