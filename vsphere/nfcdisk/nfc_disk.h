// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "io/disk/disk.h"
#include "vsphere/nfc/nfc_path.h"

namespace nfc::disk {
class robust_disk_session_t;
}

namespace disklib::nfc {

// A disk file on a vSphere datastore, read and written over NFC through a
// robust disk session with its cache. Writes the cache holds reach the
// datastore at Flush (or, logged only, at the release): a writer that must
// know they arrived flushes. The disk's lock serialises the session, which
// is for one thread at a time.
class nfc_disk_t : public io::disk::flushable_disk_t {
 public:
  nfc_disk_t(const ::nfc::nfc_path_spec_t& path, bool readOnly);
  ~nfc_disk_t() override;

  // Both refuse a range past the disk size before the session sees it.
  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  std::uint64_t GetDiskSize() override;
  // "NFC_DISK://" + the datastore path.
  std::string GetPath4Log() override;
  std::uint64_t SafeGetDiskSize4Log() override;
  void Resize(std::uint64_t newSize) override;
  // Writes the cached writes out; their failure is this call's.
  void Flush() override;

 private:
  void CheckRange(std::uint64_t offset, std::uint64_t size, const char* refusal) const;

  std::shared_ptr<::nfc::disk::robust_disk_session_t> m_session;
  std::string m_name;
  std::string m_nfcPath;
  mutable std::mutex m_lock;
};

// Fills the dispatcher's "nfc://" row.
void InstallNfcDiskBackend();

}  // namespace disklib::nfc
