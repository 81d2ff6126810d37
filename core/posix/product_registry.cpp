// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/registry.h"

namespace win {

// Linux has no registry: the settings come from the configuration file, and
// code that reads or writes registry keys meets an empty one that tests fill.
registry_t& GetProductRegistry() {
  static memory_registry_t* const registry = new memory_registry_t();
  return *registry;
}

}  // namespace win
