// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the NFS listing target, written with the client's own XDR
// writer: a directory listed in one batch and across three, entries that
// need a LOOKUP (found, missing, without attributes), "." and "..", a seek
// into the second batch, and the failures a listing must end on: a batch
// that is not the last yet holds nothing, a failed status, a LOOKUP server
// that is not there, names that are no item of the folder (empty, with a
// "/" or a "\"), and a server that repeats a batch that is not the last
// for ever, whose listing must end all the same.
#include <cstdint>
#include <initializer_list>
#include <string>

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

std::string U64(std::uint64_t value) {
  return Units({static_cast<std::uint32_t>(value >> 32), static_cast<std::uint32_t>(value)});
}

std::string Fattr3(std::uint32_t type) {
  return Units({type, 0644, 1, 0, 0}) + U64(5) + U64(4096) + U64(0) + U64(1) + U64(10) + Units({1, 0, 2, 0, 3, 0});
}

// An entryplus3 with its value-follows unit.
std::string Entry(std::uint64_t fileid, const std::string& name, std::uint64_t cookie, bool complete) {
  std::string out = Units({1}) + U64(fileid) + Counted(name) + U64(cookie);
  out += complete ? Units({1}) + Fattr3(1) + Units({1}) + Counted("handle-" + name) : Units({0, 0});
  return out;
}

// A READDIRPLUS3res: status 0, no directory attributes, the verifier, the
// entries and the end-of-file flag.
std::string Batch(const std::string& entries, bool eof) { return Units({0, 0}) + "VERF" + "ERFV" + entries + Units({0, eof ? 1u : 0u}); }

std::string Lookup(bool attributes) {
  return Units({0}) + Counted("looked-up") + (attributes ? Units({1}) + Fattr3(2) : Units({0})) + Units({0});
}

// A record of the target's input: the kind (0 READDIRPLUS, 1 LOOKUP), its length, its bytes.
std::string Reply(std::uint8_t kind, const std::string& body) {
  std::string out(1, static_cast<char>(kind));
  out += static_cast<char>(body.size() >> 8);
  out += static_cast<char>(body.size());
  return out + body;
}

void nfs_listing_seeds(const seeds_t& seeds) {
  const std::string none(1, '\0');
  seeds.add("one-batch", none + Reply(0, Batch(Entry(1, ".", 1, true) + Entry(2, "..", 2, true) +
                                                     Entry(3, "a", 3, true) + Entry(4, "b", 4, true),
                                                 true)));
  seeds.add("three-batches", none + Reply(0, Batch(Entry(3, "a", 3, true), false)) +
                                 Reply(0, Batch(Entry(4, "b", 4, true) + Entry(5, "c", 5, true), false)) +
                                 Reply(0, Batch(Entry(6, "d", 6, true), true)));
  seeds.add("lookups", none + Reply(0, Batch(Entry(3, "a", 3, false) + Entry(4, "b", 4, false) +
                                                 Entry(5, "c", 5, false), true)) +
                           Reply(1, Lookup(true)) + Reply(1, Units({2, 0, 0})) + Reply(1, Lookup(false)));
  seeds.add("seek-second-batch", std::string(1, '\3') + Reply(0, Batch(Entry(3, "a", 3, true) + Entry(4, "b", 4, true), false)) +
                                     Reply(0, Batch(Entry(5, "c", 5, true) + Entry(6, "d", 6, true), true)));
  seeds.add("empty-not-last", none + Reply(0, Batch("", false)));
  seeds.add("failed-status", none + Reply(0, Batch(Entry(3, "a", 3, true), false)) + Reply(0, Units({70, 0})));
  seeds.add("no-lookup-server", none + Reply(0, Batch(Entry(3, "a", 3, false), true)));
  seeds.add("empty-directory", none + Reply(0, Batch("", true)));
  seeds.add("names-of-no-item", none + Reply(0, Batch(Entry(3, "", 3, true) + Entry(4, "x/../y", 4, false) +
                                                       Entry(5, "/", 5, true) + Entry(6, "c\\d", 6, true),
                                                   true)) +
                                    Reply(1, Lookup(true)));
  seeds.add("batch-repeated-for-ever", none + Reply(0, Batch(Entry(3, "a", 3, true), false)));
  seeds.add("batches-repeated-for-ever", none + Reply(0, Batch(Entry(3, "a", 3, true), false)) +
                                             Reply(0, Batch(Entry(4, "b", 4, false), false)) + Reply(1, Lookup(true)));
}

const registration_t registration{{"nfs_listing_fuzz", nfs_listing_seeds}};

}  // namespace
}  // namespace fuzzseeds
