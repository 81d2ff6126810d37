// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace nfc::stgconn {
class stg_reconnector_t;
}

namespace nfc::disk {

class nfc_diskrw_session_t;
class nfc_disk_geometry_t;
namespace cache {
class nfc_caching_diskrw_t;
}

// Tries the operation up to this many times, reconnecting after each failure
// a new connection may cure.
inline constexpr int kRobustDiskAttempts = 5;

// Opens the disk on the reconnector's current connection, moving to other
// connections (and hosts) until one opens it.
std::shared_ptr<nfc_diskrw_session_t> create_disk_session(
    const std::shared_ptr<stgconn::stg_reconnector_t>& reconnector, const std::string& localPath, bool readOnly);

// One virtual disk on a datastore, with the disk cache in front of it, that
// survives the loss of a host. One thread at a time.
class robust_disk_session_t {
 public:
  robust_disk_session_t(std::shared_ptr<stgconn::stg_reconnector_t> reconnector, std::string localPath, bool readOnly);
  // Flushes and closes; a failure is logged, never thrown. Writes that could
  // not be flushed are named in that error with their byte count.
  ~robust_disk_session_t();
  robust_disk_session_t(const robust_disk_session_t&) = delete;
  robust_disk_session_t& operator=(const robust_disk_session_t&) = delete;

  const nfc_disk_geometry_t& get_geometry() const;
  void write(std::uint64_t offset, const void* data, std::uint64_t size);
  void read(std::uint64_t offset, void* buffer, std::uint64_t size);
  void cached_write(std::uint64_t offset, const void* data, std::uint64_t size);
  void cached_read(std::uint64_t offset, void* buffer, std::uint64_t size);
  void flush();
  // Replaces the session; the cache keeps what it holds.
  void reconnect();

  // Bytes the cache holds that have not reached the disk.
  std::uint64_t held_bytes() const;

 private:
  void run(const std::function<void()>& operation, const std::function<std::string()>& reportLine);
  void run_data(const std::function<void()>& operation, const char* reportFormat, std::uint64_t offset,
                std::uint64_t size);
  std::string report_line(const char* format, std::uint64_t offset, std::uint64_t size) const;

  std::shared_ptr<stgconn::stg_reconnector_t> m_reconnector;
  std::string m_localPath;
  bool m_readOnly;
  std::shared_ptr<nfc_diskrw_session_t> m_session;
  std::shared_ptr<cache::nfc_caching_diskrw_t> m_cache;
};

}  // namespace nfc::disk
