// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/perf_log.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/util/date_time.h"
#include "core/util/format.h"
#include "core/util/path_text.h"
#include "core/util/process.h"
#include "logging/channels.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/exc_report.h"
#include "logging/perf_events.h"

namespace perf {
namespace {

constexpr std::size_t kInitialGroups = 100;
constexpr std::size_t kGroupHeadroom = 5;
constexpr std::uint32_t kWanBufferSize = 10 * 1024 * 1024;
constexpr std::int32_t kPerfLogVersion = 2;
constexpr std::uint32_t kOpenAttempts = 5;

}  // namespace

bool perf_event_mask_t::IsEmpty() const {
  for (const group_bits_t& bits : m_groups) {
    for (std::uint64_t word : bits) {
      if (word != 0) return false;
    }
  }
  return true;
}

bool perf_event_mask_t::IsGroupEnabled(std::int32_t id) const {
  const std::int32_t group = EventGroup(id);
  if (group < 0 || static_cast<std::size_t>(group) >= m_groups.size()) return false;
  for (std::uint64_t word : m_groups[group]) {
    if (word != 0) return true;
  }
  return false;
}

bool perf_event_mask_t::IsEnabled(std::int32_t id) const {
  const std::int32_t group = EventGroup(id);
  if (group < 0 || static_cast<std::size_t>(group) >= m_groups.size()) return false;
  const std::int32_t index = EventIndex(id);
  return (m_groups[group][index / 64] >> (index % 64) & 1u) != 0;
}

void perf_event_mask_t::Grow(std::int32_t group) {
  if (m_groups.empty()) m_groups.resize(kInitialGroups, group_bits_t{});
  if (static_cast<std::size_t>(group) >= m_groups.size()) m_groups.resize(group + kGroupHeadroom, group_bits_t{});
}

void perf_event_mask_t::Enable(std::int32_t id) {
  const std::int32_t group = EventGroup(id);
  if (group < 0) return;
  Grow(group);
  const std::int32_t index = EventIndex(id);
  m_groups[group][index / 64] |= std::uint64_t{1} << (index % 64);
}

void perf_event_mask_t::EnableGroup(std::int32_t id) {
  const std::int32_t group = EventGroup(id);
  if (group < 0) return;
  Grow(group);
  m_groups[group].fill(~std::uint64_t{0});
}

CPerfLogWriter::CPerfLogWriter(const std::string& path, std::uint32_t bufferSize) {
  std::string name;
  util::fs_split_path(path, m_folder, name);
  if (!m_folder.empty()) {
    m_folder += "/";
    platform::CreateFolders(m_folder.substr(0, m_folder.size() - 1));
  }
  const std::string::size_type dot = name.rfind('.');
  m_baseName = dot == std::string::npos ? name : name.substr(0, dot);
  m_extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  ComposePath();
  logging::channels::general().info(util::str_format("Performance logger path: [%1]", m_fullPath));
  if (bufferSize != 0) m_buffer.assign(bufferSize, 0);
}

CPerfLogWriter::~CPerfLogWriter() {
  try {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_used != 0) FlushLocked();
  } catch (const std::exception&) {
  }
}

void CPerfLogWriter::ComposePath() {
  m_fullPath = m_folder + m_baseName;
  if (m_fileCounter != 0) m_fullPath.append("_").append(util::to_str(m_fileCounter));
  if (!m_extension.empty()) m_fullPath.append(".").append(m_extension);
}

bool CPerfLogWriter::IsDisabled() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_disabled;
}

void CPerfLogWriter::WriteRecord(std::int32_t id, std::uint64_t size, const void* payload) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (m_disabled) return;
  const std::int64_t tick = platform::Ticks();
  const std::uint32_t thread = platform::ThreadId();
  const std::uint64_t recordSize = size + kRecordHeaderSize;
  if (m_buffer.size() < recordSize) return;
  if (m_used + recordSize > m_buffer.size()) {
    FlushLocked();
    if (m_disabled) return;
  }
  std::uint8_t* out = m_buffer.data() + m_used;
  PutLe(out, static_cast<std::uint64_t>(tick), 8);
  PutLe(out + 8, static_cast<std::uint32_t>(id), 4);
  PutLe(out + 12, static_cast<std::uint32_t>(size), 4);
  PutLe(out + 16, thread, 4);
  if (size != 0) std::memcpy(out + kRecordHeaderSize, payload, size);
  m_used += recordSize;
}

void CPerfLogWriter::Flush() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  FlushLocked();
}

void CPerfLogWriter::FlushLocked() {
  if (m_disabled) return;
  if (m_fullPath.empty()) {
    logging::channels::general().error("Performance logger filepath is empty");
    m_disabled = true;
    return;
  }
  if (!m_folder.empty()) {
    try {
      platform::CreateFolders(m_folder.substr(0, m_folder.size() - 1));
    } catch (const std::exception& e) {
      logging::channels::general().error_exc("Performance logger failed to create directory", e);
      m_disabled = true;
    }
  }
  try {
    // The log's own file logs no events: they would land in the buffer being
    // flushed and, with a full buffer, flush again from inside the flush.
    CCommonLibCtx::Instance()->CheckFilesAccess(m_fullPath);
    io::host_file_ptr_t file;
    for (std::uint32_t attempt = 1; !file; ++attempt) {
      try {
        file = platform::OpenForAppend(m_fullPath);
      } catch (const std::exception& e) {
        if (attempt >= kOpenAttempts || !platform::IsFileInUse(e)) throw;
        logging::channels::general().error(util::str_format(
            "The process cannot access the file because it is being used by another process. Path: [%1], "
            "Retry: [%2/%3]",
            m_fullPath, attempt, kOpenAttempts));
        ++m_fileCounter;
        ComposePath();
        logging::channels::general().warning(
            util::str_format("Perf log will be written into a new file. Path: [%1]", m_fullPath));
      }
    }
    platform::AppendAndFlush(*file, m_buffer.data(), static_cast<std::size_t>(m_used));
  } catch (const std::exception& e) {
    if (platform::IsDiskFull(e)) {
      m_disabled = true;
      logging::channels::general().error_exc("Perfmance logger disabled", e);
    } else {
      logging::channels::general().error_exc(
          "Unable to flush performance log data. Perflog buffer will be erased, data will be lost", e);
    }
  }
  m_used = 0;
}

CPerfLogger& CPerfLogger::Instance() {
  static CPerfLogger logger;
  return logger;
}

CPerfLogger::CPerfLogger() {
  // The writer's last flush at exit opens its file through the runtime
  // context and may log: both must be built first, so they are destroyed later.
  CCommonLibCtx::Instance();
  logging::channels::general();
}

CPerfLogger::~CPerfLogger() {
  m_activeWriter.store(nullptr);
  m_writer.reset();
}

void CPerfLogger::WriteEvent(std::int32_t id, std::uint64_t size, const void* payload) {
  CPerfLogWriter* writer = m_activeWriter.load(std::memory_order_acquire);
  if (writer != nullptr) writer->WriteRecord(id, size, payload);
}

void CPerfLogger::Flush() {
  CPerfLogWriter* writer = m_activeWriter.load(std::memory_order_acquire);
  if (writer != nullptr) writer->Flush();
}

void CPerfLogger::Start(const std::string& path, std::uint32_t bufferSize) {
  if (m_writer) {
    m_activeWriter.store(nullptr);
    m_writer.reset();
  }
  m_writer = std::make_shared<CPerfLogWriter>(path, bufferSize);
  m_started.store(true, std::memory_order_release);
  m_activeWriter.store(m_writer.get(), std::memory_order_release);

  LogPerfEvent(kEvtPerfLogVersion, kPerfLogVersion);
  LogPerfEvent(kEvtPerfLogTicksPerSecond, CPerfEventArg(platform::TicksPerSecond()));
  std::uint64_t date = 0;
  std::uint64_t time = 0;
  if (const auto tm = util::make_local_tm(std::time(nullptr))) {
    date = static_cast<std::uint64_t>(tm->tm_year) << 32 | static_cast<std::uint64_t>(tm->tm_mon) << 16 |
           static_cast<std::uint64_t>(tm->tm_mday);
    time = static_cast<std::uint64_t>(tm->tm_hour) << 32 | static_cast<std::uint64_t>(tm->tm_min) << 16 |
           static_cast<std::uint64_t>(tm->tm_sec);
  }
  LogPerfEvent(kEvtPerfLogDateTime, CPerfEventArg(date), CPerfEventArg(time));
}

void CPerfLogger::InitFromProfile(const std::function<void(perf_event_mask_t&)>& applyProfile,
                                  std::uint32_t bufferSize) {
  try {
    const std::string path = BuildLogPath("Agent");
    if (path.empty()) return;
    applyProfile(m_mask);
    if (m_mask.IsEmpty()) return;
    logging::channels::general().info(util::str_format("Performance log is enabled, path: '%1'.", path));
    Start(path, bufferSize);
  } catch (const std::exception& e) {
    logging::channels::general().error_exc("Failed to initialize performance log.", e);
  }
}

void CPerfLogger::InitWan() {
  try {
    const std::string path = BuildLogPath("WanSvc");
    if (path.empty()) return;
    ApplyWanProfile(m_mask);
    Start(path, kWanBufferSize);
    logging::channels::general().info(util::str_format("Performance log is enabled, path: '%1'.", path));
  } catch (const std::exception& e) {
    logging::channels::general().error_exc("Failed to initialize performance log.", e);
  }
}

std::string CPerfLogger::BuildLogPath(const std::string& prefix) {
  const auto tm = util::make_local_tm(std::time(nullptr));
  if (!tm) return std::string();
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "%02d%02d%04dT%02d%02d", tm->tm_mday, tm->tm_mon + 1, tm->tm_year + 1900,
                tm->tm_hour, tm->tm_min);
  return platform::TempFilePath("PerfData/" + prefix + "." + util::to_str(util::get_process_id()) + "." + stamp +
                                   ".bin");
}

void InitWanPerfLog() {
  try {
    CPerfLogger::Instance().InitWan();
  } catch (const std::exception& e) {
    logging::log_exception(e);
  }
}

}  // namespace perf
