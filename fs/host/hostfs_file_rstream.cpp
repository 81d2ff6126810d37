// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/hostfs_file_rstream.h"

#include <algorithm>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/posix/posix_file.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace fslib::hostfs {

hostfs_file_rstream_t::hostfs_file_rstream_t(const std::string& path, bool withoutWriteShare) : m_path(path) {
  try {
    logging::trace_t trace(logging::channels::fs(), util::str_format("Opening file [%1] for reading.", path));
    m_file = posix::posix_file_t::Open4Read(path);
    if (withoutWriteShare) m_lock = std::make_shared<hostfs_file_lock_t>(m_file);
    trace.finish_with_message(util::str_format("File [%1] was opened.", path));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open file [%1] for reading.", path, e);
  }
}

hostfs_file_rstream_t::~hostfs_file_rstream_t() = default;

posix::posix_file_t& hostfs_file_rstream_t::Require() const {
  if (!m_file) throw exc::runtime_exc_t("The file stream is closed. File: [%1].", m_path);
  return *m_file;
}

std::uint64_t hostfs_file_rstream_t::GetSize() { return Require().get_size(); }

std::uint64_t hostfs_file_rstream_t::SeekTo(std::uint64_t offset) { return Require().seek(offset); }

std::uint64_t hostfs_file_rstream_t::Read(void* buffer, std::uint64_t size) {
  try {
    posix::posix_file_t& file = Require();
    char* out = static_cast<char*>(buffer);
    std::uint64_t total = 0;
    while (total < size) {
      const std::uint64_t piece = std::min(size - total, kMaxReadPiece);
      const std::int64_t got = file.read(out + total, static_cast<std::int64_t>(piece));
      if (got <= 0) break;
      total += static_cast<std::uint64_t>(got);
      if (static_cast<std::uint64_t>(got) < piece) break;
    }
    return total;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Read operation has failed. File: [%1]. Size of data: [%2].", m_path, util::to_str(size), e);
  }
}

void hostfs_file_rstream_t::Close() { m_file.reset(); }

}  // namespace fslib::hostfs
