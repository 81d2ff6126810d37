// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/win_file_read_request.h"

#include "core/exc/win_sys_exc.h"
#include "core/io/io_async_task.h"
#include "core/log/line_sink.h"
#include "core/util/workload_stats.h"
#include "core/win/windows_api.h"

namespace win {

struct CWinFileReadRequest::CWorker::overlapped_t {
  OVERLAPPED record{};
};

CWinFileReadRequest::CWorker::CWorker() : m_overlapped(std::make_unique<overlapped_t>()) {}

CWinFileReadRequest::CWorker::~CWorker() {
  if (m_active && !m_collected && m_immediateError == 0) {
    // The system still writes into the record and the buffer until the read ends.
    DWORD transferred = 0;
    // ERROR_NOT_FOUND: the read ended already; the wait below collects it either way.
    CancelIoEx(m_file, &m_overlapped->record);
    GetOverlappedResult(m_file, &m_overlapped->record, &transferred, TRUE);
  }
  if (m_active) {
    m_event.Close();
    m_path = util::str_t();
    m_active = false;
  }
}

std::uint32_t CWinFileReadRequest::CWorker::GetOffsetLow() const { return m_overlapped->record.Offset; }
std::uint32_t CWinFileReadRequest::CWorker::GetOffsetHigh() const { return m_overlapped->record.OffsetHigh; }

std::uint32_t CWinFileReadRequest::CWorker::WaitResult() {
  DWORD transferred = 0;
  DWORD error = 0;
  bool ok = false;
  if (m_immediateError != 0) {
    error = m_immediateError;
  } else {
    ok = GetOverlappedResult(m_file, &m_overlapped->record, &transferred, TRUE) != 0;
    error = ok ? 0 : GetLastError();
  }
  m_collected = true;
  util::get_io_stats().EndFileRead(transferred);
  if (!ok) {
    throw exc::win_sys_exc_t("Failed to read data from the file [%1].", m_path.str(),
                             static_cast<std::int32_t>(error));
  }
  return transferred;
}

std::shared_ptr<CWinFileReadRequest::CWorker> CWinFileReadRequest::BeginRead(handle_t file, const util::str_t& path,
                                                                             void* buffer, std::uint32_t length,
                                                                             std::uint64_t offset) {
  std::shared_ptr<CWorker> worker(new CWorker());
  worker->m_file = file;
  worker->m_path = path;
  worker->m_path.str();
  const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) {
    throw exc::win_sys_exc_t("Cannot create an event object.", static_cast<std::int32_t>(GetLastError()));
  }
  worker->m_event.Reset(event);
  OVERLAPPED& record = worker->m_overlapped->record;
  record.Internal = 0;
  record.InternalHigh = 0;
  record.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  record.OffsetHigh = static_cast<DWORD>(offset >> 32);
  record.hEvent = event;
  util::get_io_stats().BeginFileRead();
  if (!ReadFile(file, buffer, length, nullptr, &record)) {
    const DWORD error = GetLastError();
    // Anything but "pending" means the system took no read: reported as
    // failed, never waited on.
    if (error != ERROR_IO_PENDING) worker->m_immediateError = error == 0 ? ERROR_GEN_FAILURE : error;
  }
  worker->m_active = true;
  return worker;
}

std::shared_ptr<io::request::IRequest> CWinFileReadRequest::Create(std::shared_ptr<CWorker> worker,
                                                                   std::shared_ptr<io::io_async_task_t> task) {
  return std::make_shared<CWinFileReadRequest>(std::move(worker), std::move(task));
}

CWinFileReadRequest::CWinFileReadRequest(std::shared_ptr<CWorker> worker, std::shared_ptr<io::io_async_task_t> task)
    : m_worker(std::move(worker)), m_task(std::move(task)) {}

void CWinFileReadRequest::Process() {
  try {
    const std::uint32_t bytes = m_worker->WaitResult();
    m_task->OnComplete(bytes);
  } catch (const std::exception& e) {
    m_task->OnFailed(e);
    throw;
  }
}

void CWinFileReadRequest::Abandon(const std::exception& reason) noexcept {
  try {
    m_task->OnFailed(reason);
  } catch (const std::exception& e) {
    logging::core_logs::dmn.error_exc(e);
  }
}

}  // namespace win
