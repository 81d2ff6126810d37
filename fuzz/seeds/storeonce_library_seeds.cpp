// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the StoreOnce library target: the stand-in's feed for each work,
// one reply per record-filling call in the order the client makes them,
// with records laid out from the SDK's offsets. Every command connection
// first reads the server properties. Besides listings over one and several
// pages that end: a server limit of one record per page, records outside the
// listed folder, records that name no item below it (the folder's own key,
// empty names, "." and "..", names holding "/" or "\"), a page that counts
// more records than it holds, an empty page that says more follow, a failed
// page, an object time past the last file time, and reads that report more
// bytes than they asked for.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "fuzz/seeds/seed_registry.h"
#include "storeonce/storeonce_sdk.h"

namespace fuzzseeds {
namespace {

namespace sdk = storeonce::sdk;

std::string Le(std::uint64_t value, std::size_t width) {
  std::string out(width, '\0');
  for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<char>(value >> (8 * i));
  return out;
}

std::string Field(const std::string& bytes) { return Le(bytes.size(), 2) + bytes; }

std::string Reply(std::int32_t status, const std::vector<std::string>& fields) {
  std::string body = Le(static_cast<std::uint32_t>(status), 4);
  for (const std::string& field : fields) body += Field(field);
  return Le(body.size(), 2) + body;
}

// Only the leading bytes a record needs; the stand-in fills the rest with zeros.
std::string Put(std::string record, std::size_t offset, const std::string& bytes) {
  if (record.size() < offset + bytes.size()) record.resize(offset + bytes.size(), '\0');
  record.replace(offset, bytes.size(), bytes);
  return record;
}

std::string ServerProperties(std::uint64_t maxListObjects) {
  std::string p = Put("", sdk::kServerOsName, "StandinOS");
  p = Put(p, sdk::kServerSerial, "SN-1");
  p = Put(p, sdk::kServerFreeCmdSessions, Le(5, 8));
  p = Put(p, sdk::kServerFreeDataSessions, Le(3, 8));
  p = Put(p, sdk::kServerMaxDataSessions, Le(8, 8));
  p = Put(p, sdk::kServerFreeSpace, Le(1ULL << 40, 8));
  p = Put(p, sdk::kServerMaxListObjects, Le(maxListObjects, 8));
  return Put(p, sdk::kServerMaxOpenParents, Le(40, 8));
}

std::uint64_t SdkTime(std::uint64_t year) { return (year << 48) | (3ULL << 32) | (4ULL << 24) | (5ULL << 16); }

std::string Object(const std::string& key, std::uint64_t size, std::uint64_t year = 2024) {
  std::string r = Put("", sdk::kObjectValue, Le(7, 8));
  r = Put(r, sdk::kObjectName, key + '\0');
  r = Put(r, sdk::kObjectSize, Le(size, 8));
  r = Put(r, sdk::kObjectValue288, Le(288, 8));
  return Put(r, sdk::kObjectTime1, Le(SdkTime(year), 8));
}

std::string Store(const std::string& name) {
  std::string r = Put("", sdk::kStoreValue, Le(77, 8));
  r = Put(r, sdk::kStoreName, name + '\0');
  r = Put(r, sdk::kStoreAllowsMode1, std::string(1, '\1'));
  return Put(r, sdk::kStoreByte632, std::string(1, '\6'));
}

std::string Job(std::uint64_t id) {
  std::string r = Put("", 0, Le(id, 8) + Le(1, 8));
  return Put(r, sdk::kCopyJobStatistics, Le(id * 100, 8));
}

// A page: the count, the more-flag, the cursor (its index word), the records.
std::string Page(std::uint32_t count, bool more, std::uint64_t cursor, const std::vector<std::string>& records,
                 std::int32_t status = 0) {
  std::vector<std::string> fields{Le(count, 4), Le(more ? 1 : 0, 1), Le(cursor, 8)};
  fields.insert(fields.end(), records.begin(), records.end());
  return Reply(status, fields);
}

std::string Combined() {
  std::string c = Put("", sdk::kCombinedBufferLower, Le(65536, 4));
  return Put(c, sdk::kCombinedBufferUpper, Le(1048576, 4));
}

// The data session settings of store "S": its page, the client properties, the combination.
std::string Settings() {
  return Page(1, false, 1, {Store("S")}) + Reply(0, {Put("", sdk::kClientVersion, "24.1.0.1")}) +
         Reply(0, {Combined()});
}

std::string FileWork(std::uint32_t offset, std::uint32_t size) { return Le(offset, 4) + Le(size, 4); }

void storeonce_library_seeds(const seeds_t& seeds) {
  const std::string props = Reply(0, {ServerProperties(0)});
  const std::string a = Object("|backups|job|a.ksf", 10);
  const std::string b = Object("|backups|job|b.ksi", 20);
  // 0: the object iterator, then a match-only look-up.
  seeds.add("iterate", 0, props + Page(2, false, 2, {a, b}) + Page(1, false, 1, {a}));
  seeds.add("iterate-pages", 0,
            Reply(0, {ServerProperties(1)}) + Page(1, true, 1, {a}) + Page(1, true, 2, {b}) +
                Page(1, false, 3, {Object("|backups|job|c.ksf", 30)}) + Page(0, false, 0, {}));
  seeds.add("iterate-outside", 0,
            props + Page(3, false, 3, {Object("|backups|jobs|x", 1), a, Object("|other", 2)}) + Page(0, false, 0, {}));
  seeds.add("iterate-no-item", 0,
            props + Page(7, false, 7,
                         {Object("|backups|job|", 1), Object("|backups|job||x", 2), Object("|backups|job|.", 3),
                          Object("|backups|job|..|x", 4), Object("|backups|job|a/b", 5),
                          Object("|backups|job|a\\b", 6), a}) +
                Page(0, false, 0, {}));
  seeds.add("iterate-overcount", 0, props + Page(600, true, 1, {a}));
  seeds.add("iterate-empty-more", 0, props + Page(0, true, 0, {}));
  seeds.add("iterate-failed", 0, props + Page(0, false, 0, {}, -1410));
  seeds.add("iterate-late-time", 0, props + Page(1, false, 1, {Object("|backups|job|late", 1, 40000)}));
  seeds.add("iterate-props-fail", 0, Reply(-1909, {}));
  // 1: the command connection's listings and settings.
  seeds.add("command", 1,
            props + Page(2, true, 2, {a, b}) + Page(0, false, 2, {}) + Page(2, false, 2, {Store("S"), Store("T")}) +
                Reply(0, {Put("", sdk::kClientVersion, "24.1.0.1")}) + Reply(0, {Combined()}) + Reply(0, {Combined()}) +
                Page(2, false, 2, {Job(1000), Job(1001)}) + Settings());
  seeds.add("command-store-missing", 1,
            props + Page(0, false, 0, {}) + Page(0, false, 0, {}) + Reply(0, {""}) + Page(0, false, 0, {}) +
                Page(0, false, 0, {}));
  seeds.add("command-overcount", 1, props + Page(501, false, 0, {a}));
  // 2: a file read: the settings, the data session, the work in progress, the reads.
  const std::string open = props + Settings() +
                           Reply(0, {ServerProperties(0), Object("|object", 100), Le(0, 8)}) + Reply(0, {Le(0, 8)});
  seeds.add("file-read", 2, FileWork(0, 100) + open + Reply(0, {Le(100, 4), std::string(100, 'r')}));
  seeds.add("file-read-partial", 2,
            FileWork(10, 80) + open + Reply(-3207, {Le(40, 4), std::string(40, 'r')}) +
                Reply(-3208, {Le(0, 4)}));
  seeds.add("file-read-over", 2, FileWork(0, 50) + open + Reply(0, {Le(4000, 4), std::string(64, 'r')}));
  seeds.add("file-open-fails", 2, FileWork(0, 10) + props + Settings() + Reply(-1910, {}));
}

const registration_t registration{{"storeonce_library_fuzz", storeonce_library_seeds}};

}  // namespace
}  // namespace fuzzseeds
