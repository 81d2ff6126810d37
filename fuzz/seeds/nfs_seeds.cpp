// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the RPC reply reader: reply fragments built with the client's own
// XDR writer, accepted with MNT and DUMP results, every refusal the header
// knows, and replies cut short or with a length no fragment may hold. Seeds
// of the NFS version 3 result decoders: one body of each result, both arms,
// and entry lists that end, run on or lie about a length.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "fuzz/seeds/seed_registry.h"
#include "nfs/rpc/xdr.h"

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

std::string u64(std::uint64_t value) {
  return units({static_cast<std::uint32_t>(value >> 32), static_cast<std::uint32_t>(value)});
}

// A regular file's fattr3: type, mode, nlink, uid, gid, size, used, rdev,
// fsid, fileid, atime, mtime, ctime.
std::string fattr3() {
  return units({1, 0644, 1, 0, 0}) + u64(5) + u64(4096) + units({0, 0}) + u64(1) + u64(10) +
         units({1, 0, 2, 0, 3, 0});
}

// An entryplus3 with its value-follows unit, with or without attributes and handle.
std::string entry(std::uint64_t fileid, const std::string& name, std::uint64_t cookie, bool attributes, bool handle) {
  std::string out = units({1}) + u64(fileid) + counted(name) + u64(cookie);
  out += attributes ? units({1}) + fattr3() : units({0});
  out += handle ? units({1}) + counted("h" + name) : units({0});
  return out;
}

// The first byte of every input is how many bytes to skip before the body.
void nfs3_results_seeds(const seeds_t& seeds) {
  const std::string skip(1, '\0');
  const std::string wcc = units({1}) + u64(5) + units({1, 0, 2, 0}) + units({1}) + fattr3();
  seeds.add("getattr", skip + units({0}) + fattr3());
  seeds.add("getattr-stale", skip + units({70}));
  seeds.add("lookup", skip + units({0}) + counted("\x01\x02\x03\x04\x05") + units({1}) + fattr3() + units({0}));
  seeds.add("lookup-missing", skip + units({2, 0}));
  seeds.add("create", skip + units({0, 1}) + counted("newhandle") + units({0}) + wcc);
  seeds.add("create-exists", skip + units({17}) + wcc);
  seeds.add("setattr", skip + units({0}) + wcc);
  seeds.add("rename", skip + units({0}) + wcc + wcc);
  seeds.add("read", skip + units({0, 0, 8, 1}) + counted("abcdefgh"));
  seeds.add("read-short", skip + units({0, 0, 10, 0}) + counted("abcdefgh"));
  seeds.add("write", skip + units({0}) + wcc + units({4096, 2}) + "verifier");
  seeds.add("commit", skip + units({0}) + wcc + "verifier");
  seeds.add("fsstat", skip + units({0, 0}) + u64(1 << 30) + u64(1 << 29) + u64(1 << 28) + u64(100) + u64(50) +
                          u64(40) + units({0}));
  seeds.add("fsinfo", skip + units({0, 0, 1048576, 65536, 4096, 1048576, 32768, 4096, 8192}) + u64(1ull << 62) +
                          units({0, 1, 0x1B}));
  seeds.add("readdirplus", skip + units({0, 0}) + "VERF" + units({1}) + entry(100, "f0", 1, true, true) +
                               entry(101, "f1", 2, false, true) + entry(102, "f2", 3, true, false) + units({0, 1}));
  seeds.add("readdirplus-follows-2", skip + units({0, 0}) + "VERF" + units({2}) + entry(100, "a", 1, false, false) +
                                         units({2, 0}));
  seeds.add("readdirplus-endless", skip + units({0, 0}) + "VERF" + units({2}) + entry(1, "x", 1, false, false) +
                                       entry(2, "y", 2, false, false));
  seeds.add("entries-huge-name", skip + units({1}) + u64(1) + units({0x7FFFFFFF}));
  seeds.add("skip-3", std::string(1, '\3') + "abc" + units({0}) + fattr3());
}

const registration_t registration{{"rpc_reply_fuzz", rpc_reply_seeds}, {"nfs3_results_fuzz", nfs3_results_seeds}};

}  // namespace
}  // namespace fuzzseeds
