// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/file_security.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/win_sys_exc.h"
#include "core/util/text_conv.h"
#include "core/win/win_file.h"
#include "core/win/windows_api.h"

namespace util::filesys {

namespace {

// The fixed part of a stream header; the stream's name follows it.
constexpr std::uint32_t kHeaderSize = 20;
constexpr std::uint32_t kSecurityStream = 3;     // BACKUP_SECURITY_DATA
constexpr std::uint32_t kSparseBlockStream = 9;  // BACKUP_SPARSE_BLOCK
// No security descriptor comes near this; a header that claims more is damage.
constexpr std::uint64_t kMaxSecuritySize = 16u << 20;
constexpr std::uint32_t kScratchSize = 64 * 1024;
// Blobs stored by earlier writers took the header as 24 bytes (the record's
// size with its alignment): header, security data, then 4 bytes that
// belong to no stream.
constexpr std::uint32_t kStoredPadding = 4;

int SystemRead(win::handle_t file, void* buffer, std::uint32_t size, std::uint32_t* done, int abort, int security,
               void** context) {
  DWORD got = 0;
  const BOOL ok = ::BackupRead(file, static_cast<LPBYTE>(buffer), size, &got, abort, security, context);
  *done = got;
  return ok ? 1 : 0;
}

int SystemSeek(win::handle_t file, std::uint32_t low, std::uint32_t high, std::uint32_t* movedLow,
               std::uint32_t* movedHigh, void** context) {
  DWORD lowMoved = 0;
  DWORD highMoved = 0;
  const BOOL ok = ::BackupSeek(file, low, high, &lowMoved, &highMoved, context);
  *movedLow = lowMoved;
  *movedHigh = highMoved;
  return ok ? 1 : 0;
}

int SystemWrite(win::handle_t file, const void* buffer, std::uint32_t size, std::uint32_t* done, int abort,
                int security, void** context) {
  DWORD put = 0;
  const BOOL ok =
      ::BackupWrite(file, static_cast<LPBYTE>(const_cast<void*>(buffer)), size, &put, abort, security, context);
  *done = put;
  return ok ? 1 : 0;
}

std::mutex g_callsMutex;
backup_calls_t g_calls{&SystemRead, &SystemSeek, &SystemWrite};

backup_calls_t Calls() {
  std::lock_guard<std::mutex> lock(g_callsMutex);
  return g_calls;
}

std::int32_t SecurityLastError() { return static_cast<std::int32_t>(::GetLastError()); }

std::uint32_t U32At(const std::uint8_t* bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

std::uint64_t U64At(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

// One BackupRead context over an open file, released on every way out.
class backup_reader_t {
 public:
  backup_reader_t(win::handle_t file, const std::string& path) : m_file(file), m_path(path), m_calls(Calls()) {}
  ~backup_reader_t() {
    if (!m_started) return;
    std::uint32_t done = 0;
    m_calls.read(m_file, nullptr, 0, &done, 1, 0, &m_context);
  }
  backup_reader_t(const backup_reader_t&) = delete;
  backup_reader_t& operator=(const backup_reader_t&) = delete;

  // Up to size bytes; what the system delivered.
  std::uint32_t Read(void* buffer, std::uint32_t size, const char* failure) {
    std::uint32_t done = 0;
    m_started = true;
    if (!m_calls.read(m_file, buffer, size, &done, 0, 1, &m_context)) {
      throw exc::win_sys_exc_t(failure, m_path, SecurityLastError());
    }
    return done;
  }
  // Exactly size bytes, into the buffer or (null) passed over; fewer is damage.
  void ReadAll(std::uint8_t* buffer, std::uint64_t size, const char* failure) {
    std::vector<std::uint8_t> scratch(buffer ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(size, kScratchSize)));
    while (size > 0) {
      const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kScratchSize));
      const std::uint32_t got = Read(buffer ? buffer : scratch.data(), piece, failure);
      if (got == 0) throw exc::win_sys_exc_t(failure, m_path, ERROR_HANDLE_EOF);
      if (buffer) buffer += got;
      size -= got;
    }
  }
  void Skip(std::uint64_t size) {
    std::uint32_t movedLow = 0;
    std::uint32_t movedHigh = 0;
    const bool ok = m_calls.seek(m_file, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size >> 32),
                                 &movedLow, &movedHigh, &m_context) != 0;
    if (!ok || ((static_cast<std::uint64_t>(movedHigh) << 32) | movedLow) != size) {
      const std::int32_t error = ok ? ERROR_HANDLE_EOF : SecurityLastError();
      throw exc::win_sys_exc_t("BackupSeek error during reading '%1' ACL", m_path, error);
    }
  }

 private:
  win::handle_t m_file;
  std::string m_path;
  backup_calls_t m_calls;
  void* m_context = nullptr;
  bool m_started = false;
};

}  // namespace

backup_calls_t set_backup_calls(const backup_calls_t& calls) {
  std::lock_guard<std::mutex> lock(g_callsMutex);
  const backup_calls_t previous = g_calls;
  g_calls.read = calls.read ? calls.read : &SystemRead;
  g_calls.seek = calls.seek ? calls.seek : &SystemSeek;
  g_calls.write = calls.write ? calls.write : &SystemWrite;
  return previous;
}

void SaveFileSecurity(const std::string& path, util::byte_vector_t& blob) {
  blob.clear();
  const win::win_file_ptr_t file = win::OpenReadOnly(path);
  backup_reader_t reader(file->GetHandle(), path);
  constexpr const char* kStreamsFailure = "Error reading '%1' streams";
  for (;;) {
    std::uint8_t header[kHeaderSize];
    std::uint32_t got = 0;
    while (got < kHeaderSize) {
      const std::uint32_t piece = reader.Read(header + got, kHeaderSize - got, kStreamsFailure);
      if (piece == 0) break;
      got += piece;
    }
    if (got == 0) return;
    if (got < kHeaderSize) throw exc::win_sys_exc_t(kStreamsFailure, path, ERROR_HANDLE_EOF);
    const std::uint32_t id = U32At(header);
    const std::uint64_t size = U64At(header + 8);
    const std::uint32_t nameSize = U32At(header + 16);
    // The stream's name belongs to its header; it is read past, not kept.
    reader.ReadAll(nullptr, nameSize, kStreamsFailure);
    if (size == 0) continue;
    if (id == kSecurityStream) {
      if (size > kMaxSecuritySize) throw exc::win_sys_exc_t("Error reading '%1' ACL", path, ERROR_INVALID_DATA);
      util::byte_vector_t saved(header, header + kHeaderSize);
      std::memset(saved.data() + 16, 0, 4);  // the name, not kept, has no size in the blob
      saved.resize(kHeaderSize + static_cast<std::size_t>(size));
      reader.ReadAll(saved.data() + kHeaderSize, size, "Error reading '%1' ACL");
      blob = std::move(saved);
      return;
    }
    if (id == kSparseBlockStream) {
      reader.ReadAll(nullptr, size, kStreamsFailure);
    } else {
      reader.Skip(size);
    }
  }
}

void RestoreFileSecurity(const std::string& path, const util::byte_vector_t& blob) {
  // Checked before the file is touched: the blob comes from a backup.
  if (blob.size() < kHeaderSize || U32At(blob.data()) != kSecurityStream || U32At(blob.data() + 16) != 0) {
    throw exc::runtime_exc_t("Invalid '%1' ACL.", path);
  }
  const std::uint64_t dataSize = U64At(blob.data() + 8);
  const std::uint64_t after = blob.size() - kHeaderSize;
  if (dataSize > kMaxSecuritySize ||
      (dataSize != after && (after < kStoredPadding || dataSize != after - kStoredPadding))) {
    throw exc::runtime_exc_t("Invalid '%1' ACL.", path);
  }
  // Only the stream itself goes back: header and data.
  const auto streamSize = static_cast<std::uint32_t>(kHeaderSize + dataSize);
  const HANDLE handle = ::CreateFileW(util::utf8_to_wstr(path).c_str(), WRITE_OWNER | WRITE_DAC, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw exc::runtime_exc_t("Cannot open '%1' for ACL restore.", path);
  const win::win_file_ptr_t file = win::Attach(handle, path);
  const backup_calls_t calls = Calls();
  void* context = nullptr;
  std::uint32_t done = 0;
  const bool ok = calls.write(handle, blob.data(), streamSize, &done, 0, 1, &context) != 0;
  const std::int32_t error = SecurityLastError();
  std::uint32_t released = 0;
  calls.write(handle, nullptr, 0, &released, 1, 1, &context);
  if (!ok) throw exc::win_sys_exc_t("Error restoring '%1' ACL", path, error);
}

}  // namespace util::filesys
