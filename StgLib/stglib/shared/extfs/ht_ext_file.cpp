// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/extfs/ht_ext_file.h"

#include "StgLib/stglib/shared/stgfile/stg_host_file.h"
#include "core/exc/exceptions.h"

namespace stglib::shared {

namespace {

// Turns a short read into an exception, so callers never use a partly filled buffer. With 4096
// bytes asked at offset 8192 of a 10240-byte file, only 2048 can arrive and the read fails. It
// takes no lock itself; both callers hold m_mutex.
void read_all(io::host_file_t& file, std::uint64_t offset, void* buffer, std::uint64_t size) {
  const std::uint64_t received = hostio::ReadAt(file, offset, buffer, size);
  if (received != size)
    throw exc::runtime_exc_t("Retrieved less bytes from the storage [%1] than required [%2]. Offset: [%3]. File: [%4].",
                             received, size, offset, hostio::PathOf(file));
}

}  // namespace

// The byte count is dropped because the task's completion call takes none; read_all has already
// made sure that the full length arrived.
void CHtIoTaskAdapter::OnComplete(std::uint64_t) { m_task->OnCompleted(); }

void CHtIoTaskAdapter::OnFailed(const std::exception& error) { m_task->OnFailed(error); }

CHtExtFile::CHtExtFile(io::host_file_ptr_t file) : m_file(std::move(file)) {
  // Refusing an empty file here lets the other methods dereference m_file without a check.
  if (!m_file) throw exc::runtime_exc_t("nullptr");
}

void CHtExtFile::Read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  read_all(*m_file, offset, buffer, size);
}

void CHtExtFile::ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                           const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  auto adapter = std::make_shared<CHtIoTaskAdapter>(task);
  std::lock_guard<std::mutex> lock(m_mutex);
  read_all(*m_file, offset, buffer, size);
  adapter->OnComplete(size);
}

std::shared_ptr<io::stg::IStgDataSource> CHtExtFile::GetDataSource(std::uint64_t&, std::uint64_t&) {
  throw exc::CNotImplExc("CHtExtFile", "GetDataSource");
}

std::uint64_t CHtExtFile::GetSize() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return hostio::SizeOf(*m_file);
}

void CHtExtFile::Write(std::uint64_t offset, const void* buffer, std::uint64_t size, bool zeroData) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The buffer is not looked at on this path, and since the offset is at or past the end the new
  // size cannot cut existing data. In a 4096-byte file, 4096 zero bytes at offset 8192 just set
  // the size to 12288. Zeros that start at offset 2048 go through the normal write, because old
  // bytes there have to be overwritten.
  if (zeroData && offset >= hostio::SizeOf(*m_file)) {
    hostio::SetSize(*m_file, offset + size);
    return;
  }
  hostio::WriteAt(*m_file, offset, buffer, size);
}

void CHtExtFile::SetSize(std::uint64_t newSize) {
  std::lock_guard<std::mutex> lock(m_mutex);
  hostio::SetSize(*m_file, newSize);
}

}  // namespace stglib::shared
