// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The checksum Glacier gives archives and uploaded parts: SHA-256 of each
// 1 MiB piece, then pairwise SHA-256 of neighbours level by level, an odd
// last digest moving up unchanged. Digests are raw 32-byte texts.
namespace amazon_rest::glacier {

inline constexpr std::size_t kTreeHashLeafSize = 1048576;
inline constexpr std::size_t kTreeHashDigestSize = 32;

std::string CalcTreeHash(const void* data, std::size_t size);
std::string CalcTreeHash(const std::vector<std::uint8_t>& data);
// Every digest must be 32 bytes: an unconfirmed part holds an empty one,
// and combining it would give a wrong archive hash.
std::string CombineTreeHashes(const std::vector<std::string>& digests);

}  // namespace amazon_rest::glacier
