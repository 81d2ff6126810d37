// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/registry.h"
#include "logging/options/options.h"
#include "logging/options/options_registry.h"

// The Windows program reads its options from the product's registry key.
void CAgentOptions::Load() {
  Load([](const std::wstring& location) -> std::unique_ptr<options_source_t> {
    return win::CreateOptionsSource(win::GetProductRegistry(), location);
  });
}
