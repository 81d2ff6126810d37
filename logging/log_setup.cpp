// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/log_setup.h"

#include <atomic>
#include <iostream>

#include "core/util/fs_helpers.h"
#include "core/util/log_name.h"
#include "logging/channels.h"
#include "logging/log.h"

namespace logging {
namespace {

std::atomic<bool> g_debug{false};

}  // namespace

// The messages are made in place in their list: GCC 12 sees a read past the string in the
// inlined move of a temporary string into a vector (a false -Warray-bounds).
bool setup_log(const std::string& parameter, std::vector<std::string>& paths, messages_list_t& messages) {
  messages.emplace_back("LOG: Parsing log parameters ...");
  bool found = false;
  std::string::size_type start = 0;
  while (start <= parameter.size()) {
    std::string::size_type end = parameter.find(',', start);
    if (end == std::string::npos) end = parameter.size();
    const std::string token = parameter.substr(start, end - start);
    start = end + 1;
    if (token.empty() || token == "flush" || token == "cout" || token == "cerr") continue;
    if (token == "debug") {
      g_debug = true;
      continue;
    }
    if (token[0] == '+' || token[0] == '-') continue;
    paths.push_back(util::unpack_log_name(token));
    found = true;
  }
  return found;
}

bool init_log_file(const std::vector<std::string>& paths, bool hideDetails, bool sizeCheck, messages_list_t& messages) {
  messages.emplace_back("LOG: Initializing log file ...");
  receiver::log_file_factory_t factory;
  std::shared_ptr<receiver::log_file_t> log =
      paths.empty() ? factory.open_stdout_log(messages) : factory.open_log(paths, messages);
  if (!log) return false;
  install_log_rotation();
  const std::shared_ptr<log_t> processLog = get_process_log();
  processLog->set_receiver(log);
  processLog->set_log_flag(hideDetails);
  processLog->set_size_check(sizeCheck);
  return true;
}

void write_log_messages(const messages_list_t& messages) {
  for (const std::string& message : messages) channels::cli().info(message);
}

void setup_log_from_parameter(const std::string& parameter, bool hideDetails) {
  messages_list_t messages;
  std::vector<std::string> paths;
  if (setup_log(parameter, paths, messages) && init_log_file(paths, hideDetails, false, messages)) {
    messages.emplace_back("LOG: ").append(get_log_path());
  } else {
    messages.emplace_back("LOG: <error, logs disabled>");
  }
  write_log_messages(messages);
}

void try_setup_log_from_parameter(const std::string& parameter, bool hideDetails) {
  try {
    setup_log_from_parameter(parameter, hideDetails);
  } catch (const std::exception& e) {
    std::cout << "Unable to create log," << e.what() << "\n";
  }
}

void set_log_file(const std::string& path, bool debug, bool hideDetails, bool sizeCheck) {
  set_log_debug(debug);
  messages_list_t messages;
  std::vector<std::string> paths;
  if (!path.empty()) paths.push_back(path);
  init_log_file(paths, hideDetails, sizeCheck, messages);
  write_log_messages(messages);
}

void recreate_log_file() {
  messages_list_t messages{"LOG: Recreating log file ..."};
  const std::string path = get_log_path();
  if (path.empty()) return;
  const std::shared_ptr<log_t> processLog = get_process_log();
  processLog->set_receiver(nullptr);
  try {
    util::fs_remove(path);
  } catch (const std::exception& e) {
    messages.push_back("Error: " + std::string(e.what()));
  }
  std::shared_ptr<receiver::log_file_t> log = receiver::log_file_factory_t().open_log(path, messages);
  if (!log) return;
  processLog->set_receiver(log);
  write_log_messages(messages);
}

void disable_log() { get_process_log()->disable(); }

std::string get_log_path() {
  const std::shared_ptr<receiver::log_file_t> log = get_process_log()->get_receiver();
  return log ? log->get_path() : std::string();
}

bool is_log_debug() { return g_debug.load(); }

void set_log_debug(bool debug) { g_debug = debug; }

}  // namespace logging
