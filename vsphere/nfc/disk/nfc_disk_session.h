// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vsphere/nfc/disk/nfc_disk_geometry.h"
#include "vsphere/nfc/nfc_message.h"

namespace net {
class network_connection_t;
}

namespace nfc {

class nfc_channel_rw_t;

namespace disk {

// The only sector size the disk cache and the disk streams work with; an
// open reply giving another one is refused.
constexpr std::uint32_t nfc_disk_sector_size = 512;
// DISK_OPEN flags.
constexpr std::uint32_t nfc_disk_open_writable = 8;
constexpr std::uint32_t nfc_disk_open_read_only = 12;

// One region of a multiwrite: `length` bytes at `data` go to disk offset `offset`.
struct multiwrite_region_t {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  const void* data = nullptr;
};

// The multiwrite payload: the compression flag byte, then per region its
// offset (u64), length (u32), stored length (u32) and stored bytes, each
// region zlib-compressed by itself when `compress` is set.
std::vector<char> build_multiwrite_payload(bool compress, const std::vector<multiwrite_region_t>& regions);

// A disk read and written by byte offset. One thread at a time.
class nfc_diskrw_session_base_t {
 public:
  virtual ~nfc_diskrw_session_base_t() = default;

  virtual const nfc_disk_geometry_t& get_geometry() const = 0;
  virtual void write(std::uint64_t offset, const void* data, std::uint64_t size) = 0;
  virtual void multiwrite(bool compress, const std::vector<multiwrite_region_t>& regions) = 0;
  virtual void read(std::uint64_t offset, void* buffer, std::uint64_t size) = 0;
  virtual void close() = 0;
};

// One disk of a datastore opened through the NFC service of a host, over a
// connection that has logged in already. No retry of its own: after a
// failure the channel may be out of step and the owner makes a new session.
class nfc_diskrw_session_t : public nfc_diskrw_session_base_t {
 public:
  // Opens the disk; a failed open throws and leaves nothing open.
  nfc_diskrw_session_t(const std::string& path, const std::shared_ptr<net::network_connection_t>& connection,
                       bool readOnly);
  ~nfc_diskrw_session_t() override;
  nfc_diskrw_session_t(const nfc_diskrw_session_t&) = delete;
  nfc_diskrw_session_t& operator=(const nfc_diskrw_session_t&) = delete;

  const nfc_disk_geometry_t& get_geometry() const override { return m_geometry; }
  // Counts must stay below 4 GiB: the request carries them as u32.
  void write(std::uint64_t offset, const void* data, std::uint64_t size) override;
  void multiwrite(bool compress, const std::vector<multiwrite_region_t>& regions) override;
  void read(std::uint64_t offset, void* buffer, std::uint64_t size) override;
  // A second close does nothing; a failed one keeps the channel for another try.
  void close() override;

  const std::string& get_path() const { return m_path; }
  bool is_read_only() const { return m_readOnly; }

 private:
  void open();
  void check_channel() const;
  // The reply of the expected type; an error reply or any other type throws.
  nfc_msg_t expect_reply(std::uint32_t type);
  void send_io(std::uint32_t direction, std::uint64_t offset, std::uint64_t size, const char* what);
  nfc_msg_t io_request(std::uint32_t direction, std::uint64_t offset, std::uint64_t size, const char* what) const;
  void log_geometry() const;

  std::string m_path;
  std::shared_ptr<nfc_channel_rw_t> m_channel;
  nfc_disk_geometry_t m_geometry;
  bool m_readOnly;
  // A write request and its data, sent as one piece.
  std::vector<char> m_outgoing;
};

}  // namespace disk
}  // namespace nfc
