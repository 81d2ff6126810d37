// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "core/io/host_file.h"

// Where the receive threads put the payloads of damaged blocks and of their
// replacements, in each build.
namespace alglib::transmission::net {

// The product's temporary folder followed by the name: "/tmp/KolvaBackup/"
// (posix::get_temp_folder) on Linux, the system's temporary folder on Windows.
std::string TrafficDumpPath(const std::string& name);
// Makes the folder of TrafficDumpPath when missing (private on Linux); the
// Windows build leaves the system's folder as it is.
void EnsureTrafficDumpFolder();
// The file at the path, created when missing, positioned at its start. On
// Linux a link inside the temporary folder is refused, not followed.
io::host_file_ptr_t OpenTrafficDumpFile(const std::string& path);

}  // namespace alglib::transmission::net
