// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/posix_xattrs.h"

#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <optional>

#include "core/exc/rethrow.h"
#include "core/io/counted_io.h"
#include "core/log/line_sink.h"
#include "core/security/files_access.h"

namespace {

// The size query and the read are two calls; a list or value that grows in
// between makes the read fail with ERANGE, and the pair is tried again.
constexpr int kSizeRaceAttempts = 16;
// A count and a length field at least per entry.
constexpr std::uint64_t kMinEntryBytes = 8;

bool IsNotSupported(int error) { return error == EOPNOTSUPP || error == ENOTSUP; }

// Runs the list or get call with a buffer that grows to the size the call
// reports; the result is cut to the length the last call returned.
template <class Call, class OnError>
std::string ReadSized(Call call, OnError onError) {
  std::string buffer;
  for (int attempt = 0; attempt < kSizeRaceAttempts; ++attempt) {
    const ssize_t result = call(buffer.empty() ? nullptr : buffer.data(), buffer.size());
    if (result < 0) {
      const int error = errno;
      if (error == ERANGE) {
        buffer.clear();
        continue;
      }
      onError(error);
      return std::string();
    }
    const auto length = static_cast<std::size_t>(result);
    if (length == 0) return std::string();
    if (buffer.empty() || length > buffer.size()) {
      buffer.assign(length, '\0');
      continue;
    }
    buffer.resize(length);
    return buffer;
  }
  onError(ERANGE);
  return std::string();
}

}  // namespace

PosixXattrs PosixXattrs::Collect(const std::string& path) {
  try {
    security::CheckFilesAccess(path);
    bool unsupported = false;
    const std::string names =
        ReadSized([&](char* buffer, std::size_t size) { return llistxattr(path.c_str(), buffer, size); },
                  [&](int error) {
                    if (IsNotSupported(error)) {
                      unsupported = true;
                      return;
                    }
                    logging::core_logs::cli.error("[RevudEZO] Retrieving xattrs for file [%1] failed with errno %2.",
                                                  path, util::to_str(error));
                    throw exc::runtime_exc_t("Can't retrieve xattrs list.");
                  });
    PosixXattrs list;
    if (unsupported) return list;
    std::string::size_type at = 0;
    while (at < names.size()) {
      std::string::size_type end = names.find('\0', at);
      if (end == std::string::npos) end = names.size();
      if (end > at) {
        SXattr entry;
        entry.name = names.substr(at, end - at);
        entry.value = ReadValue(path, entry.name);
        list.m_entries.push_back(std::move(entry));
      }
      at = end + 1;
    }
    return list;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to collect xattrs from file [%1].", path, e);
  }
}

std::string PosixXattrs::ReadValue(const std::string& path, const std::string& name) {
  security::CheckFilesAccess(path);
  return ReadSized([&](char* buffer, std::size_t size) { return lgetxattr(path.c_str(), name.c_str(), buffer, size); },
                   [&](int error) {
                     logging::core_logs::cli.error(
                         "[RevudEZO] Retrieving xattr [%1] from file [%2] failed with errno %3.", name, path,
                         util::to_str(error));
                     throw exc::runtime_exc_t("Can't retrieve xattr [%1].", name);
                   });
}

void PosixXattrs::Apply(const std::string& path) const {
  try {
    security::CheckFilesAccess(path);
    for (const SXattr& entry : m_entries) {
      if (entry.name == kSelinuxLabel) continue;
      if (lsetxattr(path.c_str(), entry.name.c_str(), entry.value.data(), entry.value.size(), 0) != 0) {
        const int error = errno;
        throw exc::runtime_exc_t("Can't apply xattr [%1]. Error: [%2].", entry.name, util::to_str(error));
      }
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to apply xattrs to file [%1].", path, e);
  }
}

void PosixXattrs::Serialize(io::io_dev_t& stream) const {
  try {
    io::write_u32(stream, util::checked_cast<std::uint32_t>(m_entries.size()));
    for (const SXattr& entry : m_entries) {
      io::write_counted(stream, entry.name.data(), entry.name.size());
      io::write_counted(stream, entry.value.data(), entry.value.size());
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize xattrs.", e);
  }
}

PosixXattrs PosixXattrs::DeSerialize(io::io_dev_t& stream) {
  try {
    const std::uint32_t count = io::read_u32(stream);
    const std::optional<std::uint64_t> remaining = stream.Remaining();
    if (remaining && count > *remaining / kMinEntryBytes) {
      throw exc::runtime_exc_t("Invalid xattr count %1: only %2 bytes follow it.", count, *remaining);
    }
    // Entries are added as they are read: a damaged count cannot size anything.
    PosixXattrs list;
    for (std::uint32_t i = 0; i < count; ++i) {
      SXattr entry;
      io::read_counted(stream, entry.name);
      io::read_counted(stream, entry.value);
      list.m_entries.push_back(std::move(entry));
    }
    return list;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to deserialize xattrs.", e);
  }
}
