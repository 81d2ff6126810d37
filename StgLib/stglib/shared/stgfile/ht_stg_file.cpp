// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"

#include <limits>
#include <optional>
#include <typeinfo>
#include <vector>

#include "StgLib/stglib/shared/stgfile/stg_file_lock.h"
#include "StgLib/stglib/shared/stgfile/stg_host_file.h"
#include "StgLib/stglib/shared/stgfile/waitable_stg_extent_async_task.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "io/disk/async_io_task.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::shared {

namespace {

// Moves bytes between callers and one open host file, with a shared mutex around each synchronous
// transfer. Buffered writes go through WriteLocked, which may return a range; the caller drops the
// mutex and passes it to StartWriteback. Reads take the mutex themselves or, in the asynchronous
// mode, are bounds-checked and queued on the reader. Data sources carry the same mutex and a weak
// file reference, which lets DuplicateExtent reach the source's handle to clone from it, or to
// copy piece by piece when cloning is refused.
constexpr const char kNfs3Platform[] = "nfs3";
// The piece of an extent that a copy in place of a clone moves at a time.
constexpr std::uint64_t kCopyChunk = 1024 * 1024;

// Seek and one read loop; the caller holds the file's mutex.
void ReadAt(io::host_file_t& file, std::uint64_t offset, void* buffer, std::uint64_t size) {
  const std::uint64_t received = hostio::ReadAt(file, offset, buffer, size);
  // A short count means the range ran past the end of the file. Throwing here keeps a caller from
  // taking a partly filled buffer for a complete one.
  if (received != size) {
    throw exc::runtime_exc_t("Retrieved less bytes from the storage [%1] than required [%2]. Offset: [%3]. File: [%4].",
                             received, size, offset, hostio::PathOf(file));
  }
}

int SystemWriteback(io::host_file_t& file, std::uint64_t offset, std::uint64_t length) {
  return hostio::StartWriteback(file, offset, length);
}

// Atomic because a test may swap the call while other threads write. SetWritebackCall replaces
// null with SystemWriteback, so StartWriteback can call the loaded pointer without a test.
std::atomic<writeback_call_t> g_writebackCall{SystemWriteback};

}  // namespace

writeback_call_t SetWritebackCall(writeback_call_t call) {
  return g_writebackCall.exchange(call != nullptr ? call : SystemWriteback);
}

// The file must not be null. Block cloning is queried through m_file, not the parameter, which has
// been moved from by then; this relies on m_file being declared before m_blockCloning.
CHtStgFile::CHtStgFile(const stglib::CStgPath& path, io::host_file_ptr_t file, bool asyncRead,
                       std::shared_ptr<io::IAsyncFileReader> reader)
    : m_mutex(std::make_shared<std::mutex>()),
      m_oversize(path.GetEffectivePath()),
      m_path(path),
      m_file(std::move(file)),
      m_blockCloning(hostio::IsBlockCloningAvailable(*m_file)),
      m_asyncRead(asyncRead),
      m_reader(std::move(reader)) {
  logging::trace_t trace(logging::channels::stg(), util::str_format("Opening storage file [%1].", m_path.ToString()));
  // m_locked is set only after ApplyLock has returned, so the destructor releases just what was
  // taken. If ApplyLock throws, the destructor does not run at all.
  if (hostio::UsesLockTable() && m_path.GetEffectivePlatform() != kNfs3Platform) {
    ApplyLock(m_path, m_file);
    m_locked = true;
  }
  trace.finish_quietly();
}

CHtStgFile::~CHtStgFile() {
  try {
    logging::trace_t trace(logging::channels::stg(), util::str_format("Closing storage file [%1].", m_path.ToString()));
    // Members are destroyed after this body, so m_file is still held while the lock is released. A
    // failed release is logged and does not stop the rest of the teardown.
    if (m_locked) {
      try {
        RemoveLock(m_path, m_file);
      } catch (const std::exception& e) {
        logging::channels::stg().error_exc("Failed to release the lock of storage file [%1].", m_path.ToString(), e);
      }
    }
    trace.finish_quietly();
  } catch (...) {
    // A destructor never throws; the log may be what failed.
  }
}

void CHtStgFile::Read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  if (m_asyncRead) {
    // The mutex must not be held on entry: QueueRead takes it through GetFileSize, and std::mutex
    // cannot be locked twice by one thread.
    const auto waiter = std::make_shared<CWaitableStgExtentAsyncTask>();
    QueueRead(offset, buffer, size, waiter);
    waiter->Wait();
    return;
  }
  std::lock_guard<std::mutex> lock(*m_mutex);
  ReadAt(*m_file, offset, buffer, size);
}

void CHtStgFile::WillRead(std::uint64_t offset, std::uint64_t size) { hostio::StartReadahead(*m_file, offset, size); }

void CHtStgFile::ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                           const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  if (m_asyncRead) {
    // The wrapper tolerates a null task, so a caller that wants no notification may pass one in
    // either mode.
    QueueRead(offset, buffer, size, std::make_shared<CHtStgAsyncTask>(task));
    return;
  }
  Read(offset, buffer, size);
  if (task) task->OnCompleted();
}

void CHtStgFile::QueueRead(std::uint64_t offset, void* buffer, std::uint64_t size,
                           const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  if (!m_reader) throw exc::runtime_exc_t("AsyncFileReader is not initialized");
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    throw exc::runtime_exc_t("A read of %1 bytes is too large for the asynchronous reader", size);
  }
  // The reader takes a read cut short by the end of the file as complete, which would leave the
  // rest of the caller's buffer as it was: such a range fails here as a synchronous read does.
  const std::uint64_t end = CHtStgFile::GetFileSize();
  // Testing offset first keeps the subtraction from wrapping, and avoiding offset + size keeps a
  // huge size from overflowing. With a file of 1000 bytes, offset 900 and size 200, 200 exceeds
  // the remaining 100, so the read fails and reports 100 bytes retrieved.
  if (offset > end || size > end - offset) {
    throw exc::runtime_exc_t("Retrieved less bytes from the storage [%1] than required [%2]. Offset: [%3]. File: [%4].",
                             offset < end ? end - offset : 0, size, offset, hostio::PathOf(*m_file));
  }
  m_reader->ReadAsync(offset, static_cast<std::uint32_t>(size), buffer, task);
}

void CHtStgAsyncTask::OnCompleted() {
  if (m_task) m_task->OnCompleted();
}

void CHtStgAsyncTask::OnFailed(const std::exception& error) {
  if (m_task) m_task->OnFailed(error);
}

// Both reference arguments are left as passed: positions in the data source are the file's own
// offsets.
std::shared_ptr<io::stg::IStgDataSource> CHtStgFile::GetDataSource(std::uint64_t&, std::uint64_t&) {
  return std::make_shared<CHtStgDataSource>(m_path, m_file, m_mutex);
}

std::uint64_t CHtStgFile::GetFileSize() {
  std::lock_guard<std::mutex> lock(*m_mutex);
  return hostio::SizeOf(*m_file);
}

void CHtStgFile::Write(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  std::optional<fslib::hostfs::writeback_window_t::range_t> range;
  {
    std::lock_guard<std::mutex> lock(*m_mutex);
    range = WriteLocked(offset, buffer, size);
  }
  StartWriteback(range);
}

void CHtStgFile::WriteBlockData(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  std::optional<fslib::hostfs::writeback_window_t::range_t> range;
  {
    // A unique_lock, since the mutex has to be released before Write, which locks it again;
    // holding it across that call would deadlock.
    std::unique_lock<std::mutex> lock(*m_mutex);
    if (!m_directBlockWrites) {
      // Through the virtual write: a derived file (the unbuffered one) writes its own way.
      lock.unlock();
      Write(offset, buffer, size);
      return;
    }
    // Direct writes bypass WriteLocked, so the size check is made here, before any byte is
    // written. For a leftover, WriteLocked repeats it with the same end offset.
    m_oversize.Check(offset + size);
    // With an alignment of 4096, an aligned buffer, offset 8192 and size 10000, at most 8192 bytes
    // go direct and the last 1808 are written through the cache at 16384. Only that buffered part
    // counts towards the writeback window.
    const std::uint64_t direct = m_direct.Write(*m_file, offset, buffer, size);
    if (direct == size) return;
    range = WriteLocked(offset + direct, static_cast<const std::uint8_t*>(buffer) + direct, size - direct);
  }
  StartWriteback(range);
}

void CHtStgFile::EnableDirectBlockWrites() {
  std::lock_guard<std::mutex> lock(*m_mutex);
  m_directBlockWrites = true;
}

std::optional<fslib::hostfs::writeback_window_t::range_t> CHtStgFile::WriteLocked(std::uint64_t offset,
                                                                                  const void* buffer,
                                                                                  std::uint64_t size) {
  m_oversize.Check(offset + size);
  hostio::WriteAt(*m_file, offset, buffer, size);
  // The flag is atomic because StartWriteback sets it without the mutex. Once it is set, the
  // window is no longer advanced and no further range is returned.
  if (m_writebackRefused) return std::nullopt;
  return m_writeback.OnWritten(offset, offset + size);
}

void CHtStgFile::StartWriteback(const std::optional<fslib::hostfs::writeback_window_t::range_t>& range) {
  if (!range) return;
  // Runs after the data has been written and the mutex released, so an exception from here does
  // not undo the write.
  const int error = g_writebackCall.load()(*m_file, range->offset, range->length);
  if (error == 0) return;
  if (hostio::RefusesWriteback(error)) {
    m_writebackRefused = true;
    return;
  }
  hostio::ThrowWritebackFailure(*m_file, range->offset, range->length, error);
}

void CHtStgFile::DuplicateExtent(std::uint64_t targetOffset, const std::shared_ptr<io::stg::IStgDataSource>& source,
                                 std::uint64_t sourceOffset, std::uint64_t length) {
  std::unique_lock<std::mutex> lock(*m_mutex);
  const auto* htSource = dynamic_cast<const CHtStgDataSource*>(source.get());
  if (htSource == nullptr) {
    throw exc::runtime_exc_t("Failed to get DataSource. Type: %1. Requested type: %2.",
                             typeid(io::stg::IStgDataSource*).name(), typeid(CHtStgDataSource).name());
  }
  // The strong reference lasts until the method returns, so the source file cannot close during
  // the clone or the copy. A closed source fails even for a length of 0, as that test comes later.
  const io::host_file_ptr_t sourceFile = htSource->LockFile();
  if (!sourceFile) throw exc::runtime_exc_t("File is already closed. Path: %1", htSource->GetPathText());
  // A clone request of length 0 means "to the end of the source" to the kernel.
  if (length == 0) return;

  const auto traceLine = [&] {
    return util::str_format("Failed to duplicate file extent from %1:%2 to %3:%4. Extent length: %5",
                            hostio::PathOf(*sourceFile), sourceOffset, hostio::PathOf(*m_file), targetOffset, length);
  };
  std::string refusal;
  try {
    // True means the range is shared and nothing is left to do. False means the file system
    // declined, with its reason in refusal, and leads to the copy; other failures arrive as
    // exceptions.
    if (hostio::CloneRange(*m_file, targetOffset, sourceFile, sourceOffset, length, refusal)) return;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(traceLine(), e);
  }

  // The copy takes the source's mutex (possibly this same one) and then this file's, never both.
  lock.unlock();
  // exchange returns the old value, so only the first of several concurrent callers logs the
  // warning.
  if (!m_copyFallbackLogged.exchange(true)) {
    std::string message = util::str_format("The file system does not clone extents into [%1]; they are copied instead.",
                                           hostio::PathOf(*m_file));
    message += '\n';
    message.append(refusal);
    logging::channels::stg().warning(message);
  }
  try {
    CopyExtent(targetOffset, *htSource, sourceOffset, length);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(traceLine(), e);
  }
}

// Copies front to back through one buffer of at most kCopyChunk bytes. A length of 2621440 takes
// pieces of 1048576, 1048576 and 524288 bytes. If a piece fails, those before it stay written.
void CHtStgFile::CopyExtent(std::uint64_t targetOffset, const CHtStgDataSource& source, std::uint64_t sourceOffset,
                            std::uint64_t length) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min(length, kCopyChunk)));
  for (std::uint64_t done = 0; done < length;) {
    const std::uint64_t piece = std::min(length - done, kCopyChunk);
    source.Read(sourceOffset + done, buffer.data(), piece);
    {
      // Locked per piece, so other transfers can run in between. source.Read has already released
      // its mutex, which may be this very one when source and target are the same file.
      std::lock_guard<std::mutex> lock(*m_mutex);
      hostio::WriteAt(*m_file, targetOffset + done, buffer.data(), piece);
    }
    done += piece;
  }
}

void CHtStgFile::Flush() {
  std::lock_guard<std::mutex> lock(*m_mutex);
  hostio::Flush(*m_file);
}

std::string CHtStgFile::GetPathText() { return hostio::PathOf(*m_file); }

stglib::CStgPath CHtStgFile::GetStgPath() { return m_path; }

void CHtStgFile::Truncate(std::uint64_t) { logging::channels::stg().error("Truncate operation is not supported"); }

std::uint32_t CHtStgFile::GetStgVersion() {
  // The version fills the first four bytes, so a file of 0 to 3 bytes counts as not initialised.
  if (GetFileSize() <= 3) throw stglib::tstg::CTStgNotInitExc();
  std::uint8_t bytes[4] = {};
  Read(0, bytes, sizeof(bytes));
  // Assembled little-endian whatever the host's byte order: bytes 0A 01 00 00 give 10 + 256 = 266.
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void CHtStgFile::KeepAlive() {
  std::lock_guard<std::mutex> lock(*m_mutex);
  hostio::KeepAlive(*m_file);
}

CHtStgDataSource::CHtStgDataSource(const stglib::CStgPath& path, std::weak_ptr<io::host_file_t> file,
                                   std::shared_ptr<std::mutex> mutex)
    : m_path(path), m_file(std::move(file)), m_mutex(std::move(mutex)) {}

std::string CHtStgDataSource::GetPathText() const { return m_path.ToString(); }

void CHtStgDataSource::Read(std::uint64_t offset, void* buffer, std::uint64_t size) const {
  // Declared before the strong reference and so released after it: if this read ends up holding
  // the last reference, the file closes while the mutex is still held. The mutex is shared, so it
  // outlives the storage file object.
  std::lock_guard<std::mutex> lock(*m_mutex);
  const io::host_file_ptr_t file = m_file.lock();
  if (!file) throw exc::runtime_exc_t("File is already closed. Path: %1", GetPathText());
  ReadAt(*file, offset, buffer, size);
}

}  // namespace stglib::shared
