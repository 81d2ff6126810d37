// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the change-tracking target: identifiers of both forms and the
// texts refused (the "rctF" marker, wrong lengths and colons, a digit that
// is not hexadecimal); change queries over one and several batches, with
// the capacity given or asked, ranges past the disk and past 2^64, a query
// that processes nothing or more than is left, a failing status, too many
// ranges, an old system, a failing bind or open; and sets for the algebra.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"

namespace fuzzseeds {
namespace {

std::string Le64(std::uint64_t value) {
  return le32(static_cast<std::uint32_t>(value)) + le32(static_cast<std::uint32_t>(value >> 32));
}

struct query_t {
  std::uint8_t status;
  std::uint64_t processed;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
};

// Disk type with bit 2 for a known capacity, the capacity, the system's
// major version, the library's flags (1 bind fails, 2 open fails, 4 the
// size query fails), the size it reports, the queries.
std::string Changes(std::uint8_t kind, std::uint64_t capacity, std::uint8_t os, std::uint8_t flags,
                    std::uint64_t size, const std::vector<query_t>& queries) {
  std::string out(1, static_cast<char>(kind));
  out += Le64(capacity);
  out += static_cast<char>(os);
  out += static_cast<char>(flags);
  out += Le64(size);
  for (const query_t& query : queries) {
    out += static_cast<char>(query.status);
    out += Le64(query.processed);
    out += static_cast<char>(query.ranges.size());
    for (const auto& [offset, length] : query.ranges) out += Le64(offset) + Le64(length);
  }
  return out;
}

std::string Set(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& ranges) {
  std::string out(1, static_cast<char>(ranges.size()));
  for (const auto& [begin, length] : ranges) out += std::string{static_cast<char>(begin), static_cast<char>(length)};
  return out;
}

void rct_changes_seeds(const seeds_t& seeds) {
  seeds.add("rctx", 0, "rctX:0a1b2c3d:0001:0002:A1B2:010203040506:0000000F");
  seeds.add("rctc", 0, "rctC:0a1b2c3d:0001:0002:A1B2:010203040506");
  seeds.add("rctf-marker", 0, "rctF:FFFFFFFF:FFFF:FFFF:FFFF:FFFFFFFFFFFF:FFFFFFFF");
  seeds.add("rctx-49", 0, "rctX:0a1b2c3d:0001:0002:A1B2:010203040506:000000F");
  seeds.add("rctx-colon", 0, "rctX:0a1b2c3d:0001:0002:A1B2:01020304050:60000000F");
  seeds.add("rctc-not-hex", 0, "rctC:0a1b2c3g:0001:0002:A1B2:010203040506");
  seeds.add("short", 0, "abc");

  const std::uint64_t gib = 1ull << 30;
  seeds.add("one-batch", 1, Changes(2 | 4, gib, 10, 0, 0, {{0, gib, {{0, 4096}, {8192, 4096}, {12288, 1}}}}));
  seeds.add("asked-capacity", 1,
            Changes(1, 0, 10, 0, 4 * gib, {{0, gib, {{0, 512}}}, {0, gib, {{gib, 1024}}}, {0, 2 * gib, {}}}));
  seeds.add("vhd-set", 1, Changes(3 | 4, gib, 11, 0, 0, {{0, gib / 2, {{100, 200}}}, {0, gib / 2, {{gib - 10, 10}}}}));
  seeds.add("past-the-disk", 1, Changes(2 | 4, gib, 10, 0, 0, {{0, gib, {{gib - 512, 4096}, {2 * gib, 512}}}}));
  seeds.add("past-2-64", 1, Changes(2 | 4, gib, 10, 0, 0, {{0, gib, {{~0ull - 10, 100}}}}));
  seeds.add("processed-nothing", 1, Changes(2 | 4, gib, 10, 0, 0, {{0, 0, {{0, 1}}}}));
  seeds.add("processed-too-much", 1, Changes(2 | 4, gib, 10, 0, 0, {{0, 2 * gib, {}}}));
  seeds.add("query-fails", 1, Changes(2 | 4, gib, 10, 0, 0, {{0, gib / 2, {{0, 1}}}, {5, 0, {}}}));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> many;
  for (std::uint64_t i = 0; i < 65; ++i) many.emplace_back(i * 8192, 4096);
  seeds.add("too-many-ranges", 1, Changes(2 | 4, gib, 10, 0, 0, {{0, gib, many}}));
  seeds.add("old-system", 1, Changes(2 | 4, gib, 6, 0, 0, {}));
  seeds.add("bind-fails", 1, Changes(2, 0, 10, 1, 0, {}));
  seeds.add("open-fails", 1, Changes(2 | 4, gib, 10, 2, 0, {}));
  seeds.add("size-fails", 1, Changes(2, 0, 10, 4, gib, {}));
  seeds.add("bad-disk-type", 1, Changes(0 | 4, gib, 10, 0, 0, {}));

  seeds.add("algebra", 2, Set({{5, 5}, {0, 5}, {7, 1}, {20, 0}}) + Set({{3, 4}, {30, 10}}) + std::string(1, '\x10'));
  seeds.add("algebra-inside", 2, Set({{0, 63}, {63, 63}}) + Set({{10, 10}, {30, 10}}) + std::string(1, '\x30'));
  seeds.add("algebra-shift-left", 2, Set({{2, 3}}) + Set({}) + std::string(1, '\x00'));
}

const registration_t registration{{"rct_changes_fuzz", rct_changes_seeds}};

}  // namespace
}  // namespace fuzzseeds
