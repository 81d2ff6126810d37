// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fake NFC host and the simulator sharing one datastore folder, so that
// what goes over NFC is what vSphere lists, and helpers on its files.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/vsphere/nfc/stgconn/storage_loopback.h"
#include "vsphere/nfc/nfc_path.h"

namespace nfcfs_test {

inline std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::string bytes(size, '\0');
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t word = engine();
    for (int b = 0; b < 8; ++b) bytes[i + b] = static_cast<char>(word >> (8 * b));
  }
  for (; i < size; ++i) bytes[i] = static_cast<char>(engine());
  return bytes;
}

class datastore_loopback_t {
 public:
  explicit datastore_loopback_t(const std::vector<std::string>& hostSwitches = {}) {
    stgconn_test::storage_loopback_t::options_t options;
    options.hostSwitches = hostSwitches;
    options.sharedDatastore = true;
    loop = std::make_unique<stgconn_test::storage_loopback_t>(options);
  }

  std::string nfc_path(const std::string& name) const {
    return "nfc://conn:vc1,stg:" + loop->sim.datastoreId + "@" + name;
  }
  std::string file(const std::string& name) const { return loop->datastore_folder() + "/" + name; }
  std::string bytes_of(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary) << bytes;
  }
  int events(const std::string& start) const { return loop->events(start); }

  std::unique_ptr<stgconn_test::storage_loopback_t> loop;
};

// The "nfc://" path of a datastore file as messages write it.
inline std::string written_nfc_path(const datastore_loopback_t& ds, const std::string& name) {
  return nfc::make_nfc_path(nfc::nfc_path_spec_t(ds.nfc_path(name)));
}

}  // namespace nfcfs_test
