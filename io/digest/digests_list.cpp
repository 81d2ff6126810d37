// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/digest/digests_list.h"

#include <algorithm>

#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/io/bounded_read.h"
#include "core/util/checked_cast.h"

namespace digest {

namespace {

// Room reserved up front when the stream cannot tell how many items it
// really holds; the list grows past it as items arrive.
constexpr std::uint64_t kUnsizedReserve = 4096;

}  // namespace

void CSerializableDigestsList::SetElement(std::uint64_t, const digest_bytes_t&) {}

void CSerializableDigestsList::CopyTo(IEditableDigestsArray& target) const {
  for (const auto& [index, digest] : m_items) target.SetElement(index, digest);
}

void CSerializableDigestsList::Serialize(io::binary_stream_tt& stream) const {
  try {
    stream.WriteValue<std::uint32_t>(util::checked_cast<std::uint32_t>(m_items.size()));
    for (const auto& [index, digest] : m_items) {
      stream.WriteValue<std::uint64_t>(index);
      stream.WriteValue<std::uint16_t>(util::checked_cast<std::uint16_t>(digest.size()));
      if (!digest.empty()) stream.WriteExact(digest.data(), digest.size());
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize digests list.", e);
  }
}

std::shared_ptr<CSerializableDigestsList> CSerializableDigestsList::Deserialize(io::binary_stream_tt& stream) {
  try {
    const auto count = stream.ReadValue<std::uint32_t>();
    // Every item takes at least its index and length: a count the stream
    // cannot hold fails before room is reserved for it.
    io::check_remaining(stream, count * kItemHeaderSize);
    auto list = std::make_shared<CSerializableDigestsList>();
    list->m_items.reserve(stream.Remaining() ? count : std::min<std::uint64_t>(count, kUnsizedReserve));
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto index = stream.ReadValue<std::uint64_t>();
      const auto length = stream.ReadValue<std::uint16_t>();
      digest_bytes_t digest(length, 0);
      if (length != 0) stream.ReadExact(digest.data(), length);
      list->m_items.emplace_back(index, std::move(digest));
    }
    return list;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to deserialize digests list.", e);
  }
}

}  // namespace digest
