// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

class ns2__ManagedObjectReference;
class ns2__ObjectContent;
class xsd__anyType;

namespace kolvavi {

class IViConnection;

// RetrieveProperties of the given paths of one object (no traversal).
std::vector<ns2__ObjectContent*> query_properties(const boost::shared_ptr<IViConnection>& connection,
                                                  const ns2__ManagedObjectReference& object,
                                                  const std::vector<std::string>& paths, bool retry);

// The value of the property with exactly that name; null when absent.
xsd__anyType* find_property(const ns2__ObjectContent& object, const std::string& name);

}  // namespace kolvavi
