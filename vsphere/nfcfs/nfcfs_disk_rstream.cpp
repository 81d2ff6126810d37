// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfcfs/nfcfs_disk_rstream.h"

#include <algorithm>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "vsphere/nfc/disk/nfc_disk_geometry.h"
#include "vsphere/nfc/disk/robust_disk_session.h"
#include "vsphere/nfc/nfc_path.h"
#include "vsphere/nfc/stgconn/nfc_cash.h"
#include "vsphere/nfc/stgconn/stg_reconnector.h"

namespace fslib::nfcfs {
namespace {

// Reads the sector at `sectorStart` unless `sector` holds it, and copies its
// part inside [start, end).
void ReadPartialSector(std::uint64_t sectorStart, std::uint64_t start, std::uint64_t end, std::uint64_t sectorSize,
                       char* buffer, sector_buffer_t& sector, const sector_read_t& read) {
  if (sector.offset != sectorStart || sector.bytes.size() != sectorSize) {
    // A read that fails leaves no sector behind.
    sector.offset.reset();
    sector.bytes.resize(static_cast<std::size_t>(sectorSize));
    read(sectorStart, sector.bytes.data(), sectorSize);
    sector.offset = sectorStart;
  }
  const std::uint64_t from = std::max(start, sectorStart);
  const std::uint64_t to = std::min(end, sectorStart + sectorSize);
  std::memcpy(buffer + (from - start), sector.bytes.data() + (from - sectorStart), static_cast<std::size_t>(to - from));
}

}  // namespace

void read_sector_aligned(std::uint64_t start, std::uint64_t end, std::uint64_t sectorSize, void* buffer,
                         sector_buffer_t& sector, const sector_read_t& read) {
  if (sectorSize == 0) throw exc::runtime_exc_t("Disk reports a sector size of 0 bytes.");
  if (start >= end) return;
  auto* out = static_cast<char*>(buffer);
  const std::uint64_t down = end / sectorSize * sectorSize;
  const std::uint64_t up = start % sectorSize == 0 ? start : (start / sectorSize + 1) * sectorSize;
  if (up > down) {
    ReadPartialSector(down, start, end, sectorSize, out, sector, read);
    return;
  }
  if (start < up) ReadPartialSector(up - sectorSize, start, end, sectorSize, out, sector, read);
  if (end > down) ReadPartialSector(down, start, end, sectorSize, out, sector, read);
  if (up < down) read(up, out + (up - start), down - up);
}

nfcfs_disk_rstream_t::nfcfs_disk_rstream_t(const std::string& nfcPath) : m_nfcPath(nfcPath) {
  try {
    const nfc::nfc_path_spec_t spec(nfcPath);
    m_descriptorPath = nfc::make_vmfs_path(spec);
    auto reconnector = std::make_shared<nfc::stgconn::stg_reconnector_t>(spec.get_reference());
    m_session = std::make_shared<nfc::disk::robust_disk_session_t>(reconnector, spec.get_path(), true);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open NFC disk stream. Descriptor path: [%1]. NFC path: [%2].", m_descriptorPath,
                            m_nfcPath, e);
  }
}

nfcfs_disk_rstream_t::~nfcfs_disk_rstream_t() = default;

nfc::disk::robust_disk_session_t& nfcfs_disk_rstream_t::Session() const {
  if (!m_session) {
    throw exc::runtime_exc_t("NFC disk session disconnected. NFC path: [%1]. Descriptor path: [%2].", m_nfcPath,
                             m_descriptorPath);
  }
  return *m_session;
}

std::uint64_t nfcfs_disk_rstream_t::GetSize() { return Session().get_geometry().disk_size(); }

std::uint64_t nfcfs_disk_rstream_t::SeekTo(std::uint64_t) {
  throw exc::runtime_exc_t("nfcfs_disk_rstream_t::SeekTo is not implemented.");
}

std::uint64_t nfcfs_disk_rstream_t::Read(void* buffer, std::uint64_t size) {
  std::uint64_t diskSize = 0;
  try {
    auto& session = Session();
    diskSize = session.get_geometry().disk_size();
    if (m_position >= diskSize) return 0;
    const std::uint64_t count = std::min(size, diskSize - m_position);
    read_sector_aligned(
        m_position, m_position + count, session.get_geometry().bytes_per_sector(), buffer, m_sector,
        [&session](std::uint64_t offset, void* data, std::uint64_t length) { session.read(offset, data, length); });
    m_position += count;
    return count;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Unable to read data from the NFC disk stream. NFC path: [%1]. Descriptor path: [%2]. Read position: [%3]. "
        "Disk size: [%4]. Chunk size: [%5].",
        m_nfcPath, m_descriptorPath, m_position, diskSize, size, e);
  }
}

void nfcfs_disk_rstream_t::Close() {
  m_session.reset();
  m_sector = {};
}

}  // namespace fslib::nfcfs
