// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"

#include <cerrno>
#include <typeinfo>
#include <vector>

#include "StgLib/stglib/shared/stgfile/stg_file_lock.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/posix/errno_exc.h"
#include "core/util/checked_cast.h"
#include "io/disk/async_io_task.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::shared {

namespace {

constexpr const char kNfs3Platform[] = "nfs3";
// The piece of an extent that a copy in place of a clone moves at a time.
constexpr std::uint64_t kCopyChunk = 1024 * 1024;

// Seek and one read loop; the caller holds the file's mutex.
void ReadAt(posix::posix_file_t& file, std::uint64_t offset, void* buffer, std::uint64_t size) {
  file.seek(offset);
  const std::int64_t received = file.read(buffer, util::checked_cast<std::int64_t>(size));
  if (static_cast<std::uint64_t>(received) != size) {
    throw exc::runtime_exc_t("Retrieved less bytes from the storage [%1] than required [%2]. Offset: [%3]. File: [%4].",
                             received, size, offset, file.get_path());
  }
}

// Refusals of a file system that cannot share these blocks at all, as opposed to failures of
// the request itself.
bool IsCloneUnsupported(int error) { return error == EOPNOTSUPP || error == EXDEV || error == EINVAL; }

}  // namespace

CHtStgFile::CHtStgFile(const stglib::CStgPath& path, posix::posix_file_ptr_t file)
    : m_mutex(std::make_shared<std::mutex>()),
      m_oversize(path.GetEffectivePath()),
      m_path(path),
      m_file(std::move(file)) {
  logging::trace_t trace(logging::channels::stg(), util::str_format("Opening storage file [%1].", m_path.ToString()));
  if (m_path.GetEffectivePlatform() != kNfs3Platform) {
    ApplyLock(m_path, m_file);
    m_locked = true;
  }
  trace.finish_quietly();
}

CHtStgFile::~CHtStgFile() {
  try {
    logging::trace_t trace(logging::channels::stg(), util::str_format("Closing storage file [%1].", m_path.ToString()));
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
  std::lock_guard<std::mutex> lock(*m_mutex);
  ReadAt(*m_file, offset, buffer, size);
}

void CHtStgFile::ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                           const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  Read(offset, buffer, size);
  if (task) task->OnCompleted();
}

std::shared_ptr<io::stg::IStgDataSource> CHtStgFile::GetDataSource(std::uint64_t&, std::uint64_t&) {
  return std::make_shared<CHtStgDataSource>(m_path, m_file, m_mutex);
}

std::uint64_t CHtStgFile::GetFileSize() {
  std::lock_guard<std::mutex> lock(*m_mutex);
  return m_file->get_size();
}

void CHtStgFile::Write(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  std::lock_guard<std::mutex> lock(*m_mutex);
  m_oversize.Check(offset + size);
  m_file->seek(offset);
  m_file->write(util::checked_cast<std::int64_t>(size), buffer);
}

void CHtStgFile::DuplicateExtent(std::uint64_t targetOffset, const std::shared_ptr<io::stg::IStgDataSource>& source,
                                 std::uint64_t sourceOffset, std::uint64_t length) {
  std::unique_lock<std::mutex> lock(*m_mutex);
  const auto* htSource = dynamic_cast<const CHtStgDataSource*>(source.get());
  if (htSource == nullptr) {
    throw exc::runtime_exc_t("Failed to get DataSource. Type: %1. Requested type: %2.",
                             typeid(io::stg::IStgDataSource*).name(), typeid(CHtStgDataSource).name());
  }
  const posix::posix_file_ptr_t sourceFile = htSource->LockFile();
  if (!sourceFile) throw exc::runtime_exc_t("File is already closed. Path: %1", htSource->GetPathText());
  // A clone request of length 0 means "to the end of the source" to the kernel.
  if (length == 0) return;

  const auto traceLine = [&] {
    return util::str_format("Failed to duplicate file extent from %1:%2 to %3:%4. Extent length: %5",
                            sourceFile->get_path(), sourceOffset, m_file->get_path(), targetOffset, length);
  };
  std::string refusal;
  try {
    m_file->clone_range(targetOffset, sourceFile, sourceOffset, length);
    return;
  } catch (const posix::errno_exc_t& e) {
    if (!IsCloneUnsupported(e.get_errno())) exc::rethrow_with_trace(traceLine(), e);
    refusal = e.what();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(traceLine(), e);
  }

  // The copy takes the source's mutex (possibly this same one) and then this file's, never both.
  lock.unlock();
  if (!m_copyFallbackLogged.exchange(true)) {
    std::string message = util::str_format("The file system does not clone extents into [%1]; they are copied instead.",
                                           m_file->get_path());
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

void CHtStgFile::CopyExtent(std::uint64_t targetOffset, const CHtStgDataSource& source, std::uint64_t sourceOffset,
                            std::uint64_t length) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min(length, kCopyChunk)));
  for (std::uint64_t done = 0; done < length;) {
    const std::uint64_t piece = std::min(length - done, kCopyChunk);
    source.Read(sourceOffset + done, buffer.data(), piece);
    {
      std::lock_guard<std::mutex> lock(*m_mutex);
      m_file->seek(targetOffset + done);
      m_file->write(static_cast<std::int64_t>(piece), buffer.data());
    }
    done += piece;
  }
}

void CHtStgFile::Flush() {
  std::lock_guard<std::mutex> lock(*m_mutex);
  m_file->flush();
}

std::string CHtStgFile::GetPathText() { return m_file->get_path(); }

stglib::CStgPath CHtStgFile::GetStgPath() { return m_path; }

void CHtStgFile::Truncate(std::uint64_t) { logging::channels::stg().error("Truncate operation is not supported"); }

std::uint32_t CHtStgFile::GetStgVersion() {
  if (GetFileSize() <= 3) throw stglib::tstg::CTStgNotInitExc();
  std::uint8_t bytes[4] = {};
  Read(0, bytes, sizeof(bytes));
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

CHtStgDataSource::CHtStgDataSource(const stglib::CStgPath& path, std::weak_ptr<posix::posix_file_t> file,
                                   std::shared_ptr<std::mutex> mutex)
    : m_path(path), m_file(std::move(file)), m_mutex(std::move(mutex)) {}

std::string CHtStgDataSource::GetPathText() const { return m_path.ToString(); }

void CHtStgDataSource::Read(std::uint64_t offset, void* buffer, std::uint64_t size) const {
  std::lock_guard<std::mutex> lock(*m_mutex);
  const posix::posix_file_ptr_t file = m_file.lock();
  if (!file) throw exc::runtime_exc_t("File is already closed. Path: %1", GetPathText());
  ReadAt(*file, offset, buffer, size);
}

}  // namespace stglib::shared
