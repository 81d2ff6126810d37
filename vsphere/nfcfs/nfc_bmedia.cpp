// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfcfs/nfc_bmedia.h"

#include <algorithm>
#include <array>
#include <exception>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/le_coding.h"
#include "io/disk/hosted_sparse.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "vsphere/nfc/disk/nfc_disk_geometry.h"
#include "vsphere/nfc/disk/robust_disk_session.h"
#include "vsphere/nfc/stgconn/nfc_cash.h"
#include "vsphere/nfc/stgconn/stg_reconnector.h"
#include "vsphere/nfcfs/nfc_extent.h"
#include "vsphere/nfcfs/nfcfs_datastore.h"
#include "vsphere/nfcfs/nfcfs_file_streams.h"
#include "vsphere/vim/datastore.h"

namespace fslib::nfcfs {
namespace {

// Keeps a backup storage inside a sparse disk image on a datastore and presents it as a file
// device with a position. Opening finds or creates the image, starts a robust session on it and
// loads the declared size from the header sector; reads and writes then go through the session's
// cache, shifted past that sector. Writes may grow the size in memory, and Flush brings the header
// up to date after the data. The gap between m_size and m_headerSize tells Flush and the
// destructor that a header write is pending.
const char* YesNo(bool value) { return value ? "true" : "false"; }

std::string DisplayNameOf(const nfc::stgconn::stg_reference_t& reference) {
  return nfc::nfc_cash_t::instance().get_display_name(reference);
}

}  // namespace

// A disk smaller than the header gives 0 instead of a wrapped, huge unsigned value. For a disk of
// 2199021158400 bytes the limit is 2199021158400 - 512 = 2199021157888.
std::uint64_t storage_size_limit(const nfc::disk::robust_disk_session_t& session) {
  const std::uint64_t diskSize = session.get_geometry().disk_size();
  return diskSize < kNfcStorageHeaderSize ? 0 : diskSize - kNfcStorageHeaderSize;
}

// A size equal to the limit is accepted; the last storage byte then lies in the last byte of the
// disk.
void check_storage_limit(const nfc::disk::robust_disk_session_t& session, std::uint64_t newSize) {
  if (storage_size_limit(session) < newSize) {
    throw exc::runtime_exc_t("New storage size exceeds physical storage limit. Requested storage size: [%1].",
                             util::to_str(newSize));
  }
}

void check_storage_size(nfc::disk::robust_disk_session_t& session, std::uint64_t newSize) {
  // Checked before anything is written, so a refused size leaves the old header in place.
  check_storage_limit(session, newSize);
  // The zero fill matters: LoadHeader rejects a header with a nonzero byte after the first eight.
  std::array<std::uint8_t, kNfcStorageHeaderSize> header{};
  util::store_le(header.data(), newSize);
  // This write does not go through the cache, so a caller that declares newly written data must
  // flush that data first, as nfc_bmedia_stg_t::Flush does.
  session.write(0, header.data(), header.size());
}

namespace bmedia {

std::shared_ptr<backup_media_t::extent_operations_t> nfc_bmedia_t::GetExtentOperations() {
  return std::make_shared<extent::nfc_extent_operations_t>();
}

std::shared_ptr<backup_media_t::stg_operations_t> nfc_bmedia_t::GetStgOperations() {
  return std::make_shared<stg::nfc_bmedia_stg_operations_t>();
}

namespace stg {

io::file::file_io_dev_ptr_t nfc_bmedia_stg_operations_t::OpenStg(std::uint64_t size, const std::string& path) {
  return open_or_create_nfc_storage(path, size);
}

io::file::file_io_dev_ptr_t nfc_bmedia_stg_operations_t::OpenStg4Read(const std::string& path) {
  return std::make_shared<nfc_bmedia_stg_t>(path, true);
}

// A failed lookup is thrown and not returned as false. Otherwise open_or_create_nfc_storage would
// take an unreachable datastore for a missing storage and go on to create one.
bool nfc_storage_exists(const nfc::nfc_path_spec_t& spec) {
  logging::trace_t scope(logging::channels::fs(), "Checking whether backup storage exists.");
  try {
    const bool exists = open_datastore(spec.get_reference())->IsFileExist(spec.get_path());
    scope.finish_with_message(exists ? "Backup storage found." : "Backup storage not found.");
    return exists;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to check whether backup storage exists.", e);
  }
}

std::shared_ptr<nfc::disk::robust_disk_session_t> create_nfc_storage(const nfc::nfc_path_spec_t& spec,
                                                                     std::uint64_t initialSize) {
  logging::trace_t scope(logging::channels::fs(), "Creating NFC backup storage.");
  try {
    const auto [folder, name] = nfc::split_file_path(spec.get_path());
    // The image is given the bare file name; the folder matters only for where the file is stored.
    const auto image =
        io::disk::hosted_sparse_image_t(name, kNfcStorageDiskSize, kNfcStorageGrainSectors, true).Serialize();
    auto reconnector = std::make_shared<nfc::stgconn::stg_reconnector_t>(spec.get_reference());
    // The image has to be on the datastore before the session below can open it as a disk. Upload
    // and session share one reconnector, and with it the current connection.
    store_buffer_as_nfc_file(image, reconnector, spec.get_path());
    auto session = std::make_shared<nfc::disk::robust_disk_session_t>(reconnector, spec.get_path(), false);
    // Writes the first header, so that LoadHeader finds a valid declared size when the device is
    // built on this session.
    check_storage_size(*session, initialSize);
    scope.finish_with_message("NFC backup storage created.");
    return session;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to create NFC backup storage.", e);
  }
}

io::file::file_io_dev_ptr_t open_or_create_nfc_storage(const std::string& nfcPath, std::uint64_t initialSize) {
  logging::trace_t scope(logging::channels::fs(),
                         util::str_format("Opening/creating NFC backup storage. Storage path: [%1]. Initial database "
                                          "size: [%2].",
                                          nfcPath, initialSize));
  // Declared outside the try block because the catch block needs its reference for the storage's
  // display name, even when parsing the path is what failed.
  nfc::nfc_path_spec_t spec;
  try {
    spec = nfc::nfc_path_spec_t(nfcPath);
    std::shared_ptr<nfc::disk::robust_disk_session_t> session;
    // For an existing storage the initial size is not applied: the size comes from the header on
    // the disk. It is used only when a new storage is created.
    if (nfc_storage_exists(spec)) {
      auto reconnector = std::make_shared<nfc::stgconn::stg_reconnector_t>(spec.get_reference());
      session = std::make_shared<nfc::disk::robust_disk_session_t>(reconnector, spec.get_path(), false);
    } else {
      session = create_nfc_storage(spec, initialSize);
    }
    // The device's constructor loads the header in both cases, so a storage just created is
    // checked by the same rules as an old one.
    auto device = std::make_shared<nfc_bmedia_stg_t>(spec, std::move(session), false);
    scope.finish_with_message("NFC backup storage initialized.");
    return device;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(
        "Failed to open/create NFC backup storage. Storage path: [%1]. Initial database size: [%2]. ESX storage "
        "name: [%3].",
        nfcPath, initialSize, DisplayNameOf(spec.get_reference()), e);
  }
}

// Opens a storage that must already exist. LoadHeader comes last because it reads through the
// session and its error texts use the parsed path.
nfc_bmedia_stg_t::nfc_bmedia_stg_t(const std::string& nfcPath, bool readOnly) : m_readOnly(readOnly) {
  logging::trace_t scope(logging::channels::fs(),
                         util::str_format("Opening NFC backup storage. Storage path: [%1]. Is read-only: [%2].",
                                          nfcPath, YesNo(readOnly)));
  try {
    m_spec = nfc::nfc_path_spec_t(nfcPath);
    // Tested before the session is opened, so that a missing file is reported as such and not as a
    // failure to open a disk.
    if (!nfc_storage_exists(m_spec)) throw exc::runtime_exc_t("NFC backup storage does not exist.");
    auto reconnector = std::make_shared<nfc::stgconn::stg_reconnector_t>(m_spec.get_reference());
    m_session = std::make_shared<nfc::disk::robust_disk_session_t>(reconnector, m_spec.get_path(), readOnly);
    LoadHeader();
    scope.finish_with_message("NFC backup storage opened.");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(
        "Failed to open NFC backup storage. Backup path: [%1]. ESX storage: [%2]. Is read-only mode: [%3].", nfcPath,
        DisplayNameOf(m_spec.get_reference()), YesNo(readOnly), e);
  }
}

nfc_bmedia_stg_t::nfc_bmedia_stg_t(const nfc::nfc_path_spec_t& spec,
                                   std::shared_ptr<nfc::disk::robust_disk_session_t> session, bool readOnly)
    : m_readOnly(readOnly), m_spec(spec), m_session(std::move(session)) {
  LoadHeader();
}

// The session's own destructor flushes and logs what fails; a grown size
// reaches the header only after the data did.
nfc_bmedia_stg_t::~nfc_bmedia_stg_t() {
  // Equal sizes mean that the header already declares the right size, so no header write is due. A
  // read-only device leaves here too, since Write refuses to grow it.
  if (m_size == m_headerSize) return;
  try {
    Flush();
  } catch (const std::exception& e) {
    logging::channels::fs().error_exc(e);
  }
}

// Both sizes are set only after the checks have passed, and to the same value, which marks the
// header as up to date.
void nfc_bmedia_stg_t::LoadHeader() {
  std::array<std::uint8_t, kNfcStorageHeaderSize> header{};
  m_session->read(0, header.data(), header.size());
  // The first eight bytes hold the size with the lowest byte first: 00 02 followed by six zero
  // bytes is 512.
  const auto size = util::load_le<std::uint64_t>(header.data());
  // Only zeroes are ever written after the size: anything else there means
  // the sector is not this storage's header.
  const auto reserved = std::find_if(header.begin() + 8, header.end(), [](std::uint8_t b) { return b != 0; });
  if (reserved != header.end()) {
    throw exc::runtime_exc_t(
        "NFC backup storage corrupted: header byte %1 is %2, where only zeroes may follow the declared size. Backup "
        "storage: [%3].",
        reserved - header.begin(), static_cast<unsigned>(*reserved), NfcPath());
  }
  // Keeps a declared size from reaching past the disk. Read relies on this, because it clamps to
  // m_size and does not ask the disk again.
  const std::uint64_t limit = storage_size_limit(*m_session);
  if (limit < size) {
    throw exc::runtime_exc_t(
        "NFC backup storage corrupted: Declared storage size (%1) exceed physical storage size (%2).", size, limit);
  }
  m_size = size;
  m_headerSize = size;
}

std::string nfc_bmedia_stg_t::NfcPath() const { return nfc::make_nfc_path(m_spec); }

std::string nfc_bmedia_stg_t::DisplayName() const { return DisplayNameOf(m_spec.get_reference()); }

std::uint64_t nfc_bmedia_stg_t::Read(void* buffer, std::uint64_t size) {
  try {
    // Shortens a read at the declared end: with size 1000 and position 900, a request for 200
    // bytes gives 100. At the end the count is 0, which tells the caller that no data is left and
    // is not an error.
    const std::uint64_t count = m_position >= m_size ? 0 : std::min(size, m_size - m_position);
    // Storage position 0 is disk offset 512, just past the header.
    if (count != 0) m_session->cached_read(kNfcStorageHeaderSize + m_position, buffer, count);
    // Moved only after the read succeeded, so a failed read can be repeated from the same position
    // and the error text shows where it began.
    m_position += count;
    return count;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to retrieve data from NFC backup storage. Data offset: [%1]. Data size: [%2]. Storage size: [%3]. "
        "Backup storage path: [%4]. NFC storage: [%5].",
        m_position, size, m_size, NfcPath(), DisplayName(), e);
  }
}

std::uint64_t nfc_bmedia_stg_t::Write(const void* buffer, std::uint64_t size) {
  try {
    if (m_readOnly) throw exc::runtime_exc_t("NFC backup storage opened in read-only mode.");
    std::uint64_t end = 0;
    // Without this test a sum past 64 bits would wrap to a small end, skip the growth check below
    // and let the write through.
    if (__builtin_add_overflow(m_position, size, &end)) {
      throw exc::runtime_exc_t("New storage size exceeds physical storage limit. Requested storage size: [%1].",
                               util::to_str(size));
    }
    // An overwrite inside the declared size needs no limit check, because m_size was held to the
    // limit when it was loaded or grown. Appending 200 bytes to a storage of 1000 gives end 1200,
    // which is checked.
    if (end > m_size) {
      try {
        // The header is written at Flush, after the data: declaring bytes
        // before they lie on the disk would leave zeroes as storage data
        // after a crash, and one round trip per appending write.
        check_storage_limit(*m_session, end);
      } catch (const std::exception& e) {
        exc::rethrow_with_trace("Failed to grow NFC backup storage size. Requested size: [%1]. Current size: [%2].",
                                end, m_size, e);
      }
    }
    // The data may still be in the cache when Write returns; a failure to write it out can
    // therefore surface later, at Flush.
    if (size != 0) m_session->cached_write(kNfcStorageHeaderSize + m_position, buffer, size);
    // Grown only once the write is taken, so a later header never declares bytes that failed.
    m_size = std::max(m_size, end);
    // Changed last, so a write that throws leaves both the position and the size as they were.
    m_position = end;
    return size;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to write data to the NFC backup storage. Data offset: [%1]. Data size: [%2]. Storage size: [%3]. "
        "Backup storage path: [%4]. NFC storage: [%5].",
        m_position, size, m_size, NfcPath(), DisplayName(), e);
  }
}

// Works out the target first and commits it only after both checks, so a refused seek leaves the
// position alone.
std::uint64_t nfc_bmedia_stg_t::Seek(std::int64_t distance, std::int32_t method) {
  seek_target_t target;
  if (!seek_target(m_position, m_size, distance, method, target)) {
    throw exc::runtime_exc_t("NFC backup storage: Invalid move method: [%1]. Backup storage: [%2].",
                             util::to_str(method), NfcPath());
  }
  // A target equal to the size is allowed, as that is where appending starts. Refusing anything
  // beyond it means a growing write begins at or before the declared end and leaves no gap of
  // unwritten bytes.
  if (target.beforeStart || target.position > m_size) {
    throw exc::runtime_exc_t(
        "Seek operation failed: out of the NFC backup storage boundary. Requested offset: [%1]. Storage size: [%2]. "
        "Backup storage: [%3].",
        target.text(), m_size, NfcPath());
  }
  m_position = target.position;
  return m_position;
}

void nfc_bmedia_stg_t::Flush() {
  try {
    // If this throws, the header is not touched and keeps declaring the older size, whose data was
    // flushed before.
    m_session->flush();
    if (m_size != m_headerSize) {
      check_storage_size(*m_session, m_size);
      // Updated only after the header write succeeded. If that write fails, the sizes still differ
      // and the next Flush, or the destructor, tries again.
      m_headerSize = m_size;
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to flush data on to NFC backup storage. Backup storage path: [%1]. NFC storage: [%2].", NfcPath(),
        DisplayName(), e);
  }
}

void nfc_bmedia_stg_t::ChkCanGrow(std::uint64_t newSize) {
  throw exc::runtime_exc_t("nfc_bmedia_stg_t::ChkCanGrow(%1)", util::to_str(newSize));
}

}  // namespace stg
}  // namespace bmedia
}  // namespace fslib::nfcfs
