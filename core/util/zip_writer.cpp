// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/zip_writer.h"

#include <zlib.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/log/exc_log.h"
#include "core/util/zip_writer_platform.h"

namespace util {
namespace {

constexpr std::size_t kCheckChunk = 256 * 1024;
// gzwrite takes an unsigned count; larger buffers go in pieces.
constexpr std::size_t kMaxWrite = 1u << 30;

}  // namespace

void throw_if_gz_system_error(gzFile_s* file) {
  int state = Z_OK;
  gzerror(file, &state);
  if (state == Z_ERRNO) zip_platform::throw_errno(errno);
}

zip_writer_t::zip_writer_t(const std::string& path, int level) : m_path(path), m_crc(crc32(0L, Z_NULL, 0)) {
  try {
    const std::string mode = "wb" + to_str(level);
    errno = 0;
    m_file = zip_platform::open_gz(path, true, mode.c_str());
    if (m_file == nullptr) zip_platform::throw_errno(errno != 0 ? errno : ENOMEM);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open GZ archive [%1].", path, e);
  }
}

zip_writer_t::~zip_writer_t() {
  if (m_file == nullptr) return;
  const int result = gzclose(m_file);
  m_file = nullptr;
  if (result == Z_OK) return;
  try {
    throw exc::runtime_exc_t("Error code: %1", util::to_str(result));
  } catch (const std::exception& e) {
    logging::log_error_exc("Cannot close GZ archive [%1].", m_path, e);
  }
}

void zip_writer_t::add_data(const void* data, std::size_t length) {
  try {
    if (m_file == nullptr) throw exc::runtime_exc_t("The archive is closed.");
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t left = length;
    while (left > 0) {
      const auto piece = static_cast<unsigned>(left < kMaxWrite ? left : kMaxWrite);
      errno = 0;
      const int written = gzwrite(m_file, bytes, piece);
      if (written <= 0 || static_cast<unsigned>(written) != piece) {
        int state = Z_OK;
        const char* text = gzerror(m_file, &state);
        if (state == Z_ERRNO) zip_platform::throw_errno(errno != 0 ? errno : EIO);
        throw exc::runtime_exc_t("zlib error %1: %2", util::to_str(state), std::string(text != nullptr ? text : ""));
      }
      m_crc = crc32(m_crc, bytes, piece);
      m_bytes += piece;
      bytes += piece;
      left -= piece;
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot add data to the GZ archive [%1].", m_path, e);
  }
}

void zip_writer_t::close() {
  if (m_file == nullptr) throw exc::runtime_exc_t("Cannot close GZ archive [%1]: it is not open.", m_path);
  errno = 0;
  const int result = gzclose(m_file);
  m_file = nullptr;
  if (result != Z_OK) {
    try {
      if (result == Z_ERRNO) zip_platform::throw_errno(errno != 0 ? errno : EIO);
      throw exc::runtime_exc_t("Error code: %1", util::to_str(result));
    } catch (const std::exception& e) {
      exc::rethrow_with_msg("Cannot close GZ archive [%1].", m_path, e);
    }
  }
  check_archive();
}

void zip_writer_t::check_archive() const {
  try {
    errno = 0;
    gzFile file = zip_platform::open_gz(m_path, false, "rb");
    if (file == nullptr) zip_platform::throw_errno(errno != 0 ? errno : ENOMEM);
    std::vector<unsigned char> buffer(kCheckChunk);
    std::uint64_t total = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    int count = 0;
    while ((count = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
      crc = crc32(crc, buffer.data(), static_cast<uInt>(count));
      total += static_cast<std::uint64_t>(count);
    }
    int state = Z_OK;
    const std::string text = count < 0 ? gzerror(file, &state) : std::string();
    const int closed = gzclose_r(file);
    if (count < 0) throw exc::runtime_exc_t("zlib error %1: %2", util::to_str(state), text);
    if (closed != Z_OK) throw exc::runtime_exc_t("Error code: %1", util::to_str(closed));
    if (total != m_bytes || crc != m_crc) {
      throw exc::runtime_exc_t("It holds %1 bytes with CRC %2, %3 bytes with CRC %4 were written.", util::to_str(total),
                               util::to_hex_digits(static_cast<std::uint32_t>(crc)), util::to_str(m_bytes),
                               util::to_hex_digits(m_crc));
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("The GZ archive [%1] failed its check.", m_path, e);
  }
}

}  // namespace util
