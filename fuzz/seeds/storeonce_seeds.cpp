// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the StoreOnce reader target: paths, and records laid out as the
// Catalyst library returns them.
#include <cstring>
#include <string>

#include "core/util/le_coding.h"
#include "fuzz/seeds/seed_registry.h"
#include "storeonce/storeonce_sdk.h"

namespace {

using fuzzseeds::seeds_t;

template <class Record>
std::string Bytes(const Record& record) {
  return std::string(reinterpret_cast<const char*>(record.bytes), sizeof(record.bytes));
}

// The number passed before an input sorts the seeds by kind: 0 for paths, 1 for object records, 2
// for store records, 3 for copy jobs and 4 for a page head. A record filed under another number
// would be tried as the wrong kind.
void storeonce_records_seeds(const seeds_t& seeds) {
  seeds.add("path", 0, "storeonce://host01:Store_A@/Backups/Job 1/file.ksf");
  seeds.add("path_store_colon", 0, "STOREONCE://h:a:b@/c/");
  // Lacks the @ that ends the store part in the two paths above.
  seeds.add("path_bad", 0, "storeonce://h:s/x");

  storeonce::OSCMN_sObjectInfoType object;
  // Zeroing first gives each byte not set below a fixed value. It also ends the name, since the 17
  // bytes copied next carry no terminator.
  std::memset(object.bytes, 0, sizeof(object.bytes));
  std::memcpy(object.bytes + storeonce::sdk::kObjectName, "|Backups|data.ksf", 17);
  util::store_le<std::uint64_t>(object.bytes + storeonce::sdk::kObjectSize, 4096);
  // The parts sit in separate bit ranges, the year on top. In little-endian order the eight bytes
  // are 07 06 05 04 03 00 E4 07, where 07E4 is 2020.
  util::store_le<std::uint64_t>(object.bytes + storeonce::sdk::kObjectTime1,
                                (2020ULL << 48) | (3ULL << 32) | (4ULL << 24) | (5ULL << 16) | (6ULL << 8) | 7ULL);
  seeds.add("object", 1, Bytes(object));
  // A name that fills its field without a terminator.
  std::memset(object.bytes + storeonce::sdk::kObjectName, 'n', storeonce::sdk::kObjectNameField);
  // Size and time are still those of the seed before, so the two inputs differ only in the name
  // field.
  seeds.add("object_full_name", 1, Bytes(object));

  storeonce::OSCMN_sObjectStoreInfoType store;
  std::memset(store.bytes, 0, sizeof(store.bytes));
  std::memcpy(store.bytes + storeonce::sdk::kStoreName, "Store_A", 7);
  store.bytes[storeonce::sdk::kStoreAllowsMode2] = 1;
  seeds.add("store", 2, Bytes(store));

  storeonce::OSCMN_sObjectCopyJobType job;
  std::memset(job.bytes, 0, sizeof(job.bytes));
  util::store_le<std::uint64_t>(job.bytes, 1000);
  util::store_le<std::uint64_t>(job.bytes + storeonce::sdk::kCopyJobStatistics, 5);
  seeds.add("copy_job", 3, Bytes(job));

  // Nine bytes: 21 in the first four, 20 in the next four, and a last byte left at zero.
  std::string page(9, '\0');
  util::store_le<std::uint32_t>(page.data(), 21);
  util::store_le<std::uint32_t>(page.data() + 4, 20);
  seeds.add("page_overcount", 4, page);
}

const fuzzseeds::registration_t registration{{"storeonce_records_fuzz", storeonce_records_seeds}};

}  // namespace
