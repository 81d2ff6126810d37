// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/multichannel/traffic_dump.h"

#include "core/util/str_t.h"
#include "core/win/filesys.h"
#include "io/file/host_file_ops.h"

namespace alglib::transmission::net {

// The folder the Windows performance log lies in as well.
std::string TrafficDumpPath(const std::string& name) { return util::str_t(util::filesys::GetTempPath()).str() + name; }

void EnsureTrafficDumpFolder() {}

io::host_file_ptr_t OpenTrafficDumpFile(const std::string& path) {
  return io::hostfile::open_always(util::str_t(path));
}

}  // namespace alglib::transmission::net
