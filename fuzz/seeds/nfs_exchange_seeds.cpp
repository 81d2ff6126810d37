// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the NFS exchange target: for every call, a reply stream written
// with the client's own record buffer (an accepted reply with the call's
// results), and the streams a hostile server sends: a fragment without the
// last-fragment bit, a record mark beyond the limit, another call's XID, a
// failed reply before the one a retry takes, READ and WRITE counts beyond the
// call's, replies cut short, a GETPORT above 16 bits and DUMP lists.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "fuzz/seeds/seed_registry.h"
#include "nfs/rpc/xdr.h"

namespace fuzzseeds {
namespace {

std::string Units(std::initializer_list<std::uint32_t> values) {
  nfs::CXDRRecordBuffer buffer;
  for (const std::uint32_t value : values) buffer.PutUInt(value);
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

std::string Counted(const std::string& bytes) {
  nfs::CXDRRecordBuffer buffer;
  buffer.PutString(bytes.data(), bytes.size());
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

// One record: its mark (the last fragment) and the content.
std::string Record(const std::string& content, bool last = true) {
  nfs::CXDRRecordBuffer buffer;
  buffer.PutUInt(0);
  buffer.Append(content.data(), content.size());
  std::vector<std::uint8_t> out;
  buffer.Finish(out, last);
  return std::string(out.begin(), out.end());
}

// An accepted reply with an AUTH_NONE verifier; the target stamps the XID.
std::string Accepted(const std::string& results) { return Record(Units({0, 1, 0, 0, 0, 0}) + results); }

std::string Fattr3() {
  return Units({1, 0644, 1, 0, 0, 0, 5, 0, 4096, 0, 0, 0, 1, 0, 10, 1, 0, 2, 0, 3, 0});
}

// choice, flags (1: stamp the XID), handle, count, stream.
std::string Input(std::uint8_t choice, bool stamp, const std::string& handle, std::uint32_t count,
                  const std::string& stream) {
  std::string input(1, static_cast<char>(choice));
  input += static_cast<char>(stamp ? 1 : 0);
  input += static_cast<char>(handle.size());
  input += handle;
  for (int i = 0; i < 4; ++i) input += static_cast<char>(count >> (8 * i));
  return input + stream;
}

void nfs_exchange_seeds(const seeds_t& seeds) {
  const std::string handle = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a";
  const std::string wcc = Units({0, 0});
  // The direct session's calls, 0 to 7.
  seeds.add("null", Input(0, true, handle, 0, Accepted("")));
  seeds.add("getattr", Input(1, true, handle, 0, Accepted(Units({0}) + Fattr3())));
  seeds.add("lookup", Input(2, true, handle, 0, Accepted(Units({0}) + Counted("child-handle") + Units({1}) + Fattr3() +
                                                          Units({0}))));
  seeds.add("lookup-noent", Input(2, true, handle, 0, Accepted(Units({2, 0}))));
  seeds.add("access", Input(3, true, handle, 0, Accepted(Units({0, 0, 5}))));
  seeds.add("read", Input(4, true, handle, 8, Accepted(Units({0, 0, 8, 1}) + Counted("abcdefgh"))));
  seeds.add("read-short", Input(4, true, handle, 16, Accepted(Units({0, 0, 4, 0}) + Counted("abcd"))));
  seeds.add("read-over", Input(4, true, handle, 4, Accepted(Units({0, 0, 8, 0}) + Counted("abcdefgh"))));
  seeds.add("read-lying-count", Input(4, true, handle, 64, Accepted(Units({0, 0, 32, 0}) + Counted("abcd"))));
  seeds.add("write", Input(5, true, handle, 16, Accepted(Units({0}) + wcc + Units({16, 0}) + "verifier")));
  seeds.add("write-over", Input(5, true, handle, 16, Accepted(Units({0}) + wcc + Units({17, 0}) + "verifier")));
  seeds.add("fsinfo", Input(6, true, handle, 0,
                            Accepted(Units({0, 0, 1048576, 65536, 4096, 1048576, 65536, 4096, 8192, 0x3FFFFFFF,
                                            0xFFFFFFFF, 1, 0, 0x1B}))));
  seeds.add("commit", Input(7, true, handle, 4096, Accepted(Units({0}) + wcc + "verifier")));
  seeds.add("short-handle", Input(1, true, "\x01\x02\x03", 0, Accepted(Units({0}) + Fattr3())));
  // What a hostile server does to the record marking and the header.
  seeds.add("partial-fragment", Input(0, true, handle, 0, Record(Units({0, 1, 0, 0, 0, 0}), false)));
  seeds.add("mark-over-limit", Input(6, true, handle, 0, Units({0xFFFFFFFF, 0, 1, 0, 0, 0, 0})));
  seeds.add("mark-beyond-stream", Input(6, true, handle, 0, Units({0x80001000, 0, 1, 0, 0, 0, 0})));
  seeds.add("other-xid", Input(1, false, handle, 0, Record(Units({12345, 1, 0, 0, 0, 0, 0}) + Fattr3())));
  seeds.add("retry-after-denied", Input(3, true, handle, 0, Record(Units({0, 1, 1, 1, 1})) +
                                                                Record(Units({0, 1, 1, 0, 2, 3})) +
                                                                Accepted(Units({0, 0, 1}))));
  seeds.add("prog-mismatch", Input(0, true, handle, 0, Record(Units({0, 1, 0, 0, 0, 2, 3, 3}))));
  seeds.add("huge-verifier", Input(0, true, handle, 0, Record(Units({0, 1, 0, 0, 0xFFFFFFF0}))));
  seeds.add("reply-cut", Input(4, true, handle, 8, Accepted(Units({0, 0, 8, 1}) + Counted("abcdefgh")).substr(0, 30)));
  seeds.add("empty-stream", Input(0, true, handle, 0, ""));
  // The synchronous session (8), the port mapper's GETPORT (9), DUMP (10)
  // and the ports with defaults (11).
  seeds.add("session", Input(8, true, "", 0, Accepted("")));
  seeds.add("session-other-xid", Input(8, false, "", 0, Record(Units({99, 1, 0, 0, 0, 0}))));
  seeds.add("session-auth-error", Input(8, true, "", 0, Record(Units({0, 1, 1, 1, 5}))));
  seeds.add("getport", Input(9, true, "", 0, Accepted(Units({2049}))));
  seeds.add("getport-wide", Input(9, true, "", 0, Accepted(Units({0x10801}))));
  seeds.add("dump", Input(10, true, "", 0,
                          Accepted(Units({1, 100003, 3, 6, 2049, 1, 100005, 3, 6, 635, 1, 100003, 3, 6, 2050, 0}))));
  seeds.add("dump-unended", Input(10, true, "", 0, Accepted(Units({1, 100003, 3, 6, 2049, 1}))));
  seeds.add("defaults", Input(11, true, "", 0, Accepted(Units({0}))));
  seeds.add("defaults-garbage", Input(11, true, "", 0, Record("\x01\x02\x03\x04")));
}

const registration_t registration{{"nfs_exchange_fuzz", nfs_exchange_seeds}};

}  // namespace
}  // namespace fuzzseeds
