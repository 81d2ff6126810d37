#include "vsphere/nfcfs/nfcfs_datastore.h"

#include "core/exc/exceptions.h"
#include "io/file/file_io_dev.h"
#include "vsphere/nfc/nfc_path.h"
#include "vsphere/vim/datastore.h"
#include "vsphere/vim/vi_connections_pool.h"

namespace fslib::nfcfs {

boost::shared_ptr<kolvavi::IViDatastore> open_datastore(const nfc::stgconn::stg_reference_t& reference) {
  auto connection = kolvavi::get_vi_connections_pool()->GetConnection(reference.get_conn());
  return kolvavi::create_datastore(connection, reference.get_stg());
}

bool seek_target(std::uint64_t position, std::uint64_t size, std::int64_t distance, std::int32_t method,
                 std::int64_t& target) {
  std::uint64_t base = 0;
  switch (method) {
    case io::file::file_io_dev_t::kFromBegin:
      break;
    case io::file::file_io_dev_t::kFromCurrent:
      base = position;
      break;
    case io::file::file_io_dev_t::kFromEnd:
      base = size;
      break;
    default:
      return false;
  }
  // Positions and sizes here stay far below 2^63 (a disk of 2 TiB at most).
  if (__builtin_add_overflow(static_cast<std::int64_t>(base), distance, &target)) {
    throw exc::runtime_exc_t("Seek distance out of range: [%1].", distance);
  }
  return true;
}

}  // namespace fslib::nfcfs
