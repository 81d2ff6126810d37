// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/hostfs_file_rstream.h"

#include <algorithm>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "fs/host/host_file_calls.h"
#include "io/file/host_file_ops.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace fslib::hostfs {

// Reads a local file through one host handle, which the constructor opens and Close drops. Size
// queries, seeks and reads first go through Require, so a call after Close throws with the path
// instead of using a null handle. No offset is kept in the object: Read goes on from wherever the
// handle stands, and SeekTo moves it.
hostfs_file_rstream_t::hostfs_file_rstream_t(const std::string& path, bool withoutWriteShare) : m_path(path) {
  try {
    logging::trace_t trace(logging::channels::fs(), util::str_format("Opening file [%1] for reading.", path));
    m_file = withoutWriteShare ? hostcall::open_read_no_write_share(path) : hostcall::open_read(path);
    m_withoutWriteShare = withoutWriteShare;
    // Needed only where the open itself does not keep writers out. The lock takes the handle just
    // opened, so it must follow m_file; if it throws, the whole open fails.
    if (withoutWriteShare && !hostcall::share_mode_denies_writers()) m_lock = std::make_shared<hostfs_file_lock_t>(m_file);
    trace.finish_with_message(util::str_format("File [%1] was opened.", path));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open file [%1] for reading.", path, e);
  }
}

hostfs_file_rstream_t::~hostfs_file_rstream_t() = default;

io::host_file_t& hostfs_file_rstream_t::Require() const {
  if (!m_file) throw exc::runtime_exc_t("The file stream is closed. File: [%1].", m_path);
  return *m_file;
}

std::uint64_t hostfs_file_rstream_t::GetSize() { return io::hostfile::size(Require()); }

std::uint64_t hostfs_file_rstream_t::SeekTo(std::uint64_t offset) { return io::hostfile::seek(Require(), static_cast<std::int64_t>(offset), 0); }

std::uint64_t hostfs_file_rstream_t::Read(void* buffer, std::uint64_t size) {
  try {
    io::host_file_t& file = Require();
    char* out = static_cast<char*>(buffer);
    std::uint64_t total = 0;
    while (total < size) {
      // Asking for 5368709120 bytes gives pieces of 2147483647, 2147483647 and 1073741826.
      const std::uint64_t piece = std::min(size - total, kMaxReadPiece);
      const std::uint64_t got = io::hostfile::read(file, out + total, piece);
      total += got;
      // A short piece is taken as the end of the file, so no further read is tried.
      if (got < piece) break;
    }
    return total;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Read operation has failed. File: [%1]. Size of data: [%2].", m_path, util::to_str(size), e);
  }
}

void hostfs_file_rstream_t::Close() { m_file.reset(); }

}  // namespace fslib::hostfs
