// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/blocks_vector.h"

#include "core/exc/exceptions.h"
#include "core/util/buf_reader.h"

namespace cnt {

// Decodes a block list through one forward-moving reader, so the fields must be read in stored
// order.
std::shared_ptr<CBlocksVector> CBlocksVector::Read(const std::shared_ptr<array_t<char>>& buffer) {
  CBufReader reader(buffer);
  auto list = std::make_shared<CBlocksVector>();
  list->value = reader.ReadInt32();
  const auto count = static_cast<std::uint64_t>(reader.ReadInt64());
  const std::uint64_t remaining = buffer->size() - reader.GetPosition();
  // Dividing the remaining bytes cannot overflow, as multiplying the count could. A negative
  // stored count turns into a huge unsigned one and is refused too; 20 bytes left admit 2 values.
  if (count > remaining / 8)
    throw exc::runtime_exc_t("The block list announces %1 blocks, but only %2 bytes remain.", count, remaining);
  list->blocks.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) list->blocks.push_back(static_cast<std::uint64_t>(reader.ReadInt64()));
  return list;
}

}  // namespace cnt
