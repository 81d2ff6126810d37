// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfcfs/nfc_extent.h"

#include <algorithm>
#include <exception>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "vsphere/nfc/disk/flat_vmdk_descriptor.h"
#include "vsphere/nfc/disk/robust_disk_session.h"
#include "vsphere/nfc/stgconn/nfc_cash.h"
#include "vsphere/nfc/stgconn/stg_reconnector.h"
#include "vsphere/nfcfs/nfcfs_datastore.h"
#include "vsphere/nfcfs/nfcfs_file_streams.h"
#include "vsphere/vim/datastore.h"

namespace fslib::nfcfs::bmedia::extent {
namespace {

// Blanks written over a descriptor before it is deleted, so that a copy the
// deletion misses no longer opens the extent.
constexpr std::size_t kDescriptorBlankSize = 256;

// Gives random access to a plain extent file by storing a temporary flat disk descriptor next to
// it and opening a robust session on that descriptor. The operations class looks up the file's
// size first, since only sizes that are a multiple of kNfcExtentUnit can be opened this way; new
// extents are created as upload streams instead. An open extent has a fixed size: reads stop at
// its end and writes past it are refused. On release the session is closed first, and then the
// descriptor is blanked and deleted.
boost::shared_ptr<kolvavi::file_info_t> FileInfoOf(const nfc::nfc_path_spec_t& spec) {
  return open_datastore(spec.get_reference())->GetFileInfo(spec.get_path());
}

// Marked noreturn, so callers can use the file information right after the null check that leads
// here.
[[noreturn]] void ThrowMissing(const std::string& path) {
  throw exc::runtime_exc_t("NFC backup extent does not exist. Extent path: [%1].", path);
}

}  // namespace

// Puts the descriptor in the extent's own folder and replaces only the last extension: "data.bin"
// becomes "data_tmpd.vmdk", "a.b.bin" becomes "a.b_tmpd.vmdk", and a name without a dot just gets
// the suffix.
std::string descriptor_path_of(const std::string& extentPath) {
  const auto [folder, name] = nfc::split_file_path(extentPath);
  const auto dot = name.rfind('.');
  return nfc::join_file_path(folder, (dot == std::string::npos ? name : name.substr(0, dot)) + "_tmpd.vmdk");
}

file_wstream_ptr_t nfc_extent_operations_t::CreateExtent(const std::string& path, std::uint64_t size) {
  const auto& log = logging::channels::stg();
  logging::trace_t scope(log,
                         util::str_format("Creating NFC extent. Extent path: [%1]. Extent size: [%2].", path, size));
  try {
    if (size % kNfcExtentUnit == 0) log.info("File should be opened as disk.");
    log.info("File should be opened as stream.");
    // The size is handed over before any data is written, so the caller has to know the extent's
    // full length when creating it.
    auto stream = nfcfs_file_wstream_factory_t(path, size).CreateStream();
    scope.finish_with_message("NFC extent was successfully created ( upload stream).");
    return stream;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create NFC extent. Extent path: [%1]. Extent size: [%2].", path, size, e);
  }
}

// A missing file is an exception here, not a size of 0, so an empty extent and an absent one stay
// distinct.
std::uint64_t nfc_extent_operations_t::GetExtentSize(const std::string& path) {
  try {
    const auto info = FileInfoOf(nfc::nfc_path_spec_t(path));
    if (!info) ThrowMissing(path);
    return info->get_size();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to retrieve extent size. Extent path: [%1].", path, e);
  }
}

// Has two ways to fail. An extent that does not suit random access (wrong size unit, missing file,
// different length) gives an empty pointer, which the caller must test for; a failed lookup or a
// failed open is thrown.
io::file::file_io_dev_ptr_t nfc_extent_operations_t::OpenExtent(std::uint64_t size, const std::string& path) {
  const auto& log = logging::channels::stg();
  logging::trace_t scope(log, util::str_format("Opening NFC backup extent for random read/write access. NFC path: "
                                               "[%1]. Extent size: [%2]",
                                               path, size));
  try {
    // Tested before the datastore is asked, as the requested size alone already rules the extent
    // out.
    if (size % kNfcExtentUnit != 0) {
      log.info(
          util::str_format("The NFC backup extent cannot be accessed in random manner due to it's size: [%1].", size));
      scope.finish_failed();
      return {};
    }
    const nfc::nfc_path_spec_t spec(path);
    const auto info = FileInfoOf(spec);
    if (!info) {
      log.info(util::str_format("File [%1] is not exists.", spec.get_path()));
      scope.finish_failed();
      return {};
    }
    // The descriptor is composed from the requested size, so it must match the real file. A file
    // of 1 MiB opened as 2 MiB would get a descriptor that promises bytes the file does not have.
    if (info->get_size() != size) {
      log.info(util::str_format("Actual file size [%1] and specified one [%2] are different.", info->get_size(), size));
      scope.finish_failed();
      return {};
    }
    auto device = std::make_shared<nfc_extent_t>(path, size, false);
    scope.finish_with_message("NFC backup extent was opened.");
    return device;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Cannot open NFC backup extent. NFC path: [%1]. Extent size: [%2].", path, size, e);
  }
}

// Takes the size from the file, as the caller gives none. Unlike OpenExtent, it throws for a
// missing file or an unsuitable size and does not return an empty pointer.
io::file::file_io_dev_ptr_t nfc_extent_operations_t::OpenExtent4Read(const std::string& path) {
  const auto& log = logging::channels::stg();
  logging::trace_t scope(log,
                         util::str_format("Opening NFC backup extent for random read access. NFC path: [%1].", path));
  try {
    const auto info = FileInfoOf(nfc::nfc_path_spec_t(path));
    if (!info) ThrowMissing(path);
    const std::uint64_t size = info->get_size();
    log.info(util::str_format("Size of the NFC backup extent: [%1].", size));
    if (size % kNfcExtentUnit != 0) {
      throw exc::runtime_exc_t(
          "Extent's size does not allow to open extent as disk. Extent path: [%1]. Extent size: [%2].", path, size);
    }
    auto device = std::make_shared<nfc_extent_t>(path, size, true);
    scope.finish_with_message("NFC backup extent was opened.");
    return device;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to open NFC backup extent. Extent path: [%1].", path, e);
  }
}

void nfc_extent_operations_t::ResizeExtent(const std::string& path, std::uint64_t) {
  throw exc::runtime_exc_t("NFC extent doesn't support resizing. Extent: [%1]", path);
}

// Stores the descriptor first and then opens the session on it. The reconnector is kept as a
// member because RemoveDescriptor needs it after the session is gone.
nfc_extent_t::nfc_extent_t(const std::string& nfcPath, std::uint64_t size, bool readOnly)
    : m_size(size), m_readOnly(readOnly) {
  logging::trace_t scope(logging::channels::stg(),
                         util::str_format("Preparing NFC disk descriptor for backup extent. Extent path: [%1]. Extent "
                                          "size: [%2].",
                                          nfcPath, size));
  bool stored = false;
  try {
    m_extent = nfc::nfc_path_spec_t(nfcPath);
    // The descriptor shares the extent's storage reference, so one reconnector serves both files.
    m_descriptor = nfc::nfc_path_spec_t(m_extent.get_reference(), descriptor_path_of(m_extent.get_path()));
    m_reconnector = std::make_shared<nfc::stgconn::stg_reconnector_t>(m_extent.get_reference());
    // The descriptor refers to the extent by its bare name, which works because both lie in the
    // same folder.
    const std::string name = nfc::split_file_path(m_extent.get_path()).second;
    store_buffer_as_nfc_file(nfc::disk::flat_vmdk_descriptor_t(name, size).compose(), m_reconnector,
                             m_descriptor.get_path());
    // Tells the catch block whether there is a descriptor to remove; a failure before this point
    // leaves the cleanup out.
    stored = true;
    // Opens the descriptor's path, not the extent's: the session reaches the extent's data through
    // the descriptor.
    m_session = std::make_shared<nfc::disk::robust_disk_session_t>(m_reconnector, m_descriptor.get_path(), readOnly);
    scope.finish_with_message("NFC disk descriptor prepared.");
  } catch (const std::exception& e) {
    // No destructor runs for a device that never opened: its descriptor goes here.
    if (stored) RemoveDescriptor();
    exc::rethrow_with_trace(
        "Unable to prepare NFC disk descriptor for backup extent. Extent path: [%1]. Extent size: [%2].", nfcPath, size,
        e);
  }
}

nfc_extent_t::~nfc_extent_t() {
  // The session flushes and closes the disk before its descriptor goes.
  m_session.reset();
  // Storage errors in here are logged and not thrown, which a destructor needs. The constructor's
  // catch block depends on this as well, so that the first error is the one its caller sees.
  RemoveDescriptor();
}

void nfc_extent_t::RemoveDescriptor() {
  const std::string descriptorPath = nfc::make_nfc_path(m_descriptor);
  // Wraps the error with the paths by throwing it and catching it again at once, so that the log
  // gets the full text while the cleanup carries on.
  const auto report = [&](const std::exception& e) {
    try {
      exc::rethrow_with_msg("Cannot remote NFC extent descriptor. Extent path: [%1]. NFC storage: [%2].",
                            descriptorPath, DisplayName(), e);
    } catch (const std::exception& full) {
      logging::channels::fs().error_exc(full);
    }
  };
  try {
    logging::trace_t scope(logging::channels::fs(),
                           util::str_format("Removing NFC extent descriptor. Extent path: [%1].", descriptorPath));
    // A blanking that fails still leaves the delete to try: a working descriptor must not stay.
    try {
      // Goes through the reconnector, which outlives the session that the destructor has already
      // released.
      store_buffer_as_nfc_file(std::make_shared<cnt::array_t<char>>(kDescriptorBlankSize, ' '), m_reconnector,
                               m_descriptor.get_path());
    } catch (const std::exception& e) {
      report(e);
    }
    // Reached whether or not the blanking worked. The deletion goes through the datastore object
    // and does not use the reconnector.
    open_datastore(m_descriptor.get_reference())->DeleteFile(m_descriptor.get_path());
    scope.finish_with_message("NFC extent descriptor was deleted.");
  } catch (const std::exception& e) {
    report(e);
  }
}

std::string nfc_extent_t::DisplayName() const {
  return nfc::nfc_cash_t::instance().get_display_name(m_extent.get_reference());
}

std::uint64_t nfc_extent_t::Read(void* buffer, std::uint64_t size) {
  try {
    // Shortens a read at the extent's end: with size 1000 and position 900, a request for 200
    // bytes gives 100. At the end it returns 0 without calling the session.
    const std::uint64_t count = m_position >= m_size ? 0 : std::min(size, m_size - m_position);
    if (count == 0) return 0;
    // The position is the disk offset itself, as an extent has no header sector in front of its
    // data.
    m_session->cached_read(m_position, buffer, count);
    m_position += count;
    return count;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Unable to read data from NFC backup extent. Extent path: [%1]. Descriptor path: [%2]. Write position: [%3]. "
        "Data size: [%4]. NFC storage: [%5].",
        nfc::make_nfc_path(m_extent), nfc::make_nfc_path(m_descriptor), m_position, size, DisplayName(), e);
  }
}

std::uint64_t nfc_extent_t::Write(const void* buffer, std::uint64_t size) {
  try {
    if (m_readOnly) throw exc::runtime_exc_t("NFC backup extent was opened in read-only mode.");
    // A write that crosses the end is refused whole, not shortened as a read is: with size 1000
    // and position 900, 200 bytes throw because 200 > 100. The first test keeps the subtraction
    // from wrapping.
    if (m_position > m_size || size > m_size - m_position) {
      throw exc::runtime_exc_t(
          "Out of the extent boundary. Current position: [%1]. Data size: [%2]. Extent size: [%3].", m_position, size,
          m_size);
    }
    if (size != 0) m_session->cached_write(m_position, buffer, size);
    // Advanced only after the session took the data, so after a failure the position still names
    // the start of the failed write, which the error text reports.
    m_position += size;
    return size;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Unable to write data to NFC backup extent. Extent path: [%1]. Descriptor path: [%2]. Write position: [%3]. "
        "Data size: [%4]. NFC storage: [%5].",
        nfc::make_nfc_path(m_extent), nfc::make_nfc_path(m_descriptor), m_position, size, DisplayName(), e);
  }
}

std::uint64_t nfc_extent_t::Seek(std::int64_t distance, std::int32_t method) {
  seek_target_t target;
  if (!seek_target(m_position, m_size, distance, method, target)) {
    throw exc::runtime_exc_t("NFC backup extent: Invalid move method: [%1]. Extent path: [%2].", util::to_str(method),
                             nfc::make_nfc_path(m_extent));
  }
  // The end itself is a valid target; a read there returns 0 and a write of one byte or more is
  // refused. The position changes only after this check.
  if (target.beforeStart || target.position > m_size) {
    throw exc::runtime_exc_t("NFC seek failed: specified invalid offset. Offset: [%1]. Disk size: [%2].", target.text(),
                             m_size);
  }
  m_position = target.position;
  return m_position;
}

// Needs no step beyond the session's flush: the extent's size is fixed, so there is no header to
// bring up to date.
void nfc_extent_t::Flush() {
  try {
    m_session->flush();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Unable to flush extent data. Extent path: [%1]. Descriptor path: [%2]. NFC storage: [%3].",
                          nfc::make_nfc_path(m_extent), nfc::make_nfc_path(m_descriptor), DisplayName(), e);
  }
}

// Throws for whatever size is asked, in line with ResizeExtent: an extent keeps the size it was
// opened with.
void nfc_extent_t::ChkCanGrow(std::uint64_t newSize) {
  throw exc::runtime_exc_t("nfc_extent_t::ChkCanGrowExc(%1)", util::to_str(newSize));
}

}  // namespace fslib::nfcfs::bmedia::extent
