// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "logging/perf_log_reader.h"

namespace perf {

// Turns a binary performance log into a text report: the sections of the
// "restoreDiskContent" commands, then "ALL COMMANDS" and one line per record:
//   tick (16, right) "|" thread id (10, right) "|" name (45, left) "|"
//   then per argument its text and "|" (int32 right-aligned in 10).
// Runs on the caller's thread.
class CPerfLogParser {
 public:
  // The reader is made first, so a missing source leaves an existing report
  // untouched; an existing report is replaced.
  CPerfLogParser(const std::string& sourcePath, const std::string& outputPath);
  CPerfLogParser(const CPerfLogParser&) = delete;
  CPerfLogParser& operator=(const CPerfLogParser&) = delete;

  void Run();
  void WriteEventHeader(const CPerfEvent& event);
  // An argument that cannot be written ends the record's list quietly.
  void WriteEventArguments(const CPerfEvent& event);

 private:
  std::shared_ptr<CPerfLogReader> m_reader;
  std::ofstream m_output;
  std::string m_sourcePath;
  std::string m_outputPath;
};

// Writes the report of the binary log at sourcePath into outputPath.
void ParsePerfLog(const std::string& sourcePath, const std::string& outputPath);

}  // namespace perf
