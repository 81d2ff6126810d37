// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/util/registry.h"

namespace testsupport {

// The product registry of the Linux build: a memory registry that tests fill.
inline win::memory_registry_t& memory_registry() {
  return dynamic_cast<win::memory_registry_t&>(win::GetProductRegistry());
}

// The product registry empty when the scope begins and emptied again when it
// ends, so no test's keys reach the next.
class memory_registry_scope_t {
 public:
  memory_registry_scope_t() { memory_registry().Clear(); }
  ~memory_registry_scope_t() { memory_registry().Clear(); }
  memory_registry_scope_t(const memory_registry_scope_t&) = delete;
  memory_registry_scope_t& operator=(const memory_registry_scope_t&) = delete;

  win::memory_registry_t& registry() const { return memory_registry(); }
};

}  // namespace testsupport
