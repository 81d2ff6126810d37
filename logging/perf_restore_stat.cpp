// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/perf_restore_stat.h"

#include <algorithm>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/readable.h"
#include "core/util/str_helpers.h"
#include "logging/channels.h"

namespace perf::stat {

namespace {

// Walks a performance log forward once and writes a text section for each restoreDiskContent
// command it finds. WriteAll repeats three steps that share the reader's position: FindNextCommand
// stops on an enter event, CollectCommand consumes events up to the next command boundary, and
// WriteCommand prints the result. While collecting, events are sorted into one record per pair of
// file and thread, where enter and exit events are matched into tick sums. The reader thread is
// picked out at writing time, when its id is known.
const std::string kIndent = "    ";
const char kCommandName[] = "restoreDiskContent";

}  // namespace

// The division rounds down, so 1 of 3 gives 33 and the printed shares may add up to less than 100.
std::string FormatPercent(std::uint64_t part, std::uint64_t whole) {
  // A span of no ticks has no shares; dividing by it would end the job.
  const std::uint64_t percent = whole == 0 ? 0 : part * 100 / whole;
  return " (" + util::to_str(percent) + "% )";
}

// Keeps the latest enter event of each kind and, at the matching exit, adds the ticks between
// them: a seek entered at 100 and left at 130 adds 30. An exit with no pending enter adds nothing.
void CFilePerThreadStat::HandleEvent(const perf_event_ptr_t& event) {
  const std::uint64_t tick = event->GetTick();
  if (m_firstTick == kNoTick) m_firstTick = tick;
  switch (event->GetEventId()) {
    case kEvtSeekEnter:
      m_pendingSeek = event;
      break;
    case kEvtReadEnter:
      m_pendingRead = event;
      break;
    case kEvtWriteEnter:
      m_pendingWrite = event;
      break;
    case kEvtSeekExit:
      if (m_pendingSeek) {
        // The ticks are unsigned, so a clock that stepped back between enter and exit would wrap
        // the difference to a huge number; such a pair counts as no time.
        if (m_pendingSeek->GetTick() < tick) m_seekTicks += tick - m_pendingSeek->GetTick();
        m_pendingSeek.reset();
      }
      break;
    case kEvtReadExit:
      if (m_pendingRead) {
        if (m_pendingRead->GetTick() < tick) m_readTicks += tick - m_pendingRead->GetTick();
        // The byte count is argument 1 of the enter event, so it is added here, before that event
        // is dropped, and a read whose exit is not in the log adds no bytes.
        m_bytesRead += static_cast<std::uint64_t>(static_cast<std::int64_t>(m_pendingRead->GetIntArg(1)));
        m_pendingRead.reset();
      }
      break;
    case kEvtWriteExit:
      // The write's enter event stays pending until the next one replaces it.
      if (m_pendingWrite && m_pendingWrite->GetTick() < tick) m_writeTicks += tick - m_pendingWrite->GetTick();
      break;
    default:
      break;
  }
  // Ticks 100, 90, 95 add a step back of 10, so GetStartTick gives 90 and the span to the last
  // tick is 5, where 95 - 100 would wrap. kNoTick is the largest value, so without the first test
  // the first event would count as a step back.
  if (m_lastTick != kNoTick && tick < m_lastTick) m_backStepTotal += m_lastTick - tick;
  m_lastTick = tick;
}

// Events outside the file operation ids and the create-or-open exit are ignored. If a file id is
// opened again, the newer path replaces the older one.
void CFileStatCollection::AddEvent(const perf_event_ptr_t& event) {
  const std::int32_t id = event->GetEventId();
  if (id >= kEvtSeekEnter && id <= kEvtFileOther2) {
    GetPerThreadStat(event)->HandleEvent(event);
  } else if (id == kEvtCreateOrOpenExit) {
    GetFileStat(event->GetIntArg(0))->SetPath(event->GetStringArg(1));
  }
}

std::shared_ptr<CFilePerThreadStat> CFileStatCollection::GetPerThreadStat(const perf_event_ptr_t& event) {
  const std::int32_t fileId = event->GetIntArg(0);
  const std::int32_t threadId = event->GetThreadId();
  for (const auto& stat : m_perThread) {
    if (stat->GetFileId() == fileId && stat->GetThreadId() == threadId) return stat;
  }
  // The stored object itself is returned, so what HandleEvent adds through the pointer lands in
  // the collection.
  m_perThread.push_back(std::make_shared<CFilePerThreadStat>(fileId, threadId));
  return m_perThread.back();
}

std::shared_ptr<CFileStat> CFileStatCollection::GetFileStat(std::int32_t fileId) {
  if (auto found = FindFileStat(fileId)) return found;
  m_files.push_back(std::make_shared<CFileStat>(fileId));
  return m_files.back();
}

// Unlike GetFileStat this adds nothing when the id is unknown; the null result is what
// WriteFileStat prints as "n/a".
std::shared_ptr<CFileStat> CFileStatCollection::FindFileStat(std::int32_t fileId) const {
  for (const auto& file : m_files) {
    if (file->GetFileId() == fileId) return file;
  }
  return nullptr;
}

std::vector<std::shared_ptr<CFilePerThreadStat>> CFileStatCollection::GetThreadStats(std::int32_t threadId) const {
  std::vector<std::shared_ptr<CFilePerThreadStat>> stats;
  for (const auto& stat : m_perThread) {
    if (stat->GetThreadId() == threadId) stats.push_back(stat);
  }
  return stats;
}

CRestoreDiskContentStat::CRestoreDiskContentStat(std::shared_ptr<CPerfLogReader> reader, std::ostream& output)
    : m_reader(std::move(reader)), m_output(output) {}

void CRestoreDiskContentStat::WriteAll() {
  // CollectCommand moves past the enter event before anything else, so the same command is not
  // found twice.
  while (FindNextCommand()) {
    command_state_t command;
    CollectCommand(command);
    WriteCommand(command);
  }
}

bool CRestoreDiskContentStat::FindNextCommand() {
  for (;;) {
    const perf_event_ptr_t event = m_reader->GetCurrentEvent();
    if (!event) return false;
    // The reader is left on the enter event because CollectCommand takes the start time from it.
    if (event->GetEventId() == kEvtCommandEnter && util::str_is_equal_no_case(event->GetStringArg(0), kCommandName))
      return true;
    m_reader->MoveNext();
  }
}

void CRestoreDiskContentStat::CollectCommand(command_state_t& command) {
  try {
    const FILETIME start = m_reader->GetCurrentEvent()->GetTimeArg(1);
    command.startTime = start;
    // If the log stops before a closing event, the end time stays equal to the start, and the
    // report then has no read speed.
    command.endTime = start;
    m_reader->MoveNext();
    command.readerThreadId = -1;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to collect statistic for restoreDiskContent command.", e);
  }
  try {
    for (;;) {
      const perf_event_ptr_t event = m_reader->GetCurrentEvent();
      // The log ended inside the command; what was gathered so far is still written.
      if (!event) return;
      const std::int32_t id = event->GetEventId();
      // An enter event of whatever command closes this one too, so a command without an exit event
      // does not swallow the events of the next.
      if (id == kEvtCommandEnter || id == kEvtCommandExit) {
        // The reader stays here, so a following command's enter event opens it.
        command.endTime = event->GetTimeArg(1);
        return;
      }
      if (id == kEvtCommandArgs) {
        for (std::size_t i = 0; i < event->GetArgCount(); ++i) command.arguments.push_back(event->GetStringArg(i));
      } else if (id == kEvtReaderThreadEnter) {
        // If several such events occur within one command, the last thread is the one reported.
        command.readerThreadId = event->GetThreadId();
      } else {
        // Events of other threads are kept as well, since file events may come before the one that
        // names the reader thread.
        command.stats.AddEvent(event);
      }
      m_reader->MoveNext();
    }
  } catch (const std::exception& e) {
    // A failure here is logged and not passed on, so the part collected before the bad record
    // still reaches the report. A failure on the enter event above does end the job.
    logging::channels::general().error_exc("Unable to process the last perflog record.", e);
  }
}

// Flushing after each line hands the finished lines on even if a later step throws.
void CRestoreDiskContentStat::WriteLine(const std::string& text) { m_output << text << '\n' << std::flush; }

void CRestoreDiskContentStat::WriteCommand(const command_state_t& command) {
  try {
    WriteLine("");
    WriteLine("");
    WriteLine(std::string("NEXT COMMAND: ") + kCommandName);
    WriteLine(kIndent + "Start time : " + util::filetime_to_string(command.startTime));
    WriteLine(kIndent + "End time : " + util::filetime_to_string(command.endTime));
    WriteLine(kIndent + "Arguments : ");
    for (const std::string& argument : command.arguments) WriteLine(kIndent + kIndent + argument);
    WriteLine(kIndent + "Backup reader thread ID: " + util::to_str(command.readerThreadId));

    const auto stats = command.stats.GetThreadStats(command.readerThreadId);
    std::uint64_t first = kNoTick;
    std::uint64_t last = kNoTick;
    for (const auto& stat : stats) {
      const std::uint64_t start = stat->GetStartTick();
      if (start != kNoTick) first = first == kNoTick ? start : std::min(first, start);
      const std::uint64_t end = stat->GetLastTick();
      // kNoTick stands for "nothing yet" and is the largest value, so std::max against it would
      // never take a real tick; the first one must be assigned.
      if (end != kNoTick) last = last == kNoTick ? end : std::max(last, end);
    }
    // Equal values mean either that the reader thread has no events, both being kNoTick, or that
    // its span is zero. Past this point the total is not 0.
    if (first == last) {
      m_output << "WARNING: NOT ENOUGH DATA" << std::flush;
      return;
    }
    const std::uint64_t total = last - first;
    std::uint64_t seek = 0;
    std::uint64_t read = 0;
    std::uint64_t bytes = 0;
    for (const auto& stat : stats) {
      seek += stat->GetSeekTicks();
      read += stat->GetReadTicks();
      bytes += stat->GetBytesRead();
    }
    // With a total of 1000, 200 seek and 500 read ticks, 300 are idle. Write ticks are not
    // subtracted, so they count as idle. The test keeps the unsigned result from wrapping when the
    // sums exceed the span.
    const std::uint64_t idle = total >= seek + read ? total - (seek + read) : 0;
    const std::uint64_t startSeconds = util::filetime_to_seconds(command.startTime);
    const std::uint64_t endSeconds = util::filetime_to_seconds(command.endTime);
    // An end time before the start counts as 0 seconds instead of wrapping.
    const std::uint64_t seconds =
        util::filetime_greater(command.endTime, command.startTime) ? endSeconds - startSeconds : 0;

    WriteLine(kIndent + "Total reader ticks : " + util::to_str(total));
    WriteLine(kIndent + "Total reader seek ticks : " + util::to_str(seek) + FormatPercent(seek, total));
    WriteLine(kIndent + "Total reader read ticks : " + util::to_str(read) + FormatPercent(read, total));
    WriteLine(kIndent + "Total bytes read : " + util::to_str_thousands(bytes));
    // 157,286,400 bytes in 10 seconds print as 15; a rate below 1 prints as 0. Without whole
    // seconds to divide by, the line is left out.
    if (seconds != 0) WriteLine(kIndent + "Read speed : " + util::to_str(bytes / (seconds * 1048576)) + "Mb/s");
    WriteLine(kIndent + "Total reader idle time  : " + util::to_str(idle) + FormatPercent(idle, total));
    // The whole span is passed on, so the percentages of a file are shares of the reader's total
    // and not of the time spent on that file.
    for (const auto& stat : stats) WriteFileStat(command, *stat, total);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write restoreDiskContent statistic to report file.", e);
  }
}

void CRestoreDiskContentStat::WriteFileStat(const command_state_t& command, const CFilePerThreadStat& stat,
                                            std::uint64_t totalTicks) {
  const auto file = command.stats.FindFileStat(stat.GetFileId());
  WriteLine(kIndent + "statistic for " + (file ? file->GetPath() : std::string("n/a")));
  if (stat.GetReadTicks() != 0)
    WriteLine(kIndent + kIndent + "Read ticks : " + util::to_str(stat.GetReadTicks()) +
              FormatPercent(stat.GetReadTicks(), totalTicks));
  if (stat.GetSeekTicks() != 0)
    WriteLine(kIndent + kIndent + "Seek ticks : " + util::to_str(stat.GetSeekTicks()) +
              FormatPercent(stat.GetSeekTicks(), totalTicks));
  if (stat.GetWriteTicks() != 0)
    WriteLine(kIndent + kIndent + "Write ticks : " + util::to_str(stat.GetWriteTicks()) +
              FormatPercent(stat.GetWriteTicks(), totalTicks));
  if (stat.GetBytesRead() != 0)
    WriteLine(kIndent + kIndent + "Bytes read : " + util::to_str_thousands(stat.GetBytesRead()));
}

}  // namespace perf::stat
