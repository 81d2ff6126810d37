// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/posix_log_file.h"

#include <sys/file.h>

#include <cerrno>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/posix/errno_exc.h"
#include "core/util/zip_writer.h"

namespace posix {
namespace {

constexpr std::size_t kCompressBlock = 1048576;

}  // namespace

posix_log_file_t::posix_log_file_t(const std::string& path) : m_path(path), m_lineEnd("\n") {
  m_file = posix_file_t::OpenAlways(path);
  if (flock(m_file->get_fd(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    m_file.reset();
    if (error == EWOULDBLOCK) throw exc::file_locked_exc_t(path);
    throw errno_exc_t("Failed to lock file [%1].", path, error);
  }
  m_file->seek_end(0);
}

posix_log_file_t::~posix_log_file_t() {
  // An unlock failure is dropped: closing the descriptor releases the lock anyway.
  if (m_file) (void)flock(m_file->get_fd(), LOCK_UN);
}

void posix_log_file_t::write(const std::string& text) {
  m_file->write(static_cast<std::int64_t>(text.size()), text.data());
}

std::uint64_t posix_log_file_t::get_size() const { return m_file->get_size(); }

void posix_log_file_t::compress_into(const std::shared_ptr<util::zip_writer_t>& writer) {
  try {
    const std::uint64_t size = m_file->get_size();
    try {
      m_file->seek(0);
      std::vector<std::uint8_t> buffer(kCompressBlock, 0);
      for (;;) {
        const std::int64_t count = m_file->read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
        if (count <= 0) break;
        writer->add_data(buffer.data(), static_cast<std::size_t>(count));
      }
      // The log is emptied only once the archive is known to hold all of it.
      writer->close();
    } catch (const std::exception&) {
      m_file->seek_end(0);
      throw;
    }
    if (writer->get_bytes_added() != size) {
      m_file->seek_end(0);
      throw exc::runtime_exc_t("The log changed while it was compressed: %1 bytes archived of %2.",
                               util::to_str(writer->get_bytes_added()), util::to_str(size));
    }
    m_file->set_size(0);
    m_file->seek(0);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Cannot compress log file. Log: [%1].", m_path, e);
  }
}

}  // namespace posix
