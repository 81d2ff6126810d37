// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/posix_file_security.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/io/counted_io.h"
#include "core/io/mem_stream.h"
#include "core/posix/errno_exc.h"
#include "core/posix/mode_no_follow.h"
#include "core/posix/posix_file.h"
#include "core/security/files_access.h"
#include "core/util/byte_text.h"

namespace posix {
namespace {

constexpr char kHeader[3] = {'N', 'I', 'X'};

std::uint32_t LowHalf(const util::byte_vector_t& bytes, std::size_t offset) {
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::shared_ptr<posix_file_security> posix_file_security::Get(const std::string& path) {
  try {
    security::CheckFilesAccess(path);
    struct stat64 info {};
    if (lstat64(path.c_str(), &info) != 0) {
      const int error = errno;
      throw errno_exc_t("lstat64(%1) has failed.", path, error);
    }
    return std::make_shared<posix_file_security>(info.st_uid, info.st_gid, info.st_mode & 07777);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("posix_file_security failed to get file security, path: %1", path, e);
  }
}

void posix_file_security::Apply(const std::string& path) const {
  try {
    security::CheckFilesAccess(path);
    // Owner first: a change of owner clears the set-id bits.
    set_owner(path, m_uid, m_gid);
    set_mode_no_follow(path, m_mode, "chmod(%1) has failed.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("posix_file_security failed to apply security for file: %1.", path, e);
  }
}

void posix_file_security::Serialize(util::byte_vector_t& bytes) const {
  try {
    io::mem_stream_tt<> stream;
    io::write_exact(stream, kHeader, sizeof(kHeader));
    io::write_u64(stream, m_uid);
    io::write_u64(stream, m_gid);
    io::write_u64(stream, m_mode);
    const auto buffer = stream.get_buffer();
    bytes.assign(buffer->begin(), buffer->end());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("posix_file_security failed to serialize.", e);
  }
}

std::shared_ptr<posix_file_security> posix_file_security::DeSerialize(const util::byte_vector_t& bytes) {
  try {
    if (bytes.size() != kBufferSize) {
      throw exc::runtime_exc_t("Invalid security buffer size: %1 != %2", bytes.size(), kBufferSize);
    }
    if (std::memcmp(bytes.data(), kHeader, sizeof(kHeader)) != 0) {
      throw exc::runtime_exc_t("Invalid security buffer data, header: %1 %2 %3.", util::byte_to_hex(bytes[0]),
                               util::byte_to_hex(bytes[1]), util::byte_to_hex(bytes[2]));
    }
    return std::make_shared<posix_file_security>(LowHalf(bytes, 3), LowHalf(bytes, 11), LowHalf(bytes, 19));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("posix_file_security failed to deserialize.", e);
  }
}

}  // namespace posix
