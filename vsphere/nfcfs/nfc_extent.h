// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/backup_media.h"
#include "io/file/file_io_dev.h"
#include "vsphere/nfc/nfc_path.h"

namespace nfc::disk {
class robust_disk_session_t;
}
namespace nfc::stgconn {
class stg_reconnector_t;
}

namespace fslib::nfcfs::bmedia::extent {

// Extents open at random only when their size is whole units of this.
inline constexpr std::uint64_t kNfcExtentUnit = 1024;

// The descriptor beside an extent: its name up to the last "." (the whole
// name without one) followed by "_tmpd.vmdk", in the extent's folder.
std::string descriptor_path_of(const std::string& extentPath);

class nfc_extent_operations_t : public backup_media_t::extent_operations_t {
 public:
  file_wstream_ptr_t CreateExtent(const std::string& path, std::uint64_t size) override;
  std::uint64_t GetExtentSize(const std::string& path) override;
  // Empty when the extent is missing, of another size or not whole units.
  io::file::file_io_dev_ptr_t OpenExtent(std::uint64_t size, const std::string& path) override;
  io::file::file_io_dev_ptr_t OpenExtent4Read(const std::string& path) override;
  // Always throws.
  void ResizeExtent(const std::string& path, std::uint64_t newSize) override;
};

// An extent file read and written at random through a flat descriptor
// stored beside it and opened as a disk; the descriptor is blanked and
// deleted when the device goes. Extents never grow. One thread at a time.
class nfc_extent_t : public io::file::file_io_dev_t {
 public:
  nfc_extent_t(const std::string& nfcPath, std::uint64_t size, bool readOnly);
  ~nfc_extent_t() override;

  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  // Never beyond the size; unknown origins are refused.
  std::uint64_t Seek(std::int64_t distance, std::int32_t method) override;
  void Flush() override;
  std::uint64_t GetSize() override { return m_size; }
  // Always throws.
  void ChkCanGrow(std::uint64_t newSize) override;

 private:
  void RemoveDescriptor();
  std::string DisplayName() const;

  nfc::nfc_path_spec_t m_extent;
  nfc::nfc_path_spec_t m_descriptor;
  std::uint64_t m_size;
  std::uint64_t m_position = 0;
  std::shared_ptr<nfc::stgconn::stg_reconnector_t> m_reconnector;
  std::shared_ptr<nfc::disk::robust_disk_session_t> m_session;
  bool m_readOnly;
};

}  // namespace fslib::nfcfs::bmedia::extent
