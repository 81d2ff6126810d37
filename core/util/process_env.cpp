// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/process_env.h"

#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>

#include "core/log/line_sink.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "core/util/win_module.h"

namespace util {

// Supplies the host name, random numbers, current-folder changes and run-time library loading on
// top of the win::platform calls. ChangeCurrentDirectory returns the old folder as UTF-8, the form
// current_directory_guard_t takes to restore it later. Both destructors swallow exceptions and try
// to log a failure instead. The host name is settled by the first call, so a fallback to
// "localhost" stays for the life of the process.
const std::string& GetLocalHostName() {
  static const std::string name = [] {
    std::string read;
    return win::platform::LocalHostName(read) && !read.empty() ? read : std::string("localhost");
  }();
  return name;
}

std::int32_t SeededRandom() {
  static std::once_flag seeded;
  // call_once keeps threads that arrive together from seeding twice, which would restart the
  // sequence.
  std::call_once(seeded, [] { std::srand(static_cast<unsigned>(std::time(nullptr))); });
  return std::rand();
}

std::int32_t RandomBelow(std::int32_t n) {
  // Drawn before n is tested, so a call with n of 0 also advances the generator.
  const std::int32_t value = SeededRandom();
  return n == 0 ? 0 : value % n;
}

}  // namespace util

namespace win {

std::string ChangeCurrentDirectory(const std::wstring& folder) {
  // Must be read before the change below, which would replace the folder to be returned.
  const std::string previous =
      util::wstr_to_utf8_safe(platform::GetCurrentFolder("GetCurrentDirectory function call failed."));
  platform::SetCurrentFolder(folder, util::str_format("SetCurrentDirectory(%1) function call failed.",
                                                      util::wstr_to_utf8_safe(folder)));
  return previous;
}

current_directory_guard_t::~current_directory_guard_t() {
  try {
    platform::SetCurrentFolder(util::utf8_to_wstr_safe(m_previous),
                               util::str_format("SetCurrentDirectory(%1) function call failed.", m_previous));
  } catch (const std::exception& e) {
    try {
      logging::core_logs::general.error_exc(e);
    } catch (...) {
      // Nothing leaves a destructor; a log line that fails is lost.
    }
  }
}

std::shared_ptr<win_dynamic_dll_t> win_dynamic_dll_t::Load(const std::string& name) {
  void* handle = platform::LoadModule(util::mbstr_to_wstr(name), util::str_format("Failed to load library [%1]", name));
  // The constructor is private, out of reach of std::make_shared, hence the plain new.
  return std::shared_ptr<win_dynamic_dll_t>(new win_dynamic_dll_t(name, handle));
}

win_dynamic_dll_t::~win_dynamic_dll_t() {
  try {
    std::int64_t code = 0;
    std::string error;
    if (!platform::FreeModule(m_handle, code, error))
      logging::core_logs::general.warning("Failed to FreeLibrary: %1, %2", util::to_str(code), error);
  } catch (...) {
    // Freeing never throws; a log line that fails is lost.
  }
}

void* win_dynamic_dll_t::GetProcAddress(const char* name) const {
  try {
    return platform::FindExport(m_handle, name, std::string());
  } catch (const std::exception&) {
    // Turns a failed lookup into a null pointer, so callers test the result instead of catching.
    return nullptr;
  }
}

}  // namespace win
