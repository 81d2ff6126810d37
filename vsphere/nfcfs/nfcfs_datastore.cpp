// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfcfs/nfcfs_datastore.h"

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "io/file/file_io_dev.h"
#include "vsphere/nfc/nfc_path.h"
#include "vsphere/vim/datastore.h"
#include "vsphere/vim/vi_connections_pool.h"

namespace fslib::nfcfs {

boost::shared_ptr<kolvavi::IViDatastore> open_datastore(const nfc::stgconn::stg_reference_t& reference) {
  auto connection = kolvavi::get_vi_connections_pool()->GetConnection(reference.get_conn());
  return kolvavi::create_datastore(connection, reference.get_stg());
}

std::string seek_target_t::text() const {
  std::string text = beforeStart ? "-" : "";
  text += util::to_str(position);
  return text;
}

bool seek_target(std::uint64_t position, std::uint64_t size, std::int64_t distance, std::int32_t method,
                 seek_target_t& target) {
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
  // Unsigned throughout: the base may lie above 2^63 when the peer says so.
  const auto magnitude = distance < 0 ? 0 - static_cast<std::uint64_t>(distance) : static_cast<std::uint64_t>(distance);
  target = {};
  if (distance >= 0) {
    if (__builtin_add_overflow(base, magnitude, &target.position)) {
      throw exc::runtime_exc_t("Seek distance out of range: [%1].", distance);
    }
  } else if (magnitude > base) {
    target.position = magnitude - base;
    target.beforeStart = true;
  } else {
    target.position = base - magnitude;
  }
  return true;
}

}  // namespace fslib::nfcfs
