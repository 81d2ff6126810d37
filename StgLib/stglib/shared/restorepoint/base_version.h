// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace cnt {
class CPropsDictionary;
}
namespace digest {
class digests_array_t;
}

namespace stglib::shared {

// An increment holds only the blocks that changed since the version it was written over, a
// rollback patch only the blocks the run after it overwrote; the chain files they rest on are found
// by file names alone. So an increment written with the previous version at hand, and a rollback
// when its run ends, keep that version's fingerprint among their item properties, and a restore
// point whose newest layer carries one is refused unless the chain's other files rebuild exactly
// that version: a deleted middle file, or a file of another chain with a matching name, would
// otherwise give blocks of another version back as if they were the point's. Readers that do not
// know the property ignore it.
inline constexpr char kBaseVersionDigestProp[] = "BaseVersionDigest";

// Upper-case hexadecimal MD5 over the file size and the digest size (each u64, little-endian),
// then every block digest in block order.
std::string CalcBaseVersionDigest(std::uint64_t fileSize, const digest::digests_array_t& digests);

// The fingerprint a layer's properties record, or empty when they record none.
std::string FindBaseVersionDigest(const cnt::CPropsDictionary* props);

// A copy of the properties (or a new dictionary) with the fingerprint set.
std::shared_ptr<cnt::CPropsDictionary> WithBaseVersionDigest(const cnt::CPropsDictionary* props,
                                                             const std::string& digest);

}  // namespace stglib::shared
