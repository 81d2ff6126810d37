// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/log_files.h"

#include <iostream>

#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "core/util/fs_dirs.h"
#include "core/util/fs_helpers.h"
#include "core/util/str_helpers.h"
#include "core/util/zip_writer.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/log.h"

namespace logging {
namespace receiver {
namespace {

constexpr std::uint32_t kMaxNumberedLogs = 1000;
constexpr int kArchiveLevel = 9;
const char kLogExtension[] = ".log";
const char kArchiveExtension[] = ".log.gz";

std::string ErrorText(const std::exception& e) {
  const char* what = e.what();
  return what != nullptr ? what : std::string();
}

}  // namespace

stdout_log_file_t::stdout_log_file_t() { std::cout << banner() << std::flush; }

stdout_log_file_t::~stdout_log_file_t() {
  try {
    std::cout << banner() << std::flush;
  } catch (...) {
  }
}

void stdout_log_file_t::write(const std::string& text) { std::cout << text; }

const char* stdout_log_file_t::banner() {
  return "//////////////////////////////////////////////////////////////////////////\n";
}

log_rotation_settings_t::log_rotation_settings_t() {
  std::uint64_t size = kDefaultMaxSize;
  std::uint32_t copies = kDefaultMaxCopies;
  if (platform::read_log_limits(size, copies)) {
    m_maxSize = size;
    m_maxCopies = copies > kCopiesCap ? kCopiesCap : copies;
  }
}

log_rotation_settings_t& log_rotation_settings_t::instance() {
  static log_rotation_settings_t settings;
  return settings;
}

std::uint64_t log_rotation_settings_t::get_max_size() const { return m_maxSize.load(); }
std::uint32_t log_rotation_settings_t::get_max_copies() const { return m_maxCopies.load(); }
void log_rotation_settings_t::set_max_size(std::uint64_t size) { m_maxSize = size; }
void log_rotation_settings_t::set_max_copies(std::uint32_t copies) {
  m_maxCopies = copies > kCopiesCap ? kCopiesCap : copies;
}

std::shared_ptr<log_file_t> log_file_factory_t::open_log(const std::vector<std::string>& paths,
                                                         messages_list_t& messages) {
  return open_chosen_log(
      paths.empty() ? "n/a" : paths[0], [&] { return create_log_file(paths); }, messages);
}

std::shared_ptr<log_file_t> log_file_factory_t::open_log(const std::string& path, messages_list_t& messages) {
  return open_chosen_log(
      path,
      [&] {
        std::string chosen;
        create_log_file_or_fallback(path, chosen);
        return chosen;
      },
      messages);
}

std::shared_ptr<log_file_t> log_file_factory_t::open_chosen_log(const std::string& shownPath,
                                                                const std::function<std::string()>& choose,
                                                                messages_list_t& messages) {
  std::shared_ptr<log_file_t> log;
  try {
    const std::string chosen = choose();
    std::string opened;
    log = open_unlocked_log(chosen, opened);
  } catch (const std::exception& e) {
    messages.push_back("Error: " + util::str_format("Failed to initialize log [%1].", shownPath));
    messages.push_back("Error: " + ErrorText(e));
    return nullptr;
  }
  try {
    rotate_if_too_big(log);
  } catch (const std::exception& e) {
    // The log is used as it is; the failure is noted, the content kept.
    messages.push_back("Error: " + ErrorText(e));
  }
  return log;
}

std::shared_ptr<log_file_t> log_file_factory_t::open_stdout_log(messages_list_t& messages) {
  try {
    return std::make_shared<stdout_log_file_t>();
  } catch (const std::exception& e) {
    messages.push_back("Error: Failed to initialize stdout log.");
    messages.push_back("Error: " + ErrorText(e));
    return nullptr;
  }
}

void log_file_factory_t::create_log_file(const std::string& path) {
  CCommonLibCtx::Instance()->CheckFilesAccess(path);
  platform::create_log_file(path);
}

std::string log_file_factory_t::create_log_file(const std::vector<std::string>& paths) {
  if (paths.empty()) throw exc::runtime_exc_t("Log paths list is empty.");
  for (std::size_t i = 0; i < paths.size(); ++i) {
    try {
      create_log_file(paths[i]);
      return paths[i];
    } catch (const std::exception&) {
      if (i + 1 == paths.size()) return get_fallback_path(paths[0]);
    }
  }
  return std::string();
}

std::string log_file_factory_t::get_fallback_path(const std::string& path) {
  std::string fallback;
  if (!platform::get_fallback_path(path, fallback)) {
    if (std::current_exception()) throw;
    throw exc::runtime_exc_t("The log path [%1] has no fallback.", path);
  }
  return fallback;
}

void log_file_factory_t::create_log_file_or_fallback(const std::string& path, std::string& out) {
  try {
    create_log_file(path);
    out = path;
  } catch (const std::exception&) {
    out = get_fallback_path(path);
  }
}

std::string log_file_factory_t::insert_suffix(const std::string& path, const std::string& suffix) {
  const std::string::size_type dot = path.rfind('.');
  if (dot != std::string::npos) {
    const std::string extension = path.substr(dot);
    if (util::str_is_equal_no_case(extension, kLogExtension)) return path.substr(0, dot) + "." + suffix + extension;
    if (dot + 1 == path.size()) return path.substr(0, dot) + "." + suffix;
  }
  return path + "." + suffix + kLogExtension;
}

std::string log_file_factory_t::numbered_path(const std::string& path, std::uint32_t number) {
  return number == 0 ? path : insert_suffix(path, util::to_str(number));
}

std::shared_ptr<log_file_t> log_file_factory_t::open_unlocked_log(const std::string& path, std::string& out) {
  for (std::uint32_t i = 0; i < kMaxNumberedLogs; ++i) {
    const std::string candidate = numbered_path(path, i);
    try {
      auto log = platform::open_log_file(candidate);
      out = candidate;
      return log;
    } catch (const exc::file_locked_exc_t&) {
    }
  }
  throw exc::runtime_exc_t("All log files are locked.");
}

std::string log_file_factory_t::aged_archive_name(const std::string& gz, std::uint32_t age) {
  return util::fs_get_aged_name(gz, kArchiveExtension, static_cast<int>(age));
}

void log_file_factory_t::rotate_if_too_big(const std::shared_ptr<log_file_t>& receiver) {
  std::string path;
  try {
    path = receiver->get_path();
    const log_rotation_settings_t& settings = log_rotation_settings_t::instance();
    const std::uint64_t maxSize = settings.get_max_size();
    if (maxSize == 0 || receiver->get_size() < maxSize) return;
    const std::string gz = path + ".gz";
    util::fs_age_file(gz, kArchiveExtension, util::checked_cast<int>(settings.get_max_copies()));
    auto writer = std::make_shared<util::zip_writer_t>(gz, kArchiveLevel);
    try {
      receiver->compress_into(writer);
    } catch (const std::exception&) {
      // The log kept its content; an archive that failed is no copy of it.
      writer.reset();
      try {
        util::fs_remove(gz);
      } catch (const std::exception&) {
      }
      throw;
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to validate log size limit. Log path: [%1].", path, e);
  }
}

void log_file_factory_t::try_rotate(const std::shared_ptr<log_file_t>& receiver) {
  try {
    rotate_if_too_big(receiver);
  } catch (const std::exception&) {
  }
}

}  // namespace receiver

namespace {

void rotate_process_log(const std::shared_ptr<receiver::log_file_t>& log) {
  receiver::log_file_factory_t().rotate_if_too_big(log);
}

}  // namespace

void install_log_rotation() { set_log_rotation(&rotate_process_log); }

}  // namespace logging
