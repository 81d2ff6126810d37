// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/system_description.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>

#include "core/log/exc_log.h"
#include "core/util/format.h"
#include "logging/channel.h"
#include "logging/channels.h"

namespace {

// Writes the start-up block: LogSystemDescription frames it and calls LogUnameFields and
// LogTextFileLines for its parts, all on the one channel returned here. Indentation belongs to
// scope objects on that channel, so a part's lines sit deeper only while its scope lives.
const logging::channel_t& Log() { return logging::channels::startup(); }

}  // namespace

void LogSystemDescription() { LogSystemDescription("/proc/cpuinfo", "/proc/meminfo"); }

void LogSystemDescription(const std::string& cpuinfoPath, const std::string& meminfoPath) {
  try {
    Log().info("{");
    {
      // Lives in an inner block so that the indent ends before the closing brace is logged, level
      // with the opening one.
      logging::indent_scope_t indent(Log());
      Log().info("extract.");
      Log().info(util::str_format("Extract version:%1", kProgramVersion));
      Log().info(util::str_format("PID:%1", static_cast<long long>(getpid())));
      LogUnameFields();
      Log().info("cpuinfo");
      LogTextFileLines(cpuinfoPath);
      Log().info("meminfo");
      LogTextFileLines(meminfoPath);
    }
    Log().info("}");
  } catch (const std::exception& e) {
    logging::log_exception(e);
  }
}

void LogUnameFields() {
  Log().info("uname");
  struct utsname names {};
  if (uname(&names) != 0) {
    Log().error(std::strerror(errno));
    return;
  }
  logging::indent_scope_t indent(Log());
  Log().info(util::str_format("sysname : %1", names.sysname));
  Log().info(util::str_format("release : %1", names.release));
  Log().info(util::str_format("version : %1", names.version));
  Log().info(util::str_format("machine : %1", names.machine));
}

void LogTextFileLines(const std::string& path) {
  logging::indent_scope_t indent(Log());
  std::ifstream file(path, std::ios::binary);
  // Read to the end of the stream, not by file size, because files under /proc report a size of
  // zero.
  const std::string text(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>{});
  std::string::size_type start = 0;
  while (start < text.size()) {
    // For "a\n\nb" this logs "a", skips the empty line at position 2, and takes "b" up to the
    // text's end.
    std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) Log().info(text.substr(start, end - start));
    start = end + 1;
  }
}
