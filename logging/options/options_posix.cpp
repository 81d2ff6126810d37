// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/options/options.h"
#include "logging/options/options_source.h"

// The Linux program reads its options from the configuration file.
void CAgentOptions::Load() {
  Load([](const std::wstring& location) -> std::unique_ptr<options_source_t> {
    return lin::CreateOptionsSource(location);
  });
}
