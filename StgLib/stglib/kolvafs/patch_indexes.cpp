// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs/patch_indexes.h"

#include <cstring>

#include "StgLib/stglib/shared/blockread/block_formats.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"

namespace stglib::kolvafs {

namespace {

// memcpy is used because a field can lie at an unaligned address, for example behind a digest
// whose length is not a multiple of 4. The value is taken in the machine's own byte order, as
// put_u32 writes it.
std::uint32_t u32_at(const char* bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

void put_u32(std::vector<char>& out, std::uint32_t value) {
  const auto* bytes = reinterpret_cast<const char*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(value));
}

// With 16-byte digests an entry takes 20 bytes. The digest size is widened before the addition,
// which could otherwise wrap at 32 bits.
std::uint64_t entry_size(std::uint32_t digestSize) { return 4 + std::uint64_t{digestSize}; }

}  // namespace

std::vector<char> encode_patch_index(const patch_index_t& entries, std::uint32_t digestSize) {
  // With 16-byte digests the limit is 52428 entries: 8 + 20 x 52428 = 1048568 bytes, and one more
  // would exceed 1048576. The limit also keeps the entry count within the 32-bit field written
  // below.
  const std::uint64_t size = kPatchIndexHeaderSize + entry_size(digestSize) * entries.size();
  // The index is written as one block and read back as one.
  if (size > kLegacyBlockSize)
    throw exc::runtime_exc_t(
        "A patch block index of [%1] entries with [%2]-byte digests takes [%3] bytes, more than "
        "one block of [%4] bytes.",
        static_cast<std::uint64_t>(entries.size()), digestSize, size, kLegacyBlockSize);
  std::vector<char> out;
  out.reserve(size);
  put_u32(out, digestSize);
  put_u32(out, static_cast<std::uint32_t>(entries.size()));
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const patch_index_entry_t& entry = entries[k];
    // The reader steps through the entries by one fixed size, so a single digest of another length
    // would shift each entry after it.
    if (entry.digest.size() != digestSize)
      throw exc::runtime_exc_t(
          "Patch block index entry [%1] has a digest of [%2] bytes; the storage's digests have "
          "[%3] bytes.",
          static_cast<std::uint64_t>(k), static_cast<std::uint64_t>(entry.digest.size()), digestSize);
    put_u32(out, entry.block_index);
    out.insert(out.end(), entry.digest.begin(), entry.digest.end());
  }
  return out;
}

// Returns the reason as text instead of throwing, so a caller can go on and rebuild the index. The
// header length is tested before the two header fields are read.
std::string check_patch_index(const void* content, std::uint64_t size, std::uint32_t digestSize,
                              std::uint64_t expectedCount) {
  const auto* bytes = static_cast<const char*>(content);
  if (size < kPatchIndexHeaderSize)
    return util::str_format("The index content is [%1] bytes long, shorter than its header.", size);
  const std::uint32_t storedDigestSize = u32_at(bytes);
  const std::uint32_t count = u32_at(bytes + 4);
  // Compared before the needed size is computed, because that size is right only if the stored
  // digests have the expected length.
  if (storedDigestSize != digestSize)
    return util::str_format("The index holds [%1]-byte digests; the storage's digests have [%2] bytes.",
                            storedDigestSize, digestSize);
  if (count != expectedCount)
    return util::str_format("The index holds [%1] entries; the patch has [%2] blocks.", count, expectedCount);
  // A cut-short index would be read past its end; it is rebuilt like any other that does not fit.
  const std::uint64_t needed = kPatchIndexHeaderSize + entry_size(digestSize) * count;
  // Three entries with 16-byte digests need 8 + 3 x 20 = 68 bytes. Longer content is accepted, and
  // what follows the last entry is ignored.
  if (size < needed)
    return util::str_format("The index content is [%1] bytes long; its [%2] entries need [%3].", size, count, needed);
  return std::string();
}

// The stored digest size is not compared with digestSize here, so check_patch_index has to come
// first. Entries are appended to what the vector already holds; pass an empty one to get just the
// index.
void decode_patch_index(const void* content, std::uint64_t size, std::uint32_t digestSize, patch_index_t& entries) {
  const auto* bytes = static_cast<const char*>(content);
  // A content shorter than the header counts as 0 entries, so the count field is not read past its
  // end. The next test then throws for it.
  const std::uint32_t count = size < kPatchIndexHeaderSize ? 0 : u32_at(bytes + 4);
  if (size < kPatchIndexHeaderSize || size < kPatchIndexHeaderSize + entry_size(digestSize) * count)
    throw exc::runtime_exc_t("Patch block index content of [%1] bytes is too short for [%2] entries.", size, count);
  const char* at = bytes + kPatchIndexHeaderSize;
  for (std::uint32_t k = 0; k < count; ++k) {
    patch_index_entry_t entry;
    entry.block_index = u32_at(at);
    entry.digest.assign(at + 4, at + 4 + digestSize);
    entries.push_back(std::move(entry));
    at += entry_size(digestSize);
  }
}

}  // namespace stglib::kolvafs
