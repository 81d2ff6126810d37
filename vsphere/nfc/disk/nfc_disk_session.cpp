// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/disk/nfc_disk_session.h"

#include <cstring>
#include <limits>

#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/io/mem_stream.h"
#include "core/util/zlib_util.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "vsphere/nfc/nfc_channel.h"
#include "vsphere/nfc/nfc_error_reply.h"
#include "vsphere/nfc/nfc_exceptions.h"
#include "vsphere/nfc/nfc_message.h"

namespace nfc::disk {
namespace {

// Speaks the NFC disk protocol over one channel: open, read, write, multiwrite and close each send
// a request and wait for a reply through expect_reply. Replies are matched by type alone, so the
// next request may go out only after the last reply and its data have been read. The constructor
// opens the disk and fills m_geometry. A set m_channel marks the session as open; a successful
// close or a failed open clears it.
constexpr std::uint32_t disk_io_read = 0;
constexpr std::uint32_t disk_io_write = 1;
// Eight bytes of disk offset plus two 4-byte lengths, written ahead of each region's bytes.
constexpr std::uint64_t multiwrite_entry_header = 16;
// Writes up to the largest one the disk cache sends go out with their request.
constexpr std::uint64_t coalesced_write_limit = 131072;

// Guards the narrowing to u32: 4,294,967,295 passes, while 4,294,967,296 would become 0 in the
// request and therefore throws.
std::uint32_t checked_count(std::uint64_t count, const char* what) {
  if (count > std::numeric_limits<std::uint32_t>::max()) {
    throw ::exc::runtime_exc_t("%1 does not fit an NFC disk request: [%2] bytes.", what, count);
  }
  return static_cast<std::uint32_t>(count);
}

}  // namespace

std::vector<char> build_multiwrite_payload(bool compress, const std::vector<multiwrite_region_t>& regions) {
  // One byte for the flag; two uncompressed regions of 65,536 bytes then reserve 1 + 2 * (16 +
  // 65,536) = 131,105 bytes. With compression the sum is an upper bound.
  std::uint64_t reserve = 1;
  for (const auto& region : regions) {
    checked_count(region.length, "A multiwrite region");
    reserve += multiwrite_entry_header + (compress ? CZlibUtil::GetMaxCompressedSize(region.length) : region.length);
  }
  auto bytes = std::make_shared<cnt::array_t<char>>();
  bytes->reserve(reserve);
  io::mem_stream_tt<> stream(bytes);
  stream.WriteValue<std::uint8_t>(compress ? 1 : 0);
  auto packed = std::make_shared<CZlibUtil::bytes_t>();
  for (const auto& region : regions) {
    const void* stored = region.data;
    std::uint64_t storedLength = region.length;
    // One packed buffer serves the regions in turn, so its bytes must reach the stream before the
    // next pass; storedLength, not the buffer's size, says how many of them count.
    if (compress) {
      CZlibUtil::CompressToVector(region.data, region.length, packed, storedLength);
      stored = packed->data();
    }
    stream.WriteValue<std::uint64_t>(region.offset);
    // The first loop has already checked this length, so the cast loses nothing.
    stream.WriteValue<std::uint32_t>(static_cast<std::uint32_t>(region.length));
    stream.WriteValue<std::uint32_t>(checked_count(storedLength, "A compressed multiwrite region"));
    if (storedLength > 0) stream.WriteExact(stored, storedLength);
  }
  return std::vector<char>(bytes->begin(), bytes->end());
}

nfc_diskrw_session_t::nfc_diskrw_session_t(const std::string& path,
                                           const std::shared_ptr<net::network_connection_t>& connection, bool readOnly)
    : m_path(path), m_channel(std::make_shared<nfc_channel_rw_t>(connection)), m_readOnly(readOnly) {
  open();
}

// A destructor must not throw, so a failed close is only logged. If an earlier close failed, the
// channel is still set and this tries once more.
nfc_diskrw_session_t::~nfc_diskrw_session_t() {
  if (!m_channel) return;
  try {
    close();
  } catch (const std::exception& e) {
    logging::channels::nfc().error_exc(e);
  }
}

void nfc_diskrw_session_t::check_channel() const {
  if (!m_channel) {
    throw ::exc::runtime_exc_t(
        "NFC connection is closed. This can happen either because of uninitialized NFC connection or disk "
        "operations were completed.");
  }
}

// Takes one fixed-size message off the channel. The error type is tested first, so that the
// server's own failure is raised rather than reported as an unexpected message.
nfc_msg_t nfc_diskrw_session_t::expect_reply(std::uint32_t type) {
  nfc_msg_t reply;
  m_channel->read(reply.data(), reply.size());
  if (reply.type() == NFC_ERROR) exc::raise_error_reply(m_path, reply, m_channel);
  if (reply.type() != type) {
    throw exc::nfc_exc_t("Received unexpected message [%1] from server.", std::to_string(reply.type()));
  }
  return reply;
}

nfc_msg_t nfc_diskrw_session_t::io_request(std::uint32_t direction, std::uint64_t offset, std::uint64_t size,
                                           const char* what) const {
  nfc_msg_t request(NFC_DISK_IO);
  request.set_u32(4, direction);
  request.set_u64(8, offset);
  request.set_u32(16, checked_count(size, what));
  return request;
}

// Sends the request alone. For a read the caller then takes the reply and the data; for a large
// write it sends the data next, before waiting for the reply.
void nfc_diskrw_session_t::send_io(std::uint32_t direction, std::uint64_t offset, std::uint64_t size,
                                   const char* what) {
  check_channel();
  const nfc_msg_t request = io_request(direction, offset, size, what);
  m_channel->write(request.data(), request.size());
}

void nfc_diskrw_session_t::open() {
  try {
    logging::trace_t scope(logging::channels::nfc(), util::str_format("Opening NFC disk. Disk path: [%1].", m_path));
    check_channel();
    // The terminating zero is sent and counted: a path of 20 characters gives a length of 21.
    const std::string name = m_path + std::string(1, '\0');
    nfc_msg_t request(NFC_DISK_OPEN);
    request.set_u32(4, checked_count(name.size(), "The disk path"));
    request.set_u32(8, m_readOnly ? nfc_disk_open_read_only : nfc_disk_open_writable);
    m_channel->write(request.data(), request.size());
    m_channel->write(name.data(), name.size());

    // Filled apart from m_geometry, which therefore stays all zero when the reply is refused.
    nfc_disk_geometry_t geometry;
    geometry.load_from_reply(expect_reply(NFC_DISK_OPEN_REPLY));
    // Everything above this session addresses the disk in 512-byte sectors;
    // another sector size, or a size that is no whole number of them, would
    // make it read and write the wrong bytes.
    if (geometry.bytes_per_sector() != nfc_disk_sector_size || geometry.disk_size() % nfc_disk_sector_size != 0) {
      throw exc::nfc_exc_t(util::str_format(
          "The NFC server reported a disk geometry that cannot be used. Bytes per sector: [%1]. Disk size: [%2].",
          geometry.bytes_per_sector(), geometry.disk_size()));
    }
    m_geometry = geometry;
    log_geometry();
    scope.finish_with_message(util::str_format("NFC disk was successfully opened. Disk path: [%1].", m_path));
  } catch (const std::exception& e) {
    m_channel.reset();
    ::exc::rethrow_with_msg("Cannot open NFC disk. Disk path: [%1].", m_path, e);
  }
}

void nfc_diskrw_session_t::log_geometry() const {
  const auto& log = logging::channels::nfc();
  log.trace("NFC disk geometry");
  log.trace("{");
  {
    logging::trace_t indent(true, log, "");
    log.info(util::str_format("VMFS path:[%1].", m_path));
    log.info(util::str_format("Disk size:[%1].", m_geometry.disk_size()));
    log.info(util::str_format("Bytes per sector: [%1].", m_geometry.bytes_per_sector()));
    log.info(util::str_format("Cylinders number: [%1].", m_geometry.cylinders()));
    log.info(util::str_format("Heads number: [%1].", m_geometry.heads()));
    log.info(util::str_format("Sectors per track: [%1].", m_geometry.sectors_per_track()));
    indent.finish_quietly();
  }
  log.trace("}");
}

// Up to 131,072 bytes, two grains of 65,536, the data travels with its request; from 131,073 on it
// is passed to the channel straight from the caller's memory, without the copy. In both cases the
// call returns only after the server's reply.
void nfc_diskrw_session_t::write(std::uint64_t offset, const void* data, std::uint64_t size) {
  try {
    if (size <= coalesced_write_limit) {
      // Request and data in one piece: sent apart, the small data would
      // wait for the host's delayed acknowledgement of the request (some
      // 40 ms a write, as every header write of a growing storage showed).
      check_channel();
      const nfc_msg_t request = io_request(disk_io_write, offset, size, "The data to write");
      const auto whole = static_cast<std::size_t>(request.size() + size);
      // Grown only: a shrink and regrow would zero-fill what the copy overwrites.
      if (m_outgoing.size() < whole) m_outgoing.resize(whole);
      std::memcpy(m_outgoing.data(), request.data(), request.size());
      // memcpy must not be given a null pointer even for zero bytes, and an empty write may come
      // with one.
      if (size > 0) std::memcpy(m_outgoing.data() + request.size(), data, static_cast<std::size_t>(size));
      // The length is whole, not the buffer's size: after a larger write the buffer still has old
      // bytes behind this one.
      m_channel->write(m_outgoing.data(), whole);
    } else {
      send_io(disk_io_write, offset, size, "The data to write");
      m_channel->write(data, size);
    }
    expect_reply(NFC_DISK_IO);
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg(
        "Cannot write data to the NFC disk. Disk path: [%1]. Disk offset: [%2]. Size of data: [%3]. Disk size: "
        "[%4].",
        m_path, offset, size, m_geometry.disk_size(), e);
  }
}

void nfc_diskrw_session_t::read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  try {
    send_io(disk_io_read, offset, size, "The data to read");
    // The reply comes before the data, so an error reply is raised before the buffer is touched. A
    // zero-byte read still exchanges request and reply.
    expect_reply(NFC_DISK_IO);
    if (size > 0) m_channel->read(buffer, size);
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg(
        "Cannot retrieve data from the NFC disk. Disk path: [%1]. Disk offset: [%2]. Size of requested data: [%3]. "
        "Disk size: [%4].",
        m_path, offset, size, m_geometry.disk_size(), e);
  }
}

void nfc_diskrw_session_t::multiwrite(bool compress, const std::vector<multiwrite_region_t>& regions) {
  try {
    check_channel();
    // Built before anything is sent, because the request carries its size and because a region
    // that is too long must fail with the channel still in step.
    const std::vector<char> payload = build_multiwrite_payload(compress, regions);
    nfc_msg_t request(NFC_DISK_MULTIWRITE);
    request.set_u32(4, 1);
    request.set_u32(16, checked_count(payload.size(), "The multiwrite payload"));
    m_channel->write(request.data(), request.size());
    m_channel->write(payload.data(), payload.size());
    expect_reply(NFC_DISK_MULTIWRITE);
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg("NFC multiwrite operation has failed. Disk path: [%1]. Is compression enabled: [%2].",
                            m_path, compress ? "true" : "false", e);
  }
}

void nfc_diskrw_session_t::close() {
  if (!m_channel) return;
  try {
    logging::trace_t scope(logging::channels::nfc(), util::str_format("Closing NFC disk. Disk path: [%1].", m_path));
    const nfc_msg_t request(NFC_DISK_CLOSE);
    m_channel->write(request.data(), request.size());
    expect_reply(NFC_DISK_CLOSE);
    scope.finish_with_message(util::str_format("NFC disk was successfully closed. Disk path: [%1].", m_path));
    // Cleared only after the reply, so an exception above leaves the channel in place.
    m_channel.reset();
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg("Cannot close NFC disk. Disk path: [%1].", m_path, e);
  }
}

}  // namespace nfc::disk
