// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the RPC reply reader: reply fragments built with the client's own
// XDR writer, accepted with MNT and DUMP results, every refusal the header
// knows, and replies cut short or with a length no fragment may hold.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "fuzz/seeds/seed_registry.h"
#include "nfs/xdr.h"

namespace fuzzseeds {
namespace {

std::string units(std::initializer_list<std::uint32_t> values, const std::string& tail = "") {
  nfs::CXDRRecordBuffer buffer;
  for (const std::uint32_t value : values) buffer.PutUInt(value);
  buffer.Append(tail.data(), tail.size());
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

std::string counted(const std::string& bytes) {
  nfs::CXDRRecordBuffer buffer;
  buffer.PutString(bytes.data(), bytes.size());
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

// xid 7, reply, accepted, an AUTH_NONE verifier, success.
std::string accepted(const std::string& results) { return units({7, 1, 0, 0, 0, 0}) + results; }

void rpc_reply_seeds(const seeds_t& seeds) {
  const std::string handle(32, '\x5a');
  seeds.add("mnt-ok", accepted(units({0}) + counted(handle) + units({1, 1})));
  seeds.add("mnt-denied", accepted(units({13})));
  seeds.add("mnt-cut", accepted(units({0}) + counted(handle).substr(0, 20)));
  seeds.add("mnt-long-handle", accepted(units({0}) + counted(std::string(65, 'h')) + units({0})));
  seeds.add("dump", accepted(units({1, 100003, 3, 6, 2049, 1, 100005, 3, 6, 635, 1, 100005, 3, 6, 636, 0})));
  seeds.add("dump-endless", accepted(units({1, 100000, 2, 6, 111, 1, 100000, 2, 17})));
  seeds.add("getport", accepted(units({0x10801})));
  seeds.add("verifier", units({7, 1, 0, 1}) + counted("12345678") + units({0, 2, 0xFFFFFFFD, 3, 0, 1, 5}));
  seeds.add("prog-mismatch", units({7, 1, 0, 0, 0, 2, 2, 3}));
  for (const std::uint32_t stat : {1u, 4u, 5u}) seeds.add("accept-" + std::to_string(stat), units({7, 1, 0, 0, 0, stat}));
  seeds.add("rpc-mismatch", units({7, 1, 1, 0, 2, 2}));
  seeds.add("auth-badcred", units({7, 1, 1, 1, 1}));
  seeds.add("auth-unknown", units({7, 1, 1, 1, 7}));
  seeds.add("reject-unknown", units({7, 1, 1, 9}));
  seeds.add("reply-state-2", units({7, 1, 2}));
  seeds.add("huge-verifier", units({7, 1, 0, 0, 0xFFFFFFFF}));
  seeds.add("cut-header", units({7, 1}) + std::string(2, '\0'));
}

const registration_t registration{{"rpc_reply_fuzz", rpc_reply_seeds}};

}  // namespace
}  // namespace fuzzseeds
