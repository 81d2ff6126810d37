// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/disk/decorator_base.h"

#include <utility>

#include "core/exc/exceptions.h"

namespace io::disk {

// Wraps a shared inner disk and passes calls straight through, so a derived wrapper sees the same
// offsets, sizes and exceptions as a direct caller. The constructor rejects a null inner disk,
// which is why the forwarding methods dereference m_inner without a check. Flushing and pre-read
// sizing belong to interfaces the inner disk may lack, so those methods probe it with a dynamic
// cast on each call and fall back to false, 0 or no action. Area writing and asynchronous reading
// stop here instead of being forwarded.
decorator_base_t::decorator_base_t(std::shared_ptr<disk_t> inner) : m_inner(std::move(inner)) {
  // Tests the member, because the parameter has already been moved from.
  if (!m_inner) throw exc::runtime_exc_t("decorator_base_t: Incorrect parameter <inner: {null}>");
}

void decorator_base_t::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  m_inner->Read(offset, size, buffer);
}

void decorator_base_t::Write(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  m_inner->Write(offset, size, buffer);
}

std::uint64_t decorator_base_t::GetDiskSize() { return m_inner->GetDiskSize(); }

std::string decorator_base_t::GetPath4Log() { return m_inner->GetPath4Log(); }

std::uint64_t decorator_base_t::SafeGetDiskSize4Log() { return m_inner->SafeGetDiskSize4Log(); }

std::shared_ptr<ctk::ctk_tracker_cursor_t> decorator_base_t::TryCreateTracker(
    std::uint64_t dataSize, std::uint64_t blockSize, const std::shared_ptr<ctk::ICtkSpec>& spec,
    const std::shared_ptr<CCoutMultiplexor>& notificationSink) {
  return m_inner->TryCreateTracker(dataSize, blockSize, spec, notificationSink);
}

std::shared_ptr<std::vector<util::rangeset_t>> decorator_base_t::TryCreateUnaccountedChangesMatrix(
    const std::shared_ptr<ctk::ICtkSpec>& spec) {
  return m_inner->TryCreateUnaccountedChangesMatrix(spec);
}

// Unlike the area writer, the reader is forwarded. A wrapper that changes what Read returns must
// override this too, or data taken through the inner disk's reader will skip that change.
std::shared_ptr<area::area_read_dev_t> decorator_base_t::TryCreateReader(std::uint64_t startOffset,
                                                                         std::uint64_t blockSize,
                                                                         const std::shared_ptr<void>& companion,
                                                                         bool& flag) {
  return m_inner->TryCreateReader(startOffset, blockSize, companion, flag);
}

std::shared_ptr<area::area_write_dev_t> decorator_base_t::TryCreateAreaWriter() { return nullptr; }

void decorator_base_t::OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>& port) {
  m_inner->OnUpdateFailed(port);
}

void decorator_base_t::Resize(std::uint64_t newSize) { m_inner->Resize(newSize); }

bool decorator_base_t::IsManualExpandRequired() { return m_inner->IsManualExpandRequired(); }

std::uint32_t decorator_base_t::GetLogicalSectorSize() { return m_inner->GetLogicalSectorSize(); }

std::shared_ptr<cnt::CBlocksBitMask> decorator_base_t::TryCreateDefinedBlockMask(std::uint64_t blockSize) {
  return m_inner->TryCreateDefinedBlockMask(blockSize);
}

bool decorator_base_t::IsFlushSupported() {
  auto* flushable = dynamic_cast<flushable_disk_t*>(m_inner.get());
  return flushable != nullptr && flushable->IsFlushSupported();
}

// Does not consult IsFlushSupported: a flushable inner disk that answers false there still gets
// its Flush called.
void decorator_base_t::Flush() {
  if (auto* flushable = dynamic_cast<flushable_disk_t*>(m_inner.get())) flushable->Flush();
}

// Forwarded rather than left to the interface's default, so an inner disk that derives its answer
// from requestedSize keeps its say.
std::uint64_t decorator_base_t::GetAsyncReadSize(std::uint64_t requestedSize) {
  auto* async = dynamic_cast<IAsyncIoDisk*>(m_inner.get());
  return async != nullptr ? async->GetAsyncReadSize(requestedSize) : 0;
}

std::uint64_t decorator_base_t::GetPreReadBufSize() {
  auto* async = dynamic_cast<IAsyncIoDisk*>(m_inner.get());
  return async != nullptr ? async->GetPreReadBufSize() : 0;
}

std::uint64_t decorator_base_t::GetPreReadQueueDepth() {
  auto* async = dynamic_cast<IAsyncIoDisk*>(m_inner.get());
  return async != nullptr ? async->GetPreReadQueueDepth() : 0;
}

// Stays false even over an asynchronous inner disk, in step with ReadAsync, which throws. A
// wrapper that enables one has to override both.
bool decorator_base_t::IsAsyncIoEnabled() { return false; }

void decorator_base_t::ReadAsync(std::uint64_t, std::uint64_t, void*, const std::shared_ptr<IAsyncIoTask>&) {
  throw exc::CNotImplExc("decorator_base_t", "ReadAsync");
}

}  // namespace io::disk
