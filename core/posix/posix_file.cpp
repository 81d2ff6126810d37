// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/posix_file.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/log/exc_log.h"
#include "core/log/line_sink.h"
#include "core/perf/event_ids.h"
#include "core/perf/perf_event.h"
#include "core/posix/errno_exc.h"
#include "core/posix/temp_folder.h"
#include "core/security/files_access.h"
#include "core/util/clone_extent.h"
#include "core/util/core_options.h"
#include "core/util/process.h"
#include "core/util/readable.h"
#include "core/util/str_helpers.h"
#include "core/util/workload_stats.h"

namespace posix {
namespace {

// Opens, reads, writes and syncs host files through Linux descriptors, and offers path-level
// helpers for owner, mode, times and links. The opening functions run the access check, then
// open64, and wrap the descriptor in a shared object that closes it at the end. Reads, writes and
// seeks keep m_offset in step with the descriptor, because a write retried after EIO seeks back to
// it. The option source and the two transfer calls are process-wide atomics that can be swapped. A
// failed system call has its errno saved at once, before building a message can change it.
constexpr std::int32_t kEioRetryPauseMs = 300;
// File-system control requests of the datastore file system, with their
// 16-byte argument: the size, then this flag word.
constexpr unsigned long kVendorPreallocRequest = 3005;
constexpr unsigned long kVendorPreallocRequestOld = 3004;
constexpr std::uint64_t kVendorPreallocFlags = 0x2400;
const char kDatastoreRoot[] = "/vmfs/volumes/";

// Asks the core options afresh on each call and caches nothing here. A write queries them when it
// starts, while the flush limit is fixed when a file object is constructed.
file_options_t default_file_options() {
  const std::shared_ptr<const util::i_core_options_t> options = util::get_core_options();
  file_options_t values;
  values.writeRetryCount = options->GetPosixFileWriteRetryCount();
  values.maxRwFlushCntr = options->GetMaxRwFlushCntr();
  return values;
}
long system_write(int fd, const void* data, unsigned long size) { return ::write(fd, data, size); }
long system_read(int fd, void* buffer, unsigned long size) { return ::read(fd, buffer, size); }

// None of these three pointers is ever null: they start at the defaults and the setters swap null
// for the default, so callers invoke them without a check. Being atomic, they can be replaced
// while other threads read and write.
std::atomic<file_options_source_t> g_optionsSource{&default_file_options};
std::atomic<write_call_t> g_writeCall{&system_write};
std::atomic<read_call_t> g_readCall{&system_read};

// No result comes back from the check, so it can stop an open only by throwing. It must therefore
// run before open64, or a refused path might already have been created.
void CheckAccess(const util::str_t& path) { security::CheckFilesAccess(path.wstr()); }

// Reserves the file's space; never fails the caller.
void Preallocate(const std::string& path, int fd, stream_size_t size) {
  // The trace starts as a failure and is marked finished on both ways out, so each new exit path
  // needs its own finish call.
  const std::unique_ptr<logging::i_trace_t> trace = logging::core_logs::general.fail_trace(
      util::str_format("Preallocating [%2] bytes for the file [%1].", path, util::to_str_thousands(size)));
  try {
    bool done = false;
    // The attempts go from the most specific to the most general, and the first success ends them.
    // The older request is sent only when the newer one is refused.
    if (accepts_vendor_preallocation(path)) {
      std::uint64_t argument[2] = {size, kVendorPreallocFlags};
      done = ioctl(fd, kVendorPreallocRequest, argument) == 0 || ioctl(fd, kVendorPreallocRequestOld, argument) == 0;
    }
    // Mode 0 reserves blocks and lengthens the file when needed but never shortens it. A 10-byte
    // file asked for 4096 bytes becomes 4096 long, and its first 10 bytes stay as they were.
    if (!done) done = fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0;
    // The last resort only sets the length and reserves no blocks, so a later write can still run
    // out of space. CreateNew has already cut a longer file, so nothing more is lost here.
    if (!done && ftruncate64(fd, static_cast<off64_t>(size)) != 0) {
      const int error = errno;
      throw errno_exc_t("ftruncate64() has failed.", error);
    }
    trace->finish_ok();
  } catch (const std::exception& e) {
    // The failure ends here as a log line: the file stays usable without reserved space, so
    // CreateNew carries on.
    trace->finish_failed();
    logging::log_error_exc("Unable to preallocate [%2] bytes for the file [%1].", path, util::to_str_thousands(size),
                           e);
  }
}

}  // namespace

file_options_t get_file_options() { return g_optionsSource.load()(); }

file_options_source_t set_file_options_source(file_options_source_t source) {
  return g_optionsSource.exchange(source != nullptr ? source : &default_file_options);
}

write_call_t set_write_call(write_call_t call) { return g_writeCall.exchange(call != nullptr ? call : &system_write); }
read_call_t set_read_call(read_call_t call) { return g_readCall.exchange(call != nullptr ? call : &system_read); }

// A plain text comparison, with the trailing slash as part of the prefix: "/vmfs/volumes/a/b"
// qualifies and "/vmfs/volumes2/b" does not. A link elsewhere that leads to a datastore is not
// recognised.
bool accepts_vendor_preallocation(const std::string& path) { return util::str_is_starts_with(path, kDatastoreRoot); }

std::string seek_method_to_str(int whence) {
  switch (whence) {
    case SEEK_SET:
      return "SEEK_SET";
    case SEEK_CUR:
      return "SEEK_CUR";
    case SEEK_END:
      return "SEEK_END";
    default:
      return util::to_str(whence);
  }
}

// The switches are sampled once, so turning an event on or off later affects only files
// constructed afterwards. With perfEvents false they all stay off and m_flushLimit stays 0, which
// also disables the periodic flush.
posix_file_t::posix_file_t(int fd, util::str_t path, bool perfEvents) : m_fd(fd), m_path(std::move(path)) {
  if (perfEvents) {
    m_perf.write = perf::IsPerfEventEnabled(perf::kEvtFileWriteEnter);
    m_perf.seek = perf::IsPerfEventEnabled(perf::kEvtFileSeekEnter);
    m_perf.read = perf::IsPerfEventEnabled(perf::kEvtFileReadEnter);
    m_perf.setSize = perf::IsPerfEventEnabled(perf::kEvtFileSetSizeEnter);
    m_perf.flush = perf::IsPerfEventEnabled(perf::kEvtFileFlushEnter);
    m_perf.close = perf::IsPerfEventEnabled(perf::kEvtFileCloseEnter);
    if (m_perf.read || m_perf.write) m_flushLimit = get_file_options().maxRwFlushCntr;
  }
}

// The result of close() is not examined, since a destructor has nobody to report it to. A caller
// who must know that the data reached the medium calls flush or sync_data before dropping the last
// pointer.
posix_file_t::~posix_file_t() {
  // 0 is a descriptor like any other: a file opened while standard input
  // was closed gets it, and must still be closed.
  if (m_fd == -1) return;
  const int fd = m_fd;
  if (m_perf.close) perf::LogPerfEvent(perf::kEvtFileCloseEnter, perf::CPerfEventArg(fd));
  ::close(fd);
  if (m_perf.close) perf::LogPerfEvent(perf::kEvtFileCloseExit, perf::CPerfEventArg(fd));
  m_fd = -1;
}

// Common path of the plain opens; failureText must contain %1 for the path. The mode 0666 matters
// only with O_CREAT and is narrowed by the process's umask.
posix_file_ptr_t posix_file_t::OpenWithFlags(const util::str_t& path, int flags, const char* failureText) {
  CheckAccess(path);
  const std::string& narrow = path.str();
  const int fd = ::open64(narrow.c_str(), flags | temp_open_flags(narrow), 0666);
  if (fd == -1) {
    const int error = errno;
    throw errno_exc_t(failureText, narrow, error);
  }
  return posix_file_ptr_t(new posix_file_t(fd, path, true));
}

// The two unnamed flags have no effect; they only keep the signature.
posix_file_ptr_t posix_file_t::Open4Read(const util::str_t& path, bool, bool) {
  return OpenWithFlags(path, O_RDONLY, "POSIX: Failed to open file [%1].");
}
posix_file_ptr_t posix_file_t::Open4Read(const std::string& path, bool a, bool b) {
  return Open4Read(util::str_t(path), a, b);
}
posix_file_ptr_t posix_file_t::Open4Read(const std::wstring& path, bool a, bool b) {
  return Open4Read(util::str_t(path), a, b);
}

posix_file_ptr_t posix_file_t::Open4ReadWrite(const util::str_t& path, bool, bool) {
  return OpenWithFlags(path, O_RDWR, "POSIX: Failed to open file [%1] for read/write access.");
}
posix_file_ptr_t posix_file_t::Open4ReadWrite(const std::string& path, bool a, bool b) {
  return Open4ReadWrite(util::str_t(path), a, b);
}
posix_file_ptr_t posix_file_t::Open4ReadWrite(const std::wstring& path, bool a, bool b) {
  return Open4ReadWrite(util::str_t(path), a, b);
}

// The flag goes to a different parameter in each branch, but both targets ignore it, so only
// readOnly changes the result.
posix_file_ptr_t posix_file_t::Open(const util::str_t& path, bool readOnly, bool flag) {
  return readOnly ? Open4Read(path, flag) : Open4ReadWrite(path, true, flag);
}
posix_file_ptr_t posix_file_t::Open(const std::string& path, bool readOnly, bool flag) {
  return Open(util::str_t(path), readOnly, flag);
}
posix_file_ptr_t posix_file_t::Open(const std::wstring& path, bool readOnly, bool flag) {
  return Open(util::str_t(path), readOnly, flag);
}

// Without O_TRUNC or O_EXCL an existing file is opened with its content intact and the position at
// 0.
posix_file_ptr_t posix_file_t::OpenAlways(const util::str_t& path, bool) {
  return OpenWithFlags(path, O_RDWR | O_CREAT, "POSIX: Failed to create or open file [%1].");
}
posix_file_ptr_t posix_file_t::OpenAlways(const std::string& path, bool flag) {
  return OpenAlways(util::str_t(path), flag);
}
posix_file_ptr_t posix_file_t::OpenAlways(const std::wstring& path, bool flag) {
  return OpenAlways(util::str_t(path), flag);
}

// O_EXCL makes the existence test and the creation one step, so of two callers racing for the same
// path only one succeeds. Testing first and creating afterwards would leave a gap between the two.
posix_file_ptr_t posix_file_t::CreateExclusive(const std::string& path) {
  return OpenWithFlags(util::str_t(path), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, "POSIX: Failed to create file [%1].");
}

// O_NOFOLLOW covers only the last component, and links among the parent folders are still
// followed. Without O_CREAT a missing file is an error.
posix_file_ptr_t posix_file_t::Open4ReadWriteNoFollow(const std::string& path) {
  return OpenWithFlags(util::str_t(path), O_RDWR | O_NOFOLLOW,
                       "POSIX: Failed to open file [%1] for read/write access.");
}

posix_file_ptr_t posix_file_t::CreateNew(const util::str_t& path, stream_size_t preallocSize) {
  CheckAccess(path);
  const std::string& narrow = path.str();
  const int fd = ::open64(narrow.c_str(), O_RDWR | O_CREAT | temp_open_flags(narrow), 0666);
  if (fd == -1) {
    const int error = errno;
    throw errno_exc_t("POSIX: Failed to create or open file [%1].", narrow, error);
  }
  // From here the object owns the descriptor, so an exception from set_size or seek_to still
  // closes it.
  posix_file_ptr_t file(new posix_file_t(fd, path, true));
  if (preallocSize != 0) {
    // An existing longer file would keep a stale tail after the new content:
    // the file must end at exactly the size asked for.
    if (file->get_size() > preallocSize) file->set_size(preallocSize);
    Preallocate(narrow, fd, preallocSize);
  }
  if (file->m_perf.seek) perf::LogPerfEvent(perf::kEvtFileSeekEnter, fd, static_cast<std::uint64_t>(0));
  file->seek_to(0, SEEK_SET);
  if (file->m_perf.seek) perf::LogPerfEvent(perf::kEvtFileSeekExit, fd);
  return file;
}
posix_file_ptr_t posix_file_t::CreateNew(const std::string& path, stream_size_t preallocSize) {
  return CreateNew(util::str_t(path), preallocSize);
}
posix_file_ptr_t posix_file_t::CreateNew(const std::wstring& path, stream_size_t preallocSize) {
  return CreateNew(util::str_t(path), preallocSize);
}

// Takes over the descriptor: the object closes it, so the caller must not close it as well. The
// path is not opened here; it serves get_path and the error messages. Note the inverted flag, as
// the constructor expects true for events on.
posix_file_ptr_t posix_file_t::Attach(int fd, const util::str_t& path, bool noPerfEvents) {
  return posix_file_ptr_t(new posix_file_t(fd, path, !noPerfEvents));
}

// This and the next four functions throw before touching the path, so no file is created and no
// cached open quietly takes their place.
posix_file_ptr_t posix_file_t::Open4ReadWithoutCache(const util::str_t&, bool) {
  throw exc::runtime_exc_t(
      "[unimplemented] posix_file_ptr_t posix_file_t::Open4ReadWithoutCache( const util::str_t& path, bool "
      "bNoShareWrite )");
}
posix_file_ptr_t posix_file_t::Open4WriteWithoutCache(const util::str_t&) {
  throw exc::runtime_exc_t(
      "[unimplemented] posix_file_ptr_t posix_file_t::Open4WriteWithoutCache( const util::str_t& path )");
}
posix_file_ptr_t posix_file_t::CreateNewWithoutCache(const util::str_t&, stream_size_t) {
  throw exc::runtime_exc_t(
      "[unimplemented] posix_file_ptr_t posix_file_t::CreateNewWithoutCache( const util::str_t& path, stream_size_t "
      "prealloc_size )");
}
posix_file_ptr_t posix_file_t::SparseFileCreate(const util::str_t&, stream_size_t) {
  throw exc::runtime_exc_t(
      "[unimplemented] posix_file_ptr_t posix_file_t::SparseFileCreate( const util::str_t& path, stream_size_t "
      "zeroesSize )");
}
void posix_file_t::SparseFileSetZeroData(posix_file_ptr_t, stream_pos_t, stream_size_t) {
  throw exc::runtime_exc_t(
      "[unimplemented] void posix_file_t::SparseFileSetZeroData( posix_file_ptr_t handle, stream_pos_t offset, "
      "stream_size_t length )");
}

// The counter is compared before it is raised. With a limit of 2, three calls raise it from 0 to
// 3, and the fourth finds 3 > 2, flushes and starts again at 0. The lock covers only this counter,
// not the file position.
void posix_file_t::PeriodicPerfFlush() {
  std::lock_guard<std::mutex> guard(m_counterLock);
  if (m_opCounter > m_flushLimit) {
    perf::FlushPerfLog();
    m_opCounter = 0;
  } else {
    ++m_opCounter;
  }
}

void posix_file_t::write(std::int64_t size, const void* data) {
  if (m_perf.write) {
    if (m_flushLimit != 0) PeriodicPerfFlush();
    perf::LogPerfEvent(perf::kEvtFileWriteEnter, m_fd, static_cast<std::int32_t>(size));
  }
  // The EIO budget is for the whole call, not for each chunk: attempts is not reset after a
  // successful transfer. With a count of 3, the fourth EIO within one call throws.
  const std::uint32_t retryCount = get_file_options().writeRetryCount;
  std::uint32_t attempts = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::int64_t left = size;
  workload::CWorkloadStats& stats = util::get_io_stats();
  const write_call_t writeCall = g_writeCall.load();
  while (left > 0) {
    stats.BeginFileWrite();
    int error = 0;
    // After an EIO the descriptor's real position is uncertain, so it is put back to m_offset, the
    // end of the last confirmed chunk. Once attempts is above 0 this happens before each further
    // chunk too, which is harmless because m_offset advances with the data.
    if (attempts > 0 && lseek64(m_fd, m_offset, SEEK_SET) == -1) {
      error = errno;
      // Reports a failed write so that the BeginFileWrite above is still paired when the seek
      // fails and no write is made.
      stats.EndFileWrite(-1);
    } else {
      const long written = writeCall(m_fd, bytes, static_cast<unsigned long>(left));
      error = errno;
      stats.EndFileWrite(written);
      // A partial transfer moves offset, pointer and remainder together. Of 100 bytes with 60
      // accepted, the next round sends the last 40 from offset + 60.
      if (written >= 0) {
        m_offset += written;
        bytes += written;
        left -= written;
        continue;
      }
    }
    // An interrupted call uses up no attempt and does not pause.
    if (error == EINTR) continue;
    if (error == EIO && attempts < retryCount) {
      util::sleep_ms(kEioRetryPauseMs);
      ++attempts;
      continue;
    }
    // Chunks written before the failure stay in the file, and m_offset points just behind them.
    throw errno_exc_t("POSIX: Failed to write data to the file [%1].", get_path(), error);
  }
  if (m_perf.write) perf::LogPerfEvent(perf::kEvtFileWriteExit, m_fd);
}

// Loops until the buffer is full or the file ends, so a short result means end of file. Asked for
// 100 bytes with 60 left, the first call gives 60, the second gives 0, and the result is 60.
// Unlike write, it does not retry EIO.
std::int64_t posix_file_t::read(void* buffer, std::int64_t size) {
  if (m_perf.read) {
    if (m_flushLimit != 0) PeriodicPerfFlush();
    perf::LogPerfEvent(perf::kEvtFileReadEnter, m_fd, static_cast<std::int32_t>(size));
  }
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::int64_t total = 0;
  workload::CWorkloadStats& stats = util::get_io_stats();
  const read_call_t readCall = g_readCall.load();
  while (size > 0) {
    stats.BeginFileRead();
    const long count = readCall(m_fd, bytes, static_cast<unsigned long>(size));
    // Saved before the statistics call, which could overwrite errno.
    const int error = errno;
    stats.EndFileRead(count);
    if (count == 0) break;
    if (count > 0) {
      m_offset += count;
      bytes += count;
      total += count;
      size -= count;
      continue;
    }
    if (error == EINTR) continue;
    // The position is asked for only to enrich the log. The inner try keeps a failure while
    // logging from replacing the read error, which is thrown below from the saved value. The
    // logged size is what was still missing, not the original request.
    try {
      const off64_t position = lseek64(m_fd, 0, SEEK_CUR);
      logging::core_logs::general.error(util::str_format("POSIX: Failed to read data. Offset [%1]. Required size [%2].",
                                                         static_cast<std::int64_t>(position), size));
    } catch (const std::exception& e) {
      logging::core_logs::general.error_exc(e);
    }
    throw errno_exc_t("POSIX: Failed to read data from the file [%1].", get_path(), error);
  }
  if (m_perf.read) perf::LogPerfEvent(perf::kEvtFileReadExit, m_fd);
  return total;
}

// Moves the shared position instead of reading beside it: afterwards the file stands behind the
// bytes read. Seek and read are two steps, so another thread using the same object in between
// would change what is read. The handler also runs for a count of 0.
std::int64_t posix_file_t::read_at(void* buffer, std::int64_t size, stream_pos_t offset,
                                   const std::function<std::int64_t(std::int64_t)>& handler) {
  seek(offset);
  return handler(read(buffer, size));
}

stream_pos_t posix_file_t::SeekWithEvents(std::int64_t distance, int whence) {
  if (m_perf.seek) perf::LogPerfEvent(perf::kEvtFileSeekEnter, m_fd, static_cast<std::uint64_t>(distance));
  const stream_pos_t position = seek_to(distance, whence);
  if (m_perf.seek) perf::LogPerfEvent(perf::kEvtFileSeekExit, m_fd);
  return position;
}

// An offset above the signed 64-bit maximum turns negative in the cast, and the system then
// refuses it, which ends in an exception.
stream_pos_t posix_file_t::seek(stream_pos_t offset) {
  return SeekWithEvents(static_cast<std::int64_t>(offset), SEEK_SET);
}
stream_pos_t posix_file_t::seek_cur(std::int64_t distance) { return SeekWithEvents(distance, SEEK_CUR); }
stream_pos_t posix_file_t::seek_end(std::int64_t distance) { return SeekWithEvents(distance, SEEK_END); }
// A move by 0 reports the position and, as a side effect, brings m_offset back in line with the
// descriptor.
stream_pos_t posix_file_t::tell() { return seek_to(0, SEEK_CUR); }

stream_pos_t posix_file_t::seek_to(std::int64_t distance, int whence) {
  const off64_t position = lseek64(m_fd, distance, whence);
  if (position == -1) {
    const int error = errno;
    throw errno_exc_t("POSIX: Seek operation has failed. File: [%1]. Distance to move: [%2]. Move method: [%3].",
                      get_path(), util::to_str(static_cast<std::uint64_t>(distance)), seek_method_to_str(whence),
                      error);
  }
  // lseek64 returns the absolute position whatever the method, so this is right for relative moves
  // as well: seek_end(-10) on a 100-byte file stores 90. A failed seek throws earlier and leaves
  // m_offset unchanged.
  m_offset = position;
  return static_cast<stream_pos_t>(position);
}

// Asks the descriptor, not the path, so the answer stays right after a rename, and the position
// does not move as it would with a seek to the end.
stream_size_t posix_file_t::get_size() const {
  struct stat64 info {};
  if (fstat64(m_fd, &info) != 0) {
    const int error = errno;
    throw errno_exc_t("fstat64(%1) has failed.", get_path(), error);
  }
  return static_cast<stream_size_t>(info.st_size);
}

// Does not move the position. After a cut from 100 to 40 bytes with the position at 100, a 10-byte
// write makes the file 110 long, with zeros from 40 to 99. Seek first if that gap is not wanted.
void posix_file_t::set_size(stream_size_t size) {
  if (m_perf.setSize) perf::LogPerfEvent(perf::kEvtFileSetSizeEnter, m_fd, static_cast<std::uint64_t>(size));
  if (ftruncate64(m_fd, static_cast<off64_t>(size)) != 0) {
    const int error = errno;
    throw errno_exc_t("set_size failed. File: [%1]. New size: [%2]", get_path(), util::to_str(size), error);
  }
  if (m_perf.setSize) perf::LogPerfEvent(perf::kEvtFileSetSizeExit, m_fd);
}

// fsync waits for the data and the file's metadata, so it can take long; sync_data is the lighter
// choice.
void posix_file_t::flush() {
  if (m_perf.flush) perf::LogPerfEvent(perf::kEvtFileFlushEnter, m_fd);
  if (fsync(m_fd) != 0) {
    const int error = errno;
    throw errno_exc_t("POSIX: Failed to flush file buffers. File: [%1].", get_path(), error);
  }
  if (m_perf.flush) perf::LogPerfEvent(perf::kEvtFileFlushExit, m_fd);
}

// A length of 0 means up to the end of the file. File metadata is not written, so this cannot
// replace flush or sync_data; it only leaves them less to do.
int posix_file_t::start_writeback(stream_pos_t offset, stream_size_t length) noexcept {
  if (sync_file_range(m_fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE) != 0)
    return errno;
  return 0;
}

// Leaves m_offset and the descriptor's position alone. A changed file size is still written, as
// the data could not be read back without it.
int posix_file_t::sync_data() noexcept { return fdatasync(m_fd) != 0 ? errno : 0; }

// The source must not be null, as it is dereferenced unchecked. m_offset of either file is not
// updated here.
void posix_file_t::clone_range(stream_pos_t targetOffset, const posix_file_ptr_t& source, stream_pos_t sourceOffset,
                               stream_size_t length) {
  util::clone_file_extent(m_fd, targetOffset, source->get_fd(), sourceOffset, length);
}

namespace {

// Follows links, so owner, mode and times obtained through it are those of the target, and a
// dangling link throws.
struct stat64 StatPath(const std::string& path) {
  struct stat64 info {};
  if (stat64(path.c_str(), &info) != 0) {
    const int error = errno;
    throw errno_exc_t("stat64(%1) has failed.", path, error);
  }
  return info;
}

// Describes the link itself, so it also works for a dangling one.
struct stat64 LstatPath(const std::string& path) {
  struct stat64 info {};
  if (lstat64(path.c_str(), &info) != 0) {
    const int error = errno;
    throw errno_exc_t("stat64(%1) has failed.", path, error);
  }
  return info;
}

}  // namespace

std::uint32_t get_owner_uid(const std::string& path) { return StatPath(path).st_uid; }
std::uint32_t get_owner_gid(const std::string& path) { return StatPath(path).st_gid; }

void get_link_owner(const std::string& path, bool& isLink, std::uint32_t& uid, std::uint32_t& gid) {
  const struct stat64 info = LstatPath(path);
  isLink = S_ISLNK(info.st_mode);
  uid = info.st_uid;
  gid = info.st_gid;
}

// Cuts off the file type: 0100644 for a regular file gives 0644.
std::uint32_t get_mode_bits(const std::string& path) { return StatPath(path).st_mode & 07777; }

std::uint32_t get_file_type(const std::string& path) {
  const struct stat64 info = LstatPath(path);
  // The type mask leaves bit 0 free for the link mark. A link gives 0120001 and a regular file
  // 0100000, so a direct comparison with S_IFLNK does not match; mask the value first.
  return (info.st_mode & 0170000) | (S_ISLNK(info.st_mode) ? 1u : 0u);
}

// Changes a link itself and not its target, so get_link_owner, not get_owner_uid, reads back what
// was set on a link. An id of 0xFFFFFFFF leaves that owner or group as it is. Changing the owner
// can clear the set-id bits, so call set_mode afterwards.
void set_owner(const std::string& path, std::uint32_t uid, std::uint32_t gid) {
  if (lchown(path.c_str(), uid, gid) != 0) {
    const int error = errno;
    throw errno_exc_t("chown(%1) has failed.", path, error);
  }
}

// Follows links, unlike set_owner: on a link it changes the target's mode.
void set_mode(const std::string& path, std::uint32_t mode) {
  if (chmod(path.c_str(), mode) != 0) {
    const int error = errno;
    throw errno_exc_t("chmod(%1) has failed.", path, error);
  }
}

void get_file_times(const util::str_t& path, std::int64_t* accessTime, std::int64_t* modificationTime) {
  const struct stat64 info = StatPath(path.str());
  if (accessTime != nullptr) *accessTime = info.st_atime;
  if (modificationTime != nullptr) *modificationTime = info.st_mtime;
}
void get_file_times(const std::string& path, std::int64_t* a, std::int64_t* m) {
  get_file_times(util::str_t(path), a, m);
}
void get_file_times(const std::wstring& path, std::int64_t* a, std::int64_t* m) {
  get_file_times(util::str_t(path), a, m);
}

void set_file_times(const util::str_t& path, std::int64_t accessTime, std::int64_t modificationTime) {
  // The microseconds stay zero, so a file whose times are read and set back loses its fractions of
  // a second. Like get_file_times, utimes works on a link's target.
  timeval times[2] = {};
  times[0].tv_sec = static_cast<time_t>(accessTime);
  times[1].tv_sec = static_cast<time_t>(modificationTime);
  if (utimes(path.str().c_str(), times) != 0) {
    const int error = errno;
    throw errno_exc_t("Failed to set access time and modification time for item '" + path.str() + "'", error);
  }
}
void set_file_times(const std::string& path, std::int64_t a, std::int64_t m) {
  set_file_times(util::str_t(path), a, m);
}
void set_file_times(const std::wstring& path, std::int64_t a, std::int64_t m) {
  set_file_times(util::str_t(path), a, m);
}

util::str_t get_real_path(const util::str_t& path) {
  try {
    // With a null buffer realpath allocates the result itself, and it must be released with free,
    // not delete. Every component has to exist, or the call fails.
    char* resolved = realpath(path.str().c_str(), nullptr);
    if (resolved == nullptr) {
      const int error = errno;
      throw errno_exc_t("realpath(%1) has failed.", path.str(), error);
    }
    const std::string text(resolved);
    std::free(resolved);
    return util::str_t(text);
  } catch (const std::exception& e) {
    // The errno exception thrown above passes through here too and gains the link's path. The call
    // must not return, because no return statement follows it.
    exc::rethrow_with_trace("Unable to get symbolic link real path, Link: [%1].", path.str(), e);
  }
}
std::string get_real_path(const std::string& path) { return get_real_path(util::str_t(path)).str(); }
std::wstring get_real_path(const std::wstring& path) { return get_real_path(util::str_t(path)).wstr(); }

util::str_t read_link_target(const util::str_t& path) {
  const std::string& narrow = path.str();
  std::size_t size = 256;
  // Eight attempts double the buffer from 256 to 32768 bytes, so the loop is bounded even if the
  // link keeps changing.
  for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
    std::vector<char> buffer(size);
    const ssize_t length = readlink(narrow.c_str(), buffer.data(), buffer.size());
    if (length == -1) {
      const int error = errno;
      throw errno_exc_t("readlink(%1) has failed.", narrow, error);
    }
    // readlink cuts silently and adds no terminator, so a completely filled buffer may hold only
    // part of the target. A 300-byte target fills the 256-byte buffer, and the next round with 512
    // returns 300 and is accepted.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return util::str_t(std::string(buffer.data(), static_cast<std::size_t>(length)));
    }
  }
  throw exc::runtime_exc_t("Unable to get symbolic link target path. Link: [%1].", narrow);
}
std::string read_link_target(const std::string& path) { return read_link_target(util::str_t(path)).str(); }
std::wstring read_link_target(const std::wstring& path) { return read_link_target(util::str_t(path)).wstr(); }

}  // namespace posix
