// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/startup_report.h"

#include <exception>
#include <iostream>

#include "core/log/line_sink.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "core/util/win_module.h"
#include "core/win/os_facts.h"
#include "core/win/win_reg_key.h"
#include "core/win/windows_api.h"

namespace win {
namespace {

// Logs one brace-delimited block of facts about the executable, the system and the process.
// WriteStartupReport hands its steps to Run, which confines an exception to the step that raised
// it, so the later lines still appear. The seams, when set, take the place of the log indent and
// of the registry look-up of processor names. PrintToErrorStream stands apart from the block and
// touches no log.
const logging::core_log_t& Log() { return logging::core_logs::general; }

// Builds the key path from the decimal number, so n = 3 opens the sub-key "3". A key that does not
// open raises an exception, which the caller's Run turns into a skipped line.
std::string RegistryProcessorName(std::uint32_t n) {
  const std::string path = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\" + util::to_str(n);
  win_reg_key_t key;
  const LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) throw exc::runtime_exc_t("Processor key cannot be opened.");
  return key.GetString(std::string("ProcessorNameString"));
}

// One step of the block: its failure is logged as an error, or dropped.
template <class Step>
void Run(bool logFailure, Step step) {
  try {
    step();
  } catch (const std::exception& e) {
    if (logFailure) Log().error(e.what());
  } catch (...) {
  }
}

}  // namespace

void WriteStartupReport(const startup_report_seams_t& seams) {
  try {
    Log().info("{");
    {
      // Declared outside the step so that the indent outlives the lambda. It is released at the
      // end of this inner block, before "}" is logged.
      std::shared_ptr<void> indent;
      Run(true, [&] {
        indent = seams.indent ? seams.indent() : Log().indent_scope();
      });
      Log().info("Extract.");
      Run(true, [] {
        const std::wstring path = GetExecutablePathW();
        Log().info(util::str_format("Path to the executable module:%1", util::wstr_to_utf8_safe(path)));
        fixed_file_info_t info;
        win_module_t::GetFileVersion(path, info);
        Log().info(util::str_format("Extract version:%1", FormatFileVersion(info)));
      });
      Run(true, [] { Log().info(util::str_format("OS version: %1", GetOsVersionText())); });
      Run(true, [&] {
        SYSTEM_INFO system = {};
        GetSystemInfo(&system);
        Log().info(util::str_format("Processors num: %1", util::to_str(system.dwNumberOfProcessors)));
        Log().info(util::str_format("Active processors mask: %1",
                                    util::to_str(static_cast<std::uint32_t>(system.dwActiveProcessorMask))));
        // Each processor gets a Run of its own: a name that cannot be read costs one line, not the
        // rest of the loop.
        for (DWORD n = 0; n < system.dwNumberOfProcessors; ++n) {
          Run(false, [&] {
            const std::string name = seams.processorName ? seams.processorName(n) : RegistryProcessorName(n);
            Log().info(util::str_format("Processor %1: %2", util::to_str(n), name));
          });
        }
      });
      Run(true, [] {
        MEMORYSTATUS memory = {};
        memory.dwLength = sizeof(memory);
        GlobalMemoryStatus(&memory);
        // Bytes to megabytes by integer division, rounding down: 8912896 bytes (8.5 Mb) print as
        // 8.
        Log().info(util::str_format("Installed memory, Mb: %1", util::to_str(memory.dwTotalPhys / 1048576)));
      });
      Run(false, [] { Log().info(util::str_format("PID: %1", util::to_str(GetCurrentProcessId()))); });
    }
    Log().info("}");
  } catch (...) {
    // The report never stops the program.
  }
}

void PrintToErrorStream(const std::string& text) {
  // The unitbuf flag stays set on the stream, so later writes to it are flushed one by one too.
  std::wcerr << std::unitbuf << util::utf8_to_wstr_safe(text);
}

}  // namespace win
