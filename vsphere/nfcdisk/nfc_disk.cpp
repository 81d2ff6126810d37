// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfcdisk/nfc_disk.h"

#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "disks/disk_path_dispatcher.h"
#include "vsphere/nfc/disk/nfc_disk_geometry.h"
#include "vsphere/nfc/disk/robust_disk_session.h"
#include "vsphere/nfc/stgconn/nfc_cash.h"
#include "vsphere/nfc/stgconn/stg_reconnector.h"

namespace disklib::nfc {

// Serves a disk file on a datastore as a random-access disk. The constructor pairs a reconnector
// for the storage with a robust session on the file, and reads, writes, size queries and flushes
// go through that session under one lock. Read and Write check the range against the disk size
// first and then use the session's cache, so written data may wait there until Flush.
// InstallNfcDiskBackend registers the maker that builds such disks from path strings.
nfc_disk_t::nfc_disk_t(const ::nfc::nfc_path_spec_t& path, bool readOnly) : m_nfcPath(::nfc::make_nfc_path(path)) {
  try {
    m_name = ::nfc::make_vmfs_path(path);
    auto reconnector = std::make_shared<::nfc::stgconn::stg_reconnector_t>(path.get_reference());
    m_session = std::make_shared<::nfc::disk::robust_disk_session_t>(reconnector, path.get_path(), readOnly);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open NFC disk: [%1].", m_nfcPath, e);
  }
}

nfc_disk_t::~nfc_disk_t() = default;

// Reads the geometry from the session, so callers hold the lock; the text passed in tells a
// refused read from a refused write.
void nfc_disk_t::CheckRange(std::uint64_t offset, std::uint64_t size, const char* refusal) const {
  // The cache would answer zeros past the end and hold writes there.
  const std::uint64_t diskSize = m_session->get_geometry().disk_size();
  // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that could
  // overflow. On a 1000-byte disk, offset 900 with size 200 fails because 200 > 100, while offset
  // 1000 with size 0 passes.
  if (offset > diskSize || size > diskSize - offset) throw exc::runtime_exc_t(refusal);
}

void nfc_disk_t::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  const std::lock_guard guard(m_lock);
  CheckRange(offset, size, "Attempted to read beyond the disk boundary");
  // An empty request is still range-checked, so a bad offset throws even when no bytes are asked
  // for.
  if (size == 0) return;
  m_session->cached_read(offset, buffer, size);
}

void nfc_disk_t::Write(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  const std::lock_guard guard(m_lock);
  CheckRange(offset, size, "Attempted to write beyond the disk boundary");
  if (size == 0) return;
  m_session->cached_write(offset, buffer, size);
}

std::uint64_t nfc_disk_t::GetDiskSize() {
  const std::lock_guard guard(m_lock);
  return m_session->get_geometry().disk_size();
}

// Turns a failure into the all-ones value so that building a log line does not throw. It takes the
// lock through GetDiskSize, and std::mutex is not recursive, so it must not be called with the
// lock held.
std::uint64_t nfc_disk_t::SafeGetDiskSize4Log() {
  try {
    if (!m_session) return ~std::uint64_t{0};
    return GetDiskSize();
  } catch (const std::exception&) {
    return ~std::uint64_t{0};
  }
}

std::string nfc_disk_t::GetPath4Log() { return "NFC_DISK://" + m_name; }

void nfc_disk_t::Resize(std::uint64_t) { throw exc::runtime_exc_t("nfc_disk_t::Resize: Not supported"); }

void nfc_disk_t::Flush() {
  const std::lock_guard guard(m_lock);
  try {
    m_session->flush();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to flush NFC disk: [%1].", m_nfcPath, e);
  }
}

void InstallNfcDiskBackend() {
  SetDiskBackendMaker(disk_backend_t::nfc,
                      [](const std::string& path, bool readOnly,
                         const disk_open_context_t&) -> std::shared_ptr<io::disk::disk_t> {
                        return std::make_shared<nfc_disk_t>(::nfc::nfc_path_spec_t(path), readOnly);
                      });
}

}  // namespace disklib::nfc
