// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace win {

// What the report asks of its surroundings, replaceable for tests; an
// empty function stands for the default.
struct startup_report_seams_t {
  // The name of processor n; throws when it cannot be had. Default: the
  // required text "ProcessorNameString" of HKEY_LOCAL_MACHINE
  // "HARDWARE\DESCRIPTION\System\CentralProcessor\<n>".
  std::function<std::string(std::uint32_t)> processorName;
  // Raises the calling thread's log indent while the returned object lives.
  // Default: the general channel's indent scope through core's line sink.
  std::function<std::shared_ptr<void>()> indent;
};

// Writes the block that opens every log of the Windows build, on the
// general channel at info level: the executable and its version, the
// system, the processors, the memory and the process id, between "{" and
// "}". A step that fails logs its error (or nothing, for the process id
// and the processor names) and the block goes on. Never throws.
void WriteStartupReport(const startup_report_seams_t& seams = {});

// The UTF-8 text as wide text on the unit-buffered wide standard error stream.
void PrintToErrorStream(const std::string& text);

}  // namespace win
