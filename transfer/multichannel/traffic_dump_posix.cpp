// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/multichannel/traffic_dump.h"

#include "core/posix/posix_file.h"
#include "core/posix/temp_folder.h"

namespace alglib::transmission::net {

std::string TrafficDumpPath(const std::string& name) { return posix::get_temp_file_path(name); }

void EnsureTrafficDumpFolder() { posix::ensure_temp_folder(); }

// CreateNew opens without following links inside the temporary folder.
io::host_file_ptr_t OpenTrafficDumpFile(const std::string& path) { return posix::posix_file_t::CreateNew(path, 0); }

}  // namespace alglib::transmission::net
