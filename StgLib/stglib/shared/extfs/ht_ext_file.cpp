// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/extfs/ht_ext_file.h"

#include "core/exc/exceptions.h"
#include "core/posix/posix_file.h"
#include "core/util/checked_cast.h"

namespace stglib::shared {

namespace {

void check_read(const posix::posix_file_t& file, std::uint64_t offset, std::int64_t received, std::uint64_t size) {
  if (received < 0 || static_cast<std::uint64_t>(received) != size)
    throw exc::runtime_exc_t("Retrieved less bytes from the storage [%1] than required [%2]. Offset: [%3]. File: [%4].",
                             received, size, offset, file.get_path());
}

}  // namespace

void CHtIoTaskAdapter::OnComplete(std::uint64_t) { m_task->OnCompleted(); }

void CHtIoTaskAdapter::OnFailed(const std::exception& error) { m_task->OnFailed(error); }

CHtExtFile::CHtExtFile(std::shared_ptr<posix::posix_file_t> file) : m_file(std::move(file)) {
  if (!m_file) throw exc::runtime_exc_t("nullptr");
}

void CHtExtFile::Read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_file->seek(offset);
  check_read(*m_file, offset, m_file->read(buffer, util::checked_cast<std::int64_t>(size)), size);
}

void CHtExtFile::ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                           const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  auto adapter = std::make_shared<CHtIoTaskAdapter>(task);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_file->read_at(buffer, util::checked_cast<std::int64_t>(size), offset, [&](std::int64_t received) {
    check_read(*m_file, offset, received, size);
    adapter->OnComplete(static_cast<std::uint64_t>(received));
    return received;
  });
}

std::shared_ptr<io::stg::IStgDataSource> CHtExtFile::GetDataSource(std::uint64_t&, std::uint64_t&) {
  throw exc::CNotImplExc("CHtExtFile", "GetDataSource");
}

std::uint64_t CHtExtFile::GetSize() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_file->get_size();
}

void CHtExtFile::Write(std::uint64_t offset, const void* buffer, std::uint64_t size, bool zeroData) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (zeroData && offset >= m_file->get_size()) {
    m_file->set_size(offset + size);
    return;
  }
  m_file->seek(offset);
  m_file->write(util::checked_cast<std::int64_t>(size), buffer);
}

void CHtExtFile::SetSize(std::uint64_t newSize) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_file->set_size(newSize);
}

}  // namespace stglib::shared
