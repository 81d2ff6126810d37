// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "logging/log_files.h"

namespace logging {

// Parses the log parameter: a comma-separated list in which "flush",
// "cout" and "cerr" are accepted and ignored, "debug" sets the debug flag,
// tokens beginning with "+" or "-" are ignored and every other token is a
// packed log path (util::unpack_log_name). True when a path was found. A
// malformed escape throws; the paths found before it stay in the list.
bool setup_log(const std::string& parameter, std::vector<std::string>& paths, messages_list_t& messages);
// Opens a receiver for the paths (standard output for none) and installs
// it in the process log with the two flags. False when none could be made.
bool init_log_file(const std::vector<std::string>& paths, bool hideDetails, bool sizeCheck, messages_list_t& messages);
// Each text as an info line on the channel "cli".
void write_log_messages(const messages_list_t& messages);
void setup_log_from_parameter(const std::string& parameter, bool hideDetails);
// As above; a failure goes to standard output as "Unable to create log," + text.
void try_setup_log_from_parameter(const std::string& parameter, bool hideDetails);
void set_log_file(const std::string& path, bool debug, bool hideDetails, bool sizeCheck);
// Deletes the current log file and opens it anew.
void recreate_log_file();
// One way: nothing is logged afterwards.
void disable_log();
// The current receiver's path; empty without a receiver.
std::string get_log_path();
bool is_log_debug();
void set_log_debug(bool debug);

}  // namespace logging
