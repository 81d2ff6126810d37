// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/perf_log_parser.h"

#include <iomanip>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/fs_dirs.h"
#include "core/util/fs_helpers.h"
#include "core/util/path_text.h"
#include "logging/perf_restore_stat.h"

namespace perf {

// Writes a text report of a binary performance log: statistics first, then one line per record.
// The constructor opens the source and only then replaces the report file; Run hands the shared
// reader and output stream to the statistics, rewinds, and walks the records again. Errors in
// opening, reading or writing leave as exceptions naming both paths, while a bad argument merely
// shortens its own line.
CPerfLogParser::CPerfLogParser(const std::string& sourcePath, const std::string& outputPath)
    : m_sourcePath(sourcePath), m_outputPath(outputPath) {
  try {
    m_reader = std::make_shared<CPerfLogReader>(sourcePath);
    std::string folder;
    std::string name;
    util::fs_split_path(outputPath, folder, name);
    // A bare file name has no folder part, so nothing is created for it.
    if (!folder.empty() && !util::fs_exists(folder)) util::fs_create_directory_path(folder);
    if (util::fs_object_exists(outputPath)) util::fs_remove(outputPath);
    m_output.open(outputPath, std::ios::out | std::ios::trunc);
    if (!m_output.is_open()) throw exc::runtime_exc_t("Cannot open report file [%1].", outputPath);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to initialize performance log parser, source binary log '%1', path to parsed log '%2'.", sourcePath,
        outputPath, e);
  }
}

void CPerfLogParser::Run() {
  try {
    stat::CRestoreDiskContentStat(m_reader, m_output).WriteAll();
    m_output << '\n' << std::flush;
    m_output << '\n' << std::flush;
    m_output << "ALL COMMANDS" << '\n' << std::flush;
    // The statistics share this reader, so the walk must return to the first record before
    // listing.
    m_reader->Reset();
    // The reader signals the end with an empty event, which is why MoveNext's result is not tested
    // below.
    while (const perf_event_ptr_t event = m_reader->GetCurrentEvent()) {
      WriteEventHeader(*event);
      WriteEventArguments(*event);
      m_output << '\n' << std::flush;
      m_reader->MoveNext();
    }
    // Stream failures set a lasting state instead of throwing, so one test here covers the writes
    // above.
    if (!m_output) throw exc::runtime_exc_t("Failed to write report file [%1].", m_outputPath);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse performance log, source binary log '%1', path to output file '%2'.",
                            m_sourcePath, m_outputPath, e);
  }
}

void CPerfLogParser::WriteEventHeader(const CPerfEvent& event) {
  // The width applies to the next value only, but left and right persist; right is restored so
  // that integer arguments align.
  m_output << std::right << std::setfill(' ') << std::setw(16) << event.GetTick() << '|' << std::setw(10)
           << event.GetThreadId() << '|' << std::left << std::setw(45) << GetPerfEventName(event) << std::right << '|';
}

void CPerfLogParser::WriteEventArguments(const CPerfEvent& event) {
  try {
    for (std::size_t i = 0; i < event.GetArgCount(); ++i) {
      const std::uint8_t type = event.GetArgType(i);
      switch (type) {
        case kArgInt32:
          m_output << std::setw(10) << event.GetIntArg(i);
          break;
        case kArgUInt64:
          m_output << event.GetUInt64Arg(i);
          break;
        case kArgBool:
          m_output << (event.GetBoolArg(i) ? "true" : "false");
          break;
        case kArgText:
          m_output << event.GetStringArg(i);
          break;
        case kArgFiletime:
          m_output << util::filetime_to_string(event.GetTimeArg(i));
          break;
        default:
          // The signed cast makes byte 0xC8 read as -56, the same form the decoder logs.
          throw exc::runtime_exc_t("Unknown argument type '%1'.",
                                   util::to_str(static_cast<int>(static_cast<std::int8_t>(type))));
      }
      m_output << '|';
    }
  } catch (const std::exception&) {
    // The record's line still ends and the next record follows.
  }
}

void ParsePerfLog(const std::string& sourcePath, const std::string& outputPath) {
  CPerfLogParser parser(sourcePath, outputPath);
  parser.Run();
}

}  // namespace perf
