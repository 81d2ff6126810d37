// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "io/digest/digests_array.h"

namespace io {
class binary_stream_tt;
}

namespace digest {

// A sparse set of block digests as (index, digest) pairs, in the order they
// were read; indices need not be ascending or distinct, digests need not
// share one length. Filled only by Deserialize. Built by one thread, then read.
//
// Serialised form (little-endian): u32 item count, then per item u64 index,
// u16 digest length and the digest bytes.
class CSerializableDigestsList final : public IEditableDigestsArray {
 public:
  using item_t = std::pair<std::uint64_t, digest_bytes_t>;
  // Bytes of an item before its digest.
  static constexpr std::uint64_t kItemHeaderSize = 8 + 2;

  CSerializableDigestsList() = default;

  // Leaves the list as it is.
  void SetElement(std::uint64_t index, const digest_bytes_t& digest) override;
  // SetElement of the target for every item, in order; the target's error stops the copy.
  void CopyTo(IEditableDigestsArray& target) const;
  const std::vector<item_t>& GetItems() const { return m_items; }

  void Serialize(io::binary_stream_tt& stream) const;
  static std::shared_ptr<CSerializableDigestsList> Deserialize(io::binary_stream_tt& stream);

 private:
  std::vector<item_t> m_items;
};

}  // namespace digest
