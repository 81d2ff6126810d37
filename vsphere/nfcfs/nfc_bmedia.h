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

namespace fslib::nfcfs {

// A backup storage on a datastore is one monolithic sparse disk image of this
// size; sector 0 holds the header (the declared storage size, u64
// little-endian, then zeroes) and storage byte x lies at disk offset 512 + x.
inline constexpr std::uint64_t kNfcStorageDiskSize = 2199021158400;
inline constexpr std::uint64_t kNfcStorageGrainSectors = 1024;
inline constexpr std::uint64_t kNfcStorageHeaderSize = 512;

// The largest declared size the session's disk holds: its size less the header.
std::uint64_t storage_size_limit(const nfc::disk::robust_disk_session_t& session);

// Throws the limit text unless the session's disk holds `newSize` storage bytes.
void check_storage_limit(const nfc::disk::robust_disk_session_t& session, std::uint64_t newSize);

// Checks that the disk holds `newSize` storage bytes and writes the header
// with that size straight to the disk.
void check_storage_size(nfc::disk::robust_disk_session_t& session, std::uint64_t newSize);

namespace bmedia {

// The backup media of "nfc://" paths: storages as sparse disks, extents as
// plain files reached through a temporary flat descriptor.
class nfc_bmedia_t : public backup_media_t {
 public:
  std::shared_ptr<extent_operations_t> GetExtentOperations() override;
  std::shared_ptr<stg_operations_t> GetStgOperations() override;
};

namespace stg {

class nfc_bmedia_stg_operations_t : public backup_media_t::stg_operations_t {
 public:
  // Opens the storage, or creates it with `size` when missing.
  io::file::file_io_dev_ptr_t OpenStg(std::uint64_t size, const std::string& path) override;
  // "NFC backup storage does not exist." when missing.
  io::file::file_io_dev_ptr_t OpenStg4Read(const std::string& path) override;
};

// A backup storage read and written through a robust disk session (data
// through its cache, the header straight to the disk). One thread at a time.
class nfc_bmedia_stg_t : public io::file::file_io_dev_t {
 public:
  // Opens an existing storage.
  nfc_bmedia_stg_t(const std::string& nfcPath, bool readOnly);
  // Takes a session already open on the storage file.
  nfc_bmedia_stg_t(const nfc::nfc_path_spec_t& spec, std::shared_ptr<nfc::disk::robust_disk_session_t> session,
                   bool readOnly);
  // Flushes, writes a grown size to the header and closes the session; a
  // failure is logged.
  ~nfc_bmedia_stg_t() override;

  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  // Writes past the declared size grow it up to the disk's limit; the header
  // follows at the next Flush (or release), once the data lie on the disk.
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  // Never beyond the declared size; unknown origins are refused.
  std::uint64_t Seek(std::int64_t distance, std::int32_t method) override;
  // Data first, then the header with the size they reach.
  void Flush() override;
  std::uint64_t GetSize() override { return m_size; }
  // Always throws: the storage grows by writing.
  void ChkCanGrow(std::uint64_t newSize) override;

 private:
  void LoadHeader();
  std::string NfcPath() const;
  std::string DisplayName() const;

  bool m_readOnly;
  nfc::nfc_path_spec_t m_spec;
  std::uint64_t m_size = 0;
  // The size the header on the disk declares: never more than was flushed.
  std::uint64_t m_headerSize = 0;
  std::uint64_t m_position = 0;
  std::shared_ptr<nfc::disk::robust_disk_session_t> m_session;
};

bool nfc_storage_exists(const nfc::nfc_path_spec_t& spec);
// Stores an empty sparse image at the path and writes the header; the
// session is open on it for writing.
std::shared_ptr<nfc::disk::robust_disk_session_t> create_nfc_storage(const nfc::nfc_path_spec_t& spec,
                                                                     std::uint64_t initialSize);
io::file::file_io_dev_ptr_t open_or_create_nfc_storage(const std::string& nfcPath, std::uint64_t initialSize);

}  // namespace stg
}  // namespace bmedia
}  // namespace fslib::nfcfs
