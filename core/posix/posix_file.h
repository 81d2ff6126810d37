// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/util/core_options.h"
#include "core/util/str_t.h"

namespace posix {

class posix_file_t;
using posix_file_ptr_t = std::shared_ptr<posix_file_t>;
using stream_size_t = std::uint64_t;
using stream_pos_t = std::uint64_t;

// A host file of the Linux build: a descriptor with its path, the offset
// the object believes the descriptor to be at and per-operation
// performance-event switches. Every failure is a posix::errno_exc_t (the
// system's text, then "POSIX: ..." naming the file). Reads and writes loop
// on partial transfers. One user at a time: the position is not locked.
// Files inside the product's temporary folder are opened without following
// links. The last shared pointer closes the descriptor.
class posix_file_t {
 public:
  // Every factory first hands the path to the runtime context's
  // files-access check.
  static posix_file_ptr_t Open4Read(const util::str_t& path, bool flag1 = false, bool flag2 = false);
  static posix_file_ptr_t Open4Read(const std::string& path, bool flag1 = false, bool flag2 = false);
  static posix_file_ptr_t Open4Read(const std::wstring& path, bool flag1 = false, bool flag2 = false);
  // An existing file, read and write.
  static posix_file_ptr_t Open4ReadWrite(const util::str_t& path, bool flag1 = true, bool flag2 = false);
  static posix_file_ptr_t Open4ReadWrite(const std::string& path, bool flag1 = true, bool flag2 = false);
  static posix_file_ptr_t Open4ReadWrite(const std::wstring& path, bool flag1 = true, bool flag2 = false);
  static posix_file_ptr_t Open(const util::str_t& path, bool readOnly, bool flag = false);
  static posix_file_ptr_t Open(const std::string& path, bool readOnly, bool flag = false);
  static posix_file_ptr_t Open(const std::wstring& path, bool readOnly, bool flag = false);
  // Created when missing (mode 0666), never truncated.
  static posix_file_ptr_t OpenAlways(const util::str_t& path, bool flag = false);
  static posix_file_ptr_t OpenAlways(const std::string& path, bool flag = false);
  static posix_file_ptr_t OpenAlways(const std::wstring& path, bool flag = false);
  // Created when missing (mode 0666), positioned at 0. With a size, the file
  // ends up exactly that long (an existing longer file is cut, so no stale
  // tail survives) and its space is preallocated (a failed preallocation is
  // only logged). Without a size an existing file keeps its content.
  static posix_file_ptr_t CreateNew(const util::str_t& path, stream_size_t preallocSize);
  static posix_file_ptr_t CreateNew(const std::string& path, stream_size_t preallocSize);
  static posix_file_ptr_t CreateNew(const std::wstring& path, stream_size_t preallocSize);
  // For a path that names no link: the last component is never followed. CreateExclusive makes a
  // new file (mode 0666) and fails when anything, a link included, is already there;
  // Open4ReadWriteNoFollow opens an existing file and fails on a link.
  static posix_file_ptr_t CreateExclusive(const std::string& path);
  static posix_file_ptr_t Open4ReadWriteNoFollow(const std::string& path);
  // Wraps a descriptor the caller opened; noPerfEvents clears every switch.
  static posix_file_ptr_t Attach(int fd, const util::str_t& path, bool noPerfEvents);

  // Not available in this build: each throws its signature text.
  static posix_file_ptr_t Open4ReadWithoutCache(const util::str_t& path, bool noShareWrite);
  static posix_file_ptr_t Open4WriteWithoutCache(const util::str_t& path);
  static posix_file_ptr_t CreateNewWithoutCache(const util::str_t& path, stream_size_t preallocSize);
  static posix_file_ptr_t SparseFileCreate(const util::str_t& path, stream_size_t zeroesSize);
  static void SparseFileSetZeroData(posix_file_ptr_t handle, stream_pos_t offset, stream_size_t length);

  ~posix_file_t();
  posix_file_t(const posix_file_t&) = delete;
  posix_file_t& operator=(const posix_file_t&) = delete;

  // All bytes at the current offset. EINTR is retried without limit, EIO
  // up to the configured retry count, 300 ms apart, after re-seeking to the
  // stored offset.
  void write(std::int64_t size, const void* data);
  // Up to size bytes, fewer only at the end of the file.
  std::int64_t read(void* buffer, std::int64_t size);
  // Seek to offset, read, hand the count to the handler; returns its answer.
  std::int64_t read_at(void* buffer, std::int64_t size, stream_pos_t offset,
                       const std::function<std::int64_t(std::int64_t)>& handler);
  stream_pos_t seek(stream_pos_t offset);
  stream_pos_t seek_cur(std::int64_t distance);
  stream_pos_t seek_end(std::int64_t distance);
  // The position as the system reports it; no events.
  stream_pos_t tell();
  // The plain move, without events.
  stream_pos_t seek_to(std::int64_t distance, int whence);
  stream_size_t get_size() const;
  void set_size(stream_size_t size);
  void flush();
  // Starts writing the range's dirty pages to the medium and returns without waiting; the
  // system's errno when it could not (a hint only: flush still reports every failure).
  int start_writeback(stream_pos_t offset, stream_size_t length) noexcept;
  // Makes the written data durable (not the times of the file); the system's errno when it could
  // not, else 0. Safe beside writes of another thread.
  int sync_data() noexcept;
  // Shares length bytes of the source file into this one (reflink).
  void clone_range(stream_pos_t targetOffset, const posix_file_ptr_t& source, stream_pos_t sourceOffset,
                   stream_size_t length);

  int get_fd() const { return m_fd; }
  const std::string& get_path() const { return m_path.str(); }
  const util::str_t& get_path_object() const { return m_path; }
  // The offset the object believes the descriptor to be at.
  std::int64_t get_current_offset() const { return m_offset; }

 private:
  struct perf_switches_t {
    bool write = false, seek = false, read = false, setSize = false, spare = false, flush = false, close = false;
  };

  posix_file_t(int fd, util::str_t path, bool perfEvents);
  static posix_file_ptr_t OpenWithFlags(const util::str_t& path, int flags, const char* failureText);
  stream_pos_t SeekWithEvents(std::int64_t distance, int whence);
  void PeriodicPerfFlush();

  int m_fd;
  util::str_t m_path;
  perf_switches_t m_perf;
  std::int32_t m_flushLimit = 0;
  std::int32_t m_opCounter = 0;
  std::mutex m_counterLock;
  std::int64_t m_offset = 0;
};

// "SEEK_SET", "SEEK_CUR", "SEEK_END", or the number.
std::string seek_method_to_str(int whence);

// The options the file layer reads (extra write attempts after EIO; reads
// and writes between flushes of the performance log), from the process's
// core options (util::get_core_options) unless a test replaces
// the source.
struct file_options_t {
  std::uint32_t writeRetryCount = util::kDefaultPosixFileWriteRetryCount;
  std::int32_t maxRwFlushCntr = util::kDefaultMaxRwFlushCntr;
};
file_options_t get_file_options();
// Replaces the source of the options; returns the previous one. Null
// restores the core options.
using file_options_source_t = file_options_t (*)();
file_options_source_t set_file_options_source(file_options_source_t source);

// The system calls behind read and write, replaceable so that tests can
// inject EINTR and EIO. Null restores the system's.
using write_call_t = long (*)(int fd, const void* data, unsigned long size);
using read_call_t = long (*)(int fd, void* buffer, unsigned long size);
write_call_t set_write_call(write_call_t call);
read_call_t set_read_call(read_call_t call);

// Whether the preallocation requests of the datastore file system apply to
// the path (files on the datastores under "/vmfs/volumes/").
bool accepts_vendor_preallocation(const std::string& path);

// Path-level helpers. "stat64(%1) has failed." and the like on failure.
std::uint32_t get_owner_uid(const std::string& path);
std::uint32_t get_owner_gid(const std::string& path);
// Whether the path itself is a link, and its owner.
void get_link_owner(const std::string& path, bool& isLink, std::uint32_t& uid, std::uint32_t& gid);
// Permission bits with set-id and sticky bits (mask 07777).
std::uint32_t get_mode_bits(const std::string& path);
// File-type bits (mask 0170000), bit 0 set for a link.
std::uint32_t get_file_type(const std::string& path);
void set_owner(const std::string& path, std::uint32_t uid, std::uint32_t gid);
void set_mode(const std::string& path, std::uint32_t mode);
// Whole seconds; each output written only when given.
void get_file_times(const util::str_t& path, std::int64_t* accessTime, std::int64_t* modificationTime);
void get_file_times(const std::string& path, std::int64_t* accessTime, std::int64_t* modificationTime);
void get_file_times(const std::wstring& path, std::int64_t* accessTime, std::int64_t* modificationTime);
void set_file_times(const util::str_t& path, std::int64_t accessTime, std::int64_t modificationTime);
void set_file_times(const std::string& path, std::int64_t accessTime, std::int64_t modificationTime);
void set_file_times(const std::wstring& path, std::int64_t accessTime, std::int64_t modificationTime);
util::str_t get_real_path(const util::str_t& path);
std::string get_real_path(const std::string& path);
std::wstring get_real_path(const std::wstring& path);
util::str_t read_link_target(const util::str_t& path);
std::string read_link_target(const std::string& path);
std::wstring read_link_target(const std::wstring& path);

}  // namespace posix
