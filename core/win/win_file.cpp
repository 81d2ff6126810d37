// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/win_file.h"

#include <algorithm>
#include <atomic>

#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/io/io_async_task.h"
#include "core/log/line_sink.h"
#include "core/perf/event_ids.h"
#include "core/perf/perf_event.h"
#include "core/security/files_access.h"
#include "core/synch/completion_port.h"
#include "core/util/core_options.h"
#include "core/util/fs_helpers.h"
#include "core/util/workload_stats.h"
#include "core/win/async_request_processor.h"
#include "core/win/impersonation.h"
#include "core/win/io_activity.h"
#include "core/win/win_file_read_request.h"
#include "core/win/windows_api.h"

namespace win {
namespace {

handle_t SystemCreateFile(const wchar_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                          std::uint32_t flags) {
  return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}

int SystemWriteFile(handle_t file, const void* buffer, std::uint32_t size, std::uint32_t* written, void* overlapped) {
  DWORD done = 0;
  const BOOL ok = WriteFile(file, buffer, size, written ? &done : nullptr, static_cast<OVERLAPPED*>(overlapped));
  if (written) *written = done;
  return ok;
}

void SystemSleep(std::uint32_t ms) { ::Sleep(ms); }

std::atomic<create_file_call_t> g_createFile{&SystemCreateFile};
std::atomic<write_file_call_t> g_writeFile{&SystemWriteFile};
std::atomic<sleep_call_t> g_sleep{&SystemSleep};

std::int32_t LastError() { return static_cast<std::int32_t>(GetLastError()); }

bool Enabled(std::int32_t id) { return perf::IsPerfEventEnabled(id); }

std::int32_t HandleLow(handle_t handle) {
  return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(handle) & 0xFFFFFFFFu);
}

enum class open_kind_t { kCreate, kExisting, kOpenOrCreate };

struct open_spec_t {
  std::uint32_t access;
  std::uint32_t share;
  std::uint32_t disposition;
  std::uint32_t flags;
  open_kind_t kind;
  bool readOnly;
  bool noWriteShare;
  const char* failure;
};

// The open of every factory but Attach: access check, session, CreateFileW
// and the retries read-only and existing read-write opens allow.
handle_t OpenHandle(const util::str_t& path, const open_spec_t& spec, std::uint64_t createSize) {
  const bool perfOpens = Enabled(perf::kEvtFileCreateEnter);
  if (perfOpens) {
    switch (spec.kind) {
      case open_kind_t::kCreate:
        perf::LogPerfEvent(perf::kEvtFileCreateEnter, perf::CPerfEventArg(createSize), perf::CPerfEventArg(path.str()));
        break;
      case open_kind_t::kExisting:
        perf::LogPerfEvent(perf::kEvtFileOpenExistingEnter, perf::CPerfEventArg(path.str()));
        break;
      case open_kind_t::kOpenOrCreate:
        perf::LogPerfEvent(perf::kEvtFileOpenOrCreateEnter, perf::CPerfEventArg(path.str()));
        break;
    }
  }
  io_activity_scope_t activity;
  security::CheckFilesAccess(path.wstr());
  const auto session = GetImpersonationSession(path.wstr());
  const create_file_call_t create = g_createFile.load();
  handle_t handle = create(path.wstr().c_str(), spec.access, spec.share, spec.disposition, spec.flags);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED && (spec.readOnly || spec.kind == open_kind_t::kExisting)) {
      handle = create(path.wstr().c_str(), spec.access, spec.share, spec.disposition,
                      spec.flags | FILE_FLAG_BACKUP_SEMANTICS);
    } else if (error == ERROR_SHARING_VIOLATION && spec.readOnly && !spec.noWriteShare) {
      handle = create(path.wstr().c_str(), spec.access, FILE_SHARE_READ | FILE_SHARE_WRITE, spec.disposition,
                      spec.flags);
    } else {
      SetLastError(error);
    }
  }
  if (handle == INVALID_HANDLE_VALUE) throw exc::win_sys_exc_t(spec.failure, path.str(), LastError());
  if (perfOpens && Enabled(perf::kEvtFileCreateOrOpenExit)) {
    perf::LogPerfEvent(perf::kEvtFileCreateOrOpenExit, perf::CPerfEventArg(path.str()),
                       perf::CPerfEventArg(static_cast<std::int32_t>(HandleLow(handle))));
  }
  return handle;
}

win_file_ptr_t Open(const util::str_t& path, const open_spec_t& spec, bool overlapped, bool perfOff = false,
                    std::uint64_t createSize = 0) {
  const handle_t handle = OpenHandle(path, spec, createSize);
  try {
    return std::make_shared<win_file_t>(handle, path, perfOff, overlapped);
  } catch (...) {
    CloseHandle(handle);
    throw;
  }
}

constexpr std::uint32_t kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr char kCreateFailure[] = "Failed to create or open file [%1].";
constexpr char kExistingFailure[] = "Failed to open existing file [%1] for read/write access.";
constexpr char kReadOnlyFailure[] = "Failed to open file [%1] in readonly mode.";
constexpr char kReadOnlyNoCacheFailure[] = "Failed to open file [%1] in readonly mode (without cache).";

std::uint32_t OverlappedFlag(bool overlapped) { return overlapped ? FILE_FLAG_OVERLAPPED : 0; }

std::string MethodName(std::uint32_t method) {
  switch (method) {
    case FILE_BEGIN:
      return "FILE_BEGIN";
    case FILE_CURRENT:
      return "FILE_CURRENT";
    case FILE_END:
      return "FILE_END";
    default:
      return std::to_string(method);
  }
}

}  // namespace

create_file_call_t set_create_file_call(create_file_call_t call) {
  return g_createFile.exchange(call ? call : &SystemCreateFile);
}
write_file_call_t set_write_file_call(write_file_call_t call) {
  return g_writeFile.exchange(call ? call : &SystemWriteFile);
}
sleep_call_t set_sleep_call(sleep_call_t call) { return g_sleep.exchange(call ? call : &SystemSleep); }

win_file_t::win_file_t(handle_t handle, const util::str_t& path, bool perfOff, bool overlapped)
    : m_handle(handle), m_path(path), m_overlapped(overlapped), m_writeEvent(INVALID_HANDLE_VALUE) {
  // Both forms now: the path is read from several threads later.
  m_path.str();
  m_path.wstr();
  if (!perfOff) {
    m_perf.write = Enabled(perf::kEvtFileWriteEnter);
    m_perf.seek = Enabled(perf::kEvtFileSeekEnter);
    m_perf.read = Enabled(perf::kEvtFileReadEnter);
    m_perf.setSize = Enabled(perf::kEvtFileSetSizeEnter);
    m_perf.flush = Enabled(perf::kEvtFileFlushEnter);
    m_perf.close = Enabled(perf::kEvtFileCloseEnter);
  }
  if (m_perf.read || m_perf.write) {
    m_flushLimit = static_cast<std::uint32_t>(util::get_core_options()->GetMaxRwFlushCntr());
  }
  if (!overlapped) return;
  m_writeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (m_writeEvent == nullptr) {
    m_writeEvent = INVALID_HANDLE_VALUE;
    throw exc::win_sys_exc_t("Failed to create async write event", LastError());
  }
  try {
    m_port = std::make_shared<synch::completion_port_t>();
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    const std::uint64_t threads = std::max<std::uint64_t>(1, 2ull * info.dwNumberOfProcessors);
    m_processor = std::make_shared<io::request::baseimpl::basic_async_request_processor_t>(threads, m_port);
  } catch (...) {
    CloseHandle(m_writeEvent);
    m_writeEvent = INVALID_HANDLE_VALUE;
    throw;
  }
}

win_file_t::~win_file_t() { Close(); }

void win_file_t::Close() noexcept {
  if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE) {
    if (m_writeEvent != INVALID_HANDLE_VALUE) {
      CloseHandle(m_writeEvent);
      m_writeEvent = INVALID_HANDLE_VALUE;
    }
    if (m_perf.close) perf::LogPerfEvent(perf::kEvtFileCloseEnter, HandleLow(m_handle));
    // The processor goes first: a read still in flight is cancelled and
    // collected while the handle is open.
    if (m_overlapped) {
      m_port->set_completed();
      try {
        m_processor->Stop();
      } catch (const std::exception& e) {
        logging::core_logs::general.error_exc(e);
      }
    }
    CloseHandle(m_handle);
    if (m_perf.close) perf::LogPerfEvent(perf::kEvtFileCloseExit, HandleLow(m_handle));
    m_handle = nullptr;
  }
  m_processor.reset();
  m_port.reset();
}

std::uint32_t win_file_t::Low32() const { return static_cast<std::uint32_t>(HandleLow(m_handle)); }

void win_file_t::PerfCounterStep() {
  if (m_flushLimit == 0) return;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_perfCounter > m_flushLimit) {
    perf::FlushPerfLog();
    m_perfCounter = 0;
  } else {
    ++m_perfCounter;
  }
}

void win_file_t::Write(const void* buffer, std::uint32_t size) {
  io_activity_scope_t activity;
  if (m_perf.write) {
    PerfCounterStep();
    perf::LogPerfEvent(perf::kEvtFileWriteEnter, HandleLow(m_handle), static_cast<std::uint64_t>(size));
  }
  const auto options = util::get_core_options();
  const std::uint32_t attempts = options->GetWinFileWriteRetryCount();
  const std::uint32_t longestPause = options->GetWinFileWriteRetryMaxTimeoutMsec();
  std::uint32_t pause = 0;
  std::uint32_t written = 0;
  const write_file_call_t write = g_writeFile.load();
  for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
    util::get_io_stats().BeginFileWrite();
    DWORD error = 0;
    written = 0;
    if (m_overlapped) {
      OVERLAPPED record{};
      record.Offset = static_cast<DWORD>(m_position & 0xFFFFFFFFu);
      record.OffsetHigh = static_cast<DWORD>(m_position >> 32);
      record.hEvent = m_writeEvent;
      bool ok = write(m_handle, buffer, size, nullptr, &record) != 0;
      if (ok || GetLastError() == ERROR_IO_PENDING) {
        DWORD done = 0;
        ok = GetOverlappedResult(m_handle, &record, &done, TRUE) != 0;
        written = done;
      }
      error = ok ? 0 : GetLastError();
      util::get_io_stats().EndFileWrite(written);
      if (ok) {
        m_position += written;
        break;
      }
    } else {
      const bool ok = write(m_handle, buffer, size, &written, nullptr) != 0;
      error = ok ? 0 : GetLastError();
      util::get_io_stats().EndFileWrite(written);
      if (ok) break;
    }
    const exc::win_sys_exc_t failure("Failed to write data to the file [%1].", m_path.str(),
                                     static_cast<std::int32_t>(error));
    if ((error != ERROR_LOCK_VIOLATION && error != ERROR_INVALID_USER_BUFFER) || attempt + 1 >= attempts) {
      throw failure;
    }
    logging::core_logs::general.warning(logging::exc_record(failure));
    g_sleep.load()(std::min(pause, longestPause));
    logging::core_logs::general.warning("Retry.");
    pause += 100;
  }
  if (written != size) {
    throw exc::runtime_exc_t("Failed to write %1 bytes to the file '%2': %3 bytes were written instead", size,
                             m_path.str(), written);
  }
  if (m_perf.write) perf::LogPerfEvent(perf::kEvtFileWriteExit, HandleLow(m_handle));
}

std::uint32_t win_file_t::SyncRead(void* buffer, std::uint32_t size) {
  io_activity_scope_t activity;
  if (m_perf.read) {
    PerfCounterStep();
    perf::LogPerfEvent(perf::kEvtFileReadEnter, HandleLow(m_handle), static_cast<std::uint64_t>(size));
  }
  util::get_io_stats().BeginFileRead();
  DWORD done = 0;
  const bool ok = ReadFile(m_handle, buffer, size, &done, nullptr) != 0;
  const std::int32_t error = LastError();
  util::get_io_stats().EndFileRead(done);
  if (!ok) throw exc::win_sys_exc_t("Failed to read data from the file [%1].", m_path.str(), error);
  if (m_perf.read) perf::LogPerfEvent(perf::kEvtFileReadExit, HandleLow(m_handle));
  return done;
}

std::uint32_t win_file_t::Read(void* buffer, std::uint32_t size) {
  if (!m_overlapped) return SyncRead(buffer, size);
  io_activity_scope_t activity;
  const auto worker = CWinFileReadRequest::BeginRead(m_handle, m_path, buffer, size, m_position);
  const std::uint32_t done = worker->WaitResult();
  // Advanced as a synchronous read would be, so two reads in a row read on.
  m_position += done;
  return done;
}

void win_file_t::ReadAsync(void* buffer, std::uint32_t size, std::uint64_t offset,
                           const std::shared_ptr<io::io_async_task_t>& completion) {
  if (!m_overlapped) {
    std::uint32_t done = 0;
    try {
      Seek(offset);
      done = Read(buffer, size);
    } catch (const std::exception& e) {
      completion->OnFailed(e);
      return;
    }
    completion->OnComplete(done);
    return;
  }
  try {
    auto worker = CWinFileReadRequest::BeginRead(m_handle, m_path, buffer, size, offset);
    m_processor->AddRequest(CWinFileReadRequest::Create(std::move(worker), completion));
  } catch (const std::exception& e) {
    completion->OnFailed(e);
  }
}

std::uint64_t win_file_t::SetFilePointer(std::int64_t distance, std::uint32_t method) {
  if (m_overlapped) {
    switch (method) {
      case FILE_BEGIN:
        m_position = static_cast<std::uint64_t>(distance);
        break;
      case FILE_CURRENT:
        m_position += static_cast<std::uint64_t>(distance);
        break;
      case FILE_END:
        m_position = GetSize() + static_cast<std::uint64_t>(distance);
        break;
      default:
        throw exc::win_sys_exc_t(
            "Seek operation has failed. File: [%1]. Distance to move: [%2]. Move method: [%3].", m_path.str(),
            std::to_string(distance), MethodName(method), ERROR_NOT_SUPPORTED);
    }
    return m_position;
  }
  io_activity_scope_t activity;
  LARGE_INTEGER move;
  move.QuadPart = distance;
  LARGE_INTEGER result{};
  if (!SetFilePointerEx(m_handle, move, &result, method)) {
    throw exc::win_sys_exc_t("Seek operation has failed. File: [%1]. Distance to move: [%2]. Move method: [%3].",
                             m_path.str(), std::to_string(distance), MethodName(method), LastError());
  }
  return static_cast<std::uint64_t>(result.QuadPart);
}

std::uint64_t win_file_t::Seek(std::uint64_t offset) {
  if (m_perf.seek) perf::LogPerfEvent(perf::kEvtFileSeekEnter, HandleLow(m_handle), offset);
  const std::uint64_t position = SetFilePointer(static_cast<std::int64_t>(offset), FILE_BEGIN);
  if (m_perf.seek) perf::LogPerfEvent(perf::kEvtFileSeekExit, HandleLow(m_handle));
  return position;
}

std::uint64_t win_file_t::SeekFromCurrent(std::int64_t distance) {
  if (m_perf.seek) {
    perf::LogPerfEvent(perf::kEvtFileSeekEnter, HandleLow(m_handle), static_cast<std::uint64_t>(distance));
  }
  const std::uint64_t position = SetFilePointer(distance, FILE_CURRENT);
  if (m_perf.seek) {
    perf::LogPerfEvent(perf::kEvtFileSeekExit, HandleLow(m_handle), static_cast<std::uint64_t>(distance));
  }
  return position;
}

std::uint64_t win_file_t::SeekFromEnd(std::int64_t distance) {
  if (m_perf.seek) {
    perf::LogPerfEvent(perf::kEvtFileSeekEnter, HandleLow(m_handle), static_cast<std::uint64_t>(distance));
  }
  const std::uint64_t position = SetFilePointer(distance, FILE_END);
  if (m_perf.seek) {
    perf::LogPerfEvent(perf::kEvtFileSeekExit, HandleLow(m_handle), static_cast<std::uint64_t>(distance));
  }
  return position;
}

std::uint64_t win_file_t::GetPosition() {
  if (m_overlapped) return m_position;
  io_activity_scope_t activity;
  LARGE_INTEGER zero{};
  LARGE_INTEGER result{};
  if (!SetFilePointerEx(m_handle, zero, &result, FILE_CURRENT)) {
    throw exc::win_sys_exc_t("Unable to retrieve current position of the file pointer ([%1]).", m_path.str(),
                             LastError());
  }
  return static_cast<std::uint64_t>(result.QuadPart);
}

std::uint64_t win_file_t::GetSize() {
  io_activity_scope_t activity;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(m_handle, &size)) {
    throw exc::win_sys_exc_t("WINAPI: Cannot get file size. File: [%1].", m_path.str(), LastError());
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

void win_file_t::SetSize(std::uint64_t size) {
  io_activity_scope_t activity;
  if (m_perf.setSize) perf::LogPerfEvent(perf::kEvtFileSetSizeEnter, HandleLow(m_handle), size);
  LONG high = static_cast<LONG>(size >> 32);
  SetLastError(0);
  const DWORD low = ::SetFilePointer(m_handle, static_cast<LONG>(size & 0xFFFFFFFFu), &high, FILE_BEGIN);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != 0) {
    throw exc::win_sys_exc_t(
        "Unable to reset file size: move operation has failed. Specified file size: [%1]. File: [%2].",
        std::to_string(size), m_path.str(), LastError());
  }
  if (!SetEndOfFile(m_handle)) {
    throw exc::win_sys_exc_t("Unable to reset file size: trunk operation has failed. File: [%1].", m_path.str(),
                             LastError());
  }
  if (m_perf.setSize) perf::LogPerfEvent(perf::kEvtFileSetSizeExit, HandleLow(m_handle));
}

void win_file_t::Flush() {
  io_activity_scope_t activity;
  if (m_perf.flush) perf::LogPerfEvent(perf::kEvtFileFlushEnter, HandleLow(m_handle));
  if (!FlushFileBuffers(m_handle)) {
    throw exc::win_sys_exc_t("Failed to flush file buffers. File: [%1].", m_path.str(), LastError());
  }
  if (m_perf.flush) perf::LogPerfEvent(perf::kEvtFileFlushExit, HandleLow(m_handle));
}

win_file_ptr_t OpenOrCreate(const std::string& path, bool perfOff) {
  return Open(util::str_t(path),
              {kReadWrite, FILE_SHARE_READ, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, open_kind_t::kOpenOrCreate, false,
               false, kCreateFailure},
              false, perfOff);
}
win_file_ptr_t OpenOrCreate(const std::wstring& path, bool perfOff) {
  return Open(util::str_t(path),
              {kReadWrite, FILE_SHARE_READ, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, open_kind_t::kOpenOrCreate, false,
               false, kCreateFailure},
              false, perfOff);
}

win_file_ptr_t OpenExisting(const std::string& path) {
  return Open(util::str_t(path),
              {kReadWrite, FILE_SHARE_READ, OPEN_EXISTING, 0, open_kind_t::kExisting, false, false, kExistingFailure},
              false);
}
win_file_ptr_t OpenExisting(const std::wstring& path, bool overlapped) {
  return Open(util::str_t(path),
              {kReadWrite, FILE_SHARE_READ, OPEN_EXISTING, OverlappedFlag(overlapped), open_kind_t::kExisting, false,
               false, kExistingFailure},
              overlapped);
}
win_file_ptr_t OpenExistingUnbuffered(const std::wstring& path, bool overlapped) {
  return Open(util::str_t(path),
              {kReadWrite, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | OverlappedFlag(overlapped),
               open_kind_t::kExisting, false, false, kExistingFailure},
              overlapped);
}

namespace {
win_file_ptr_t CreateSized(const util::str_t& path, std::uint64_t size) {
  auto file = Open(path,
                   {kReadWrite, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, open_kind_t::kCreate, false,
                    false, kCreateFailure},
                   false, false, size);
  if (size != 0) {
    file->SetSize(size);
    file->Seek(0);
  }
  return file;
}
}  // namespace

win_file_ptr_t Create(const std::string& path, std::uint64_t size) { return CreateSized(util::str_t(path), size); }
win_file_ptr_t Create(const std::wstring& path, std::uint64_t size) { return CreateSized(util::str_t(path), size); }

win_file_ptr_t OpenReadOnly(const std::string& path) { return OpenReadOnly(path, false); }
win_file_ptr_t OpenReadOnly(const std::string& path, bool noWriteShare) {
  return Open(util::str_t(path),
              {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, open_kind_t::kExisting, true, noWriteShare,
               kReadOnlyFailure},
              false);
}
win_file_ptr_t OpenReadOnly(const std::wstring& path, bool overlapped) {
  return Open(util::str_t(path),
              {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, OverlappedFlag(overlapped), open_kind_t::kExisting, true,
               false, kReadOnlyFailure},
              overlapped);
}
win_file_ptr_t OpenReadOnlyUnbuffered(const std::string& path) {
  return Open(util::str_t(path),
              {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, open_kind_t::kExisting, true,
               false, kReadOnlyNoCacheFailure},
              false);
}
win_file_ptr_t OpenReadOnlyUnbuffered(const std::wstring& path, bool overlapped) {
  return Open(util::str_t(path),
              {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | OverlappedFlag(overlapped),
               open_kind_t::kExisting, true, false, kReadOnlyNoCacheFailure},
              overlapped);
}
win_file_ptr_t OpenOrCreateUnbuffered(const std::string& path) {
  return Open(util::str_t(path),
              {kReadWrite, 0, OPEN_ALWAYS, FILE_FLAG_NO_BUFFERING, open_kind_t::kOpenOrCreate, false, false,
               kCreateFailure},
              false);
}

win_file_ptr_t Attach(handle_t handle, const std::string& path) {
  return std::make_shared<win_file_t>(handle, util::str_t(path), true, false);
}
win_file_ptr_t Attach(handle_t handle, const std::wstring& path) {
  return std::make_shared<win_file_t>(handle, util::str_t(path), false, false);
}

bool IsDirectoryOpenable(const std::wstring& path) {
  const bool perfOpens = Enabled(perf::kEvtFileCreateEnter);
  if (perfOpens) perf::LogPerfEvent(perf::kEvtFileOpenExistingEnter, perf::CPerfEventArg(util::wstr_to_utf8_safe(path)));
  io_activity_scope_t activity;
  const handle_t handle = g_createFile.load()(path.c_str(), SYNCHRONIZE | FILE_EXECUTE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                              FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return false;
  if (perfOpens && Enabled(perf::kEvtFileCreateOrOpenExit)) {
    perf::LogPerfEvent(perf::kEvtFileCreateOrOpenExit, perf::CPerfEventArg(util::wstr_to_utf8_safe(path)),
                       perf::CPerfEventArg(HandleLow(handle)));
  }
  CloseHandle(handle);
  return true;
}

}  // namespace win
