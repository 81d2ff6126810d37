// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fs/file_streams.h"

namespace nfc::disk {
class robust_disk_session_t;
}

namespace fslib::nfcfs {

// Reads one sector-aligned run: (offset, buffer, size).
using sector_read_t = std::function<void(std::uint64_t, void*, std::uint64_t)>;

// The one sector a partial read went through, kept so that the next request
// starting inside it (sequential reads that end mid-sector) reads it no more.
struct sector_buffer_t {
  std::vector<char> bytes;
  // Where `bytes` came from; none while they are not a whole sector read.
  std::optional<std::uint64_t> offset;
};

// Fills `buffer` with the disk bytes [start, end) through reads that start
// and end on sector boundaries: a partial first or last sector goes through
// `sector` (not read again when it holds that sector already), the aligned
// middle straight into `buffer` in one read.
void read_sector_aligned(std::uint64_t start, std::uint64_t end, std::uint64_t sectorSize, void* buffer,
                         sector_buffer_t& sector, const sector_read_t& read);

// A virtual disk on a datastore read from start to end through a robust
// disk session, at any position and length. One thread at a time.
class nfcfs_disk_rstream_t : public file_rstream_t {
 public:
  // Opens the disk the "nfc://" path names, read-only.
  explicit nfcfs_disk_rstream_t(const std::string& nfcPath);
  ~nfcfs_disk_rstream_t() override;

  // The datastore path of the disk, not the "nfc://" path.
  std::string GetPath() const override { return m_descriptorPath; }
  std::uint64_t GetSize() override;
  std::uint64_t SeekTo(std::uint64_t offset) override;
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  void Close() override;

 private:
  nfc::disk::robust_disk_session_t& Session() const;

  std::string m_nfcPath;
  std::string m_descriptorPath;
  std::uint64_t m_position = 0;
  std::shared_ptr<nfc::disk::robust_disk_session_t> m_session;
  sector_buffer_t m_sector;
};

}  // namespace fslib::nfcfs
