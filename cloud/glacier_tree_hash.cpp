// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/glacier_tree_hash.h"

#include "cloud/rest_helpers.h"
#include "core/exc/exceptions.h"

namespace amazon_rest::glacier {

// Computes the tree hash of data in memory, and joins the digests of separate parts into one.
// CalcTreeHash hashes the data in pieces of kTreeHashLeafSize, the last as long as what is left,
// and passes the digests in data order to CombineTreeHashes, which folds them pair by pair until
// one remains. Empty data and an empty list of digests both throw.
std::string CalcTreeHash(const void* data, std::size_t size) {
  if (size == 0) throw exc::runtime_exc_t("Failed to compute tree hash (data size is 0)");
  const auto* bytes = static_cast<const char*>(data);
  std::vector<std::string> leaves;
  leaves.reserve(size / kTreeHashLeafSize + 1);
  for (std::size_t offset = 0; offset < size; offset += kTreeHashLeafSize)
    leaves.push_back(CalcSha256(bytes + offset, std::min(kTreeHashLeafSize, size - offset)));
  return CombineTreeHashes(leaves);
}

std::string CalcTreeHash(const std::vector<std::uint8_t>& data) { return CalcTreeHash(data.data(), data.size()); }

std::string CombineTreeHashes(const std::vector<std::string>& digests) {
  if (digests.empty()) throw exc::runtime_exc_t("Failed to compute tree hash");
  for (std::size_t i = 0; i < digests.size(); ++i) {
    if (digests[i].size() != kTreeHashDigestSize) {
      exc::runtime_exc_t error("Failed to compute tree hash");
      error.add_trace_msg("Digest " + std::to_string(i) + " of " + std::to_string(digests.size()) + " is " +
                          std::to_string(digests[i].size()) + " bytes long, not " +
                          std::to_string(kTreeHashDigestSize) + ".");
      throw error;
    }
  }
  std::vector<std::string> level = digests;
  while (level.size() > 1) {
    std::vector<std::string> next;
    next.reserve(level.size() / 2 + 1);
    // Joins the raw bytes of both digests, 64 in all, before hashing. Digests a, b, c become
    // H(ab), c and then H(H(ab)c), so their order matters.
    for (std::size_t i = 0; i + 1 < level.size(); i += 2) next.push_back(CalcSha256(level[i] + level[i + 1]));
    if (level.size() % 2 != 0) next.push_back(level.back());
    level.swap(next);
  }
  return level.front();
}

}  // namespace amazon_rest::glacier
