// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

namespace kolvavi {
class IViDatastore;
}
namespace nfc::stgconn {
class stg_reference_t;
}

namespace fslib::nfcfs {

// The datastore of a storage reference, through the vSphere connection its
// `conn` names in the process's pool ("SOAP connection is not available."
// when the pool holds none).
boost::shared_ptr<kolvavi::IViDatastore> open_datastore(const nfc::stgconn::stg_reference_t& reference);

// Where a seek lands: `position` bytes from the start, or that many before
// it when `beforeStart`. Exact over the whole unsigned range, so a size the
// peer reports above 2^63 still seeks to its end.
struct seek_target_t {
  std::uint64_t position = 0;
  bool beforeStart = false;
  // The signed offset for messages ("-1" one byte before the start).
  std::string text() const;
};

// The position a seek asks for: `distance` from the start, from `position`
// or from `size` (kFromBegin, kFromCurrent, kFromEnd). False for any other
// origin, which callers refuse: moving to 0 would let the next write land on
// the first bytes. A target past 2^64 - 1 throws.
bool seek_target(std::uint64_t position, std::uint64_t size, std::int64_t distance, std::int32_t method,
                 seek_target_t& target);

}  // namespace fslib::nfcfs
