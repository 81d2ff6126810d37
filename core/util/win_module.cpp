// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/win_module.h"

#include <exception>
#include <mutex>
#include <utility>

#include "core/exc/rethrow.h"
#include "core/log/line_sink.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"

namespace win {
namespace {

std::mutex& FactsLock() {
  static std::mutex lock;
  return lock;
}

module_facts_t& Facts() {
  static module_facts_t facts;
  return facts;
}

module_facts_t CurrentFacts() {
  std::lock_guard<std::mutex> guard(FactsLock());
  return Facts();
}

}  // namespace

win_module_t::win_module_t(const std::wstring& path) : m_path(path) {
  logging::core_logs::general.info(util::str_format("Loading module: %1", util::wstr_to_mbstr_safe(m_path)));
  m_handle = platform::LoadModule(m_path, util::str_format("Dynamic library cannot be loaded. Path to library: [%1].",
                                                           util::wstr_to_utf8_safe(m_path)));
}

win_module_t::~win_module_t() {
  if (m_handle == nullptr) return;
  try {
    logging::core_logs::general.info(util::str_format("Unloading module: %1", util::wstr_to_mbstr_safe(m_path)));
    std::int64_t code = 0;
    std::string error;
    if (!platform::FreeModule(m_handle, code, error)) {
      logging::core_logs::general.warning("Failed to FreeLibrary: %1, %2", util::to_str(code), error);
    }
  } catch (...) {
    // Unloading never throws; a log line that fails is lost.
  }
  m_handle = nullptr;
}

void* win_module_t::GetProcAddress(const char* name) const {
  return platform::FindExport(
      m_handle, name,
      util::str_format("Cannot get address to an exported function. Procedure name: [%1]. Path to library: [%2].",
                       std::string(name), util::wstr_to_utf8_safe(m_path)));
}

void win_module_t::GetFileVersion(const std::wstring& path, fixed_file_info_t& info) {
  try {
    const module_facts_t facts = CurrentFacts();
    if (facts.fileVersion)
      facts.fileVersion(path, info);
    else
      platform::FileVersion(path, info);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot retrieve the version of the specified module. Module path: [%1].",
                          util::wstr_to_utf8_safe(path), e);
  }
}

std::wstring GetExecutablePathW() {
  const module_facts_t facts = CurrentFacts();
  if (facts.executablePath) return facts.executablePath();
  return platform::ExecutablePath("Fully-qualified path for the executable file cannot be retrieved.");
}

std::string GetExecutablePathA() { return util::wstr_to_utf8_safe(GetExecutablePathW()); }

std::wstring GetExecutableFolderW() {
  // At the last "/" or "", as util::fs_split_last_w splits; kept apart from
  // the path texts so that the loader needs nothing of them.
  const std::wstring path = GetExecutablePathW();
  const std::wstring::size_type separator = path.find_last_of(L"/\\");
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

void GetExecutableFileVersion(fixed_file_info_t& info) { win_module_t::GetFileVersion(GetExecutablePathW(), info); }

std::string FormatFileVersion(const fixed_file_info_t& info) {
  return FormatFileVersion(info.fileVersionMS, info.fileVersionLS);
}

std::string FormatFileVersion(std::uint32_t mostSignificant, std::uint32_t leastSignificant) {
  return util::str_format("%1.%2.%3.%4", util::to_str(mostSignificant >> 16), util::to_str(mostSignificant & 0xFFFF),
                          util::to_str(leastSignificant >> 16), util::to_str(leastSignificant & 0xFFFF));
}

module_facts_t SetModuleFacts(module_facts_t facts) {
  std::lock_guard<std::mutex> guard(FactsLock());
  return std::exchange(Facts(), std::move(facts));
}

}  // namespace win
