// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/multi_path_disk.h"

#include <cstring>
#include <limits>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/xml/xml_document.h"
#include "disks/disk_path_table.h"
#include "io/disk/async_io_task.h"
#include "logging/channels.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/cout_multiplexor.h"

namespace disklib::multi {
namespace {

// Parses the text that lists several paths to one disk, then runs disk operations on the path that
// is open, moving on when an operation throws. Once an attempt to open a path ends, m_nextIndex
// stands one past it; the index only grows, so no path is opened twice. Calls under m_lock go
// through WithFailOver, which may call OpenNextDisk, or through Forwarded, which lets the error
// out. The asynchronous calls work on a copy of m_current taken under m_currentLock alone.
// OpenNextDisk has to succeed once before the operations that need a current disk can work.
constexpr const char* kFailOverNotice = "--wn:Direct NFS connection is not available, failing over to network mode...";

exc::runtime_exc_t MissingDisk(const char* operation) {
  return exc::runtime_exc_t(std::string("Pointer to the current disk is not initialized in CMultiDisk::") + operation +
                            "()");
}

}  // namespace

bool IsMultiPathSpec(const std::string& text) {
  // A match alone is not enough: the back-end it reports must be the multi-path one.
  disk_backend_t backend{};
  return MatchDiskPath(text, backend) && backend == disk_backend_t::multi;
}

multi_path_spec_t ParseMultiPathSpec(const std::string& text) {
  try {
    if (!IsMultiPathSpec(text)) throw exc::runtime_exc_t("Invalid Multi Path: '%1'.", text);
    multi_path_spec_t spec;
    spec.path = text;
    // Blanks are kept: they belong to the paths.
    const auto document =
        xml::document_t::parse_keeping_white_space(text.substr(std::strlen(DiskPathPrefix(disk_backend_t::multi))));
    const auto links = xml::node_t(document).get_child("multilinks");
    std::vector<xml::node_t> children;
    links.get_children(children);
    // A document without any `speclink` still parses and gives empty links; OpenNextDisk then
    // throws at once, because index 0 is already the end of the list.
    for (const auto& child : children)
      if (child.is_element() && child.get_name() == "speclink") spec.links.push_back(child.get_first_text());
    return spec;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse multi path specification [%1].", text, e);
  }
}

CMultiDisk::CMultiDisk(std::vector<std::string> paths, bool readOnly, disk_path_opener_t opener)
    : m_paths(std::move(paths)), m_readOnly(readOnly), m_opener(std::move(opener)) {}

CMultiDisk::current_t CMultiDisk::Current() {
  std::lock_guard<std::mutex> guard(m_currentLock);
  return m_current;
}

void CMultiDisk::SetCurrent(std::shared_ptr<io::disk::disk_t> disk) {
  current_t next;
  // The cast must come before the move, which empties `disk`. A disk without an asynchronous side
  // leaves `async` null, and a null disk clears both members, so the pair always describes the
  // same disk.
  next.async = std::dynamic_pointer_cast<io::disk::IAsyncIoDisk>(disk);
  next.disk = std::move(disk);
  std::lock_guard<std::mutex> guard(m_currentLock);
  // The previous disk ends outside the lock, in `next`, or with the last
  // unlocked caller still using its copy.
  std::swap(m_current, next);
}

void CMultiDisk::OpenNextDisk() {
  for (;;) {
    // Done before the attempt, so that when no path opens there is no current disk left and later
    // operations end in MissingDisk instead of reaching the failed one.
    SetCurrent(nullptr);
    // Can only hold on entry, for an empty list or one already used up: within the loop the catch
    // block rethrows before the index gets here at the end.
    if (m_nextIndex >= m_paths.size()) throw exc::runtime_exc_t("No disk are found in CMultiDisk::OpenNextDisk()");
    // Index 0 is the very first open, which replaces nothing and so is not announced.
    if (m_nextIndex != 0) {
      logging::channels::dsk().trace(kFailOverNotice);
      if (auto multiplexor = CCommonLibCtx::Instance()->GetCoutMultiplexor())
        multiplexor->WriteAsyncNotification(kFailOverNotice, io::kConsoleNotification);
    }
    try {
      auto disk = m_opener(m_paths[m_nextIndex], m_readOnly);
      SetCurrent(std::move(disk));
      ++m_nextIndex;
      return;
    } catch (const std::exception& e) {
      logging::channels::dsk().error(std::string("Cannot open disk. ") + e.what());
      // The index moves on failure as well as on success; otherwise the loop would try the same
      // path for ever. With three paths, a failure at index 2 makes it 3, and the last path's
      // error is rethrown.
      ++m_nextIndex;
      if (m_nextIndex >= m_paths.size()) throw;
    }
  }
}

// With two paths and the first one open, m_nextIndex is 1. If the call throws, 1 < 2, so the error
// is logged, OpenNextDisk opens the second path, the index becomes 2 and the call runs again from
// its start. A second failure finds 2 >= 2 and reaches the caller. The callable may therefore run
// several times and must not use up what it captures. If none of the remaining paths opens, the
// caller gets the error of OpenNextDisk, not that of the operation.
template <class F>
auto CMultiDisk::WithFailOver(const char* operation, F&& call) {
  // The mutex is not recursive: a disk called from here must not call back, on the same thread,
  // into an operation of this object that takes m_lock.
  std::lock_guard<std::mutex> guard(m_lock);
  for (;;) {
    const auto disk = Current().disk;
    // Thrown outside the try block, so a missing disk does not start a fail-over even when paths
    // are left.
    if (!disk) throw MissingDisk(operation);
    try {
      return call(*disk);
    } catch (const std::exception& e) {
      if (m_nextIndex >= m_paths.size()) throw;
      logging::channels::dsk().warning_exc(std::string("Error while reading from disk in CMultiDisk::") + operation +
                                               "()",
                                           e);
    }
    OpenNextDisk();
  }
}

// An error leaves the current disk and m_nextIndex as they were, so the next operation still meets
// the same disk.
template <class F>
auto CMultiDisk::Forwarded(const char* operation, F&& call) {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto disk = Current().disk;
  if (!disk) throw MissingDisk(operation);
  return call(*disk);
}

void CMultiDisk::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  WithFailOver("Read", [&](io::disk::disk_t& d) { d.Read(offset, size, buffer); });
}

void CMultiDisk::Write(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  WithFailOver("Write", [&](io::disk::disk_t& d) { d.Write(offset, size, buffer); });
}

std::uint64_t CMultiDisk::GetDiskSize() {
  return WithFailOver("GetDiskSize", [](io::disk::disk_t& d) { return d.GetDiskSize(); });
}

std::string CMultiDisk::GetPath4Log() {
  return Forwarded("GetPath4Log", [](io::disk::disk_t& d) { return d.GetPath4Log(); });
}

std::uint64_t CMultiDisk::SafeGetDiskSize4Log() {
  // Waits for a running fail-over like the other operations, but a missing disk gives the largest
  // 64-bit value instead of an exception.
  std::lock_guard<std::mutex> guard(m_lock);
  const auto disk = Current().disk;
  return disk ? disk->SafeGetDiskSize4Log() : std::numeric_limits<std::uint64_t>::max();
}

std::shared_ptr<io::ctk::ctk_tracker_cursor_t> CMultiDisk::TryCreateTracker(
    std::uint64_t dataSize, std::uint64_t blockSize, const std::shared_ptr<io::ctk::ICtkSpec>& spec,
    const std::shared_ptr<io::CCoutMultiplexor>& notificationSink) {
  return WithFailOver("TryCreateTracker", [&](io::disk::disk_t& d) {
    return d.TryCreateTracker(dataSize, blockSize, spec, notificationSink);
  });
}

std::shared_ptr<std::vector<util::rangeset_t>> CMultiDisk::TryCreateUnaccountedChangesMatrix(
    const std::shared_ptr<io::ctk::ICtkSpec>& spec) {
  return WithFailOver("TryCreateUnaccountedChangesMatrix",
                      [&](io::disk::disk_t& d) { return d.TryCreateUnaccountedChangesMatrix(spec); });
}

std::shared_ptr<io::area::area_read_dev_t> CMultiDisk::TryCreateReader(std::uint64_t startOffset,
                                                                       std::uint64_t blockSize,
                                                                       const std::shared_ptr<void>& companion,
                                                                       bool& flag) {
  return WithFailOver("TryCreateReader", [&](io::disk::disk_t& d) {
    return d.TryCreateReader(startOffset, blockSize, companion, flag);
  });
}

void CMultiDisk::OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>& port) {
  Forwarded("OnUpdateFailed", [&](io::disk::disk_t& d) { d.OnUpdateFailed(port); });
}

void CMultiDisk::Resize(std::uint64_t newSize) {
  WithFailOver("Resize", [&](io::disk::disk_t& d) { d.Resize(newSize); });
}

bool CMultiDisk::IsManualExpandRequired() {
  return Forwarded("IsManualExpandRequired", [](io::disk::disk_t& d) { return d.IsManualExpandRequired(); });
}

std::uint32_t CMultiDisk::GetLogicalSectorSize() {
  return WithFailOver("GetLogicalSectorSize", [](io::disk::disk_t& d) { return d.GetLogicalSectorSize(); });
}

std::shared_ptr<cnt::CBlocksBitMask> CMultiDisk::TryCreateDefinedBlockMask(std::uint64_t blockSize) {
  // Errors of the copied disk reach the caller directly, with no move to another path.
  const auto disk = Current().disk;
  return disk ? disk->TryCreateDefinedBlockMask(blockSize) : nullptr;
}

std::uint64_t CMultiDisk::GetAsyncReadSize(std::uint64_t requestedSize) {
  const auto async = Current().async;
  return async ? async->GetAsyncReadSize(requestedSize) : 0;
}

std::uint64_t CMultiDisk::GetPreReadBufSize() {
  const auto async = Current().async;
  return async ? async->GetPreReadBufSize() : 0;
}

std::uint64_t CMultiDisk::GetPreReadQueueDepth() {
  const auto async = Current().async;
  return async ? async->GetPreReadQueueDepth() : 0;
}

bool CMultiDisk::IsAsyncIoEnabled() {
  const auto async = Current().async;
  return async && async->IsAsyncIoEnabled();
}

void CMultiDisk::ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                           const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  // Checked first because the synchronous branch calls the task after the read, when it would be
  // too late to refuse.
  if (!task) throw exc::runtime_exc_t("CMultiDisk: Incorrect parameter <task: {null}>");
  // One copy serves both the test and the call, so a fail-over on another thread cannot swap the
  // disk between them.
  const auto async = Current().async;
  if (async && async->IsAsyncIoEnabled()) {
    // The copy keeps the disk alive through the call; its completion may
    // call back into this disk, so no lock is held.
    async->ReadAsync(offset, size, buffer, task);
    return;
  }
  try {
    Read(offset, size, buffer);
  } catch (const std::exception& e) {
    // A failed synchronous read is reported twice, to the task and by the exception, so a caller
    // must expect both.
    task->OnFailed(e);
    throw;
  }
  // Kept outside the try block: an exception from OnCompleted must not also be reported through
  // OnFailed. Read has released m_lock by now, so the task may use this disk again.
  task->OnCompleted();
}

std::shared_ptr<io::disk::disk_t> OpenMultiPathDisk(const multi_path_spec_t& spec, bool readOnly,
                                                    disk_path_opener_t opener) {
  auto disk = std::make_shared<CMultiDisk>(spec.links, readOnly, std::move(opener));
  // Nobody else holds the disk yet, so m_lock is not needed. If no path opens, the exception
  // leaves and the new object is destroyed with it.
  disk->OpenNextDisk();
  return disk;
}

}  // namespace disklib::multi
