// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/extfs/ext_disk_adapter.h"

#include <exception>

#include "core/exc/exceptions.h"
#include "io/disk/async_io_task.h"

namespace stglib::shared {

CExtDiskAdapter::CExtDiskAdapter(std::shared_ptr<io::disk::disk_t> disk) : m_disk(std::move(disk)) {}

// The disk takes the size before the buffer, the reverse of this interface's order.
void CExtDiskAdapter::Read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  m_disk->Read(offset, size, buffer);
}

void CExtDiskAdapter::ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                                const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  try {
    Read(offset, buffer, size);
  } catch (const std::exception& e) {
    if (task) task->OnFailed(e);
    return;
  }
  // Stays outside the try block: an exception thrown by OnCompleted must not lead to OnFailed on
  // the same task, which would then get two outcomes for one read.
  if (task) task->OnCompleted();
}

std::shared_ptr<io::stg::IStgDataSource> CExtDiskAdapter::GetDataSource(std::uint64_t&, std::uint64_t&) {
  throw exc::CNotImplExc("CExtDiskAdapter", "GetDataSource");
}

std::uint64_t CExtDiskAdapter::GetSize() { return m_disk->GetDiskSize(); }

// The zeroData hint is ignored, so a buffer of zeros is written like other data.
void CExtDiskAdapter::Write(std::uint64_t offset, const void* buffer, std::uint64_t size, bool) {
  m_disk->Write(offset, size, buffer);
}

void CExtDiskAdapter::SetSize(std::uint64_t newSize) { m_disk->Resize(newSize); }

void CExtDiskAdapter::OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>& port) {
  m_disk->OnUpdateFailed(port);
}

// With a disk of 100 bytes, a required size of 80 or 100 gives false without asking the disk, and
// 101 leaves the answer to it.
bool CExtDiskAdapter::IsExpandRequired(std::uint64_t requiredSize) {
  if (m_disk->GetDiskSize() >= requiredSize) return false;
  return m_disk->IsManualExpandRequired();
}

}  // namespace stglib::shared
