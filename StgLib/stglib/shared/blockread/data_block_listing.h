// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/util/stg_path_helpers.h"
#include "compression/md5_digest_value.h"
#include "core/crypto/keyset_id.h"
#include "core/io/binary_stream.h"

// Records that describe single data blocks of a storage's items, as listings and cross-item
// lookups exchange them. Every form is little-endian with no padding; this file is the one place
// where each layout is written down.
namespace stglib::shared {

// Where a block record sits inside one item. 16 bytes: FIB block id u64, ordinal number u64.
struct SDataBlockAddr {
  static constexpr std::uint64_t kSerializedSize = 16;

  // The block of the backed-up file (for a patch or increment: the block it replaces).
  std::uint64_t fibBlockId = 0;
  // Position of the record inside the item: the cursor position of a listing.
  std::uint64_t ordinal = 0;

  void Write(io::binary_stream_tt& stream) const;
  void Read(io::binary_stream_tt& stream);

  auto operator<=>(const SDataBlockAddr&) const = default;
  bool operator==(const SDataBlockAddr&) const = default;
};

// An address plus the id of its item in the request's items path map. 20 bytes.
struct SDataBlockPath {
  static constexpr std::uint64_t kSerializedSize = 20;

  std::uint64_t fibBlockId = 0;
  std::uint64_t ordinal = 0;
  std::uint32_t itemId = 0;

  void Write(io::binary_stream_tt& stream) const;
  void Read(io::binary_stream_tt& stream);

  auto operator<=>(const SDataBlockPath&) const = default;
  bool operator==(const SDataBlockPath&) const = default;
};

// What is known of a block without reading it. 41 bytes: MD5 digest (16), key-set id (16, null
// for an unencrypted block), original size u32, compressed size u32, reserved u8 (written 0).
// An archived block carries its descriptor's leading 32-bit field and its archive reference in
// the two sizes.
struct SDataBlockProps {
  static constexpr std::uint64_t kSerializedSize = 41;

  digest::SMd5DigestValue digest;
  crypto::CKeySetId keySetId;
  std::uint32_t originalSize = 0;
  std::uint32_t compressedSize = 0;
  std::uint8_t reserved = 0;

  // The bytes the block takes in the data-block serialisation: 36 for the digest part, 20 more
  // with a key-set id, the stored data, and 4.
  std::uint64_t GetDataBlockSize() const;

  void Write(io::binary_stream_tt& stream) const;
  void Read(io::binary_stream_tt& stream);
};

// One entry of a listing of an item's blocks: address and props (57 bytes), archived flag u8,
// and for an archived block the archive block version id as u32 length and bytes.
struct SDataBlockListingRec {
  static constexpr std::uint64_t kFixedSize = 58;
  static constexpr std::uint64_t kMaxVersionIdLength = 1024;

  SDataBlockAddr address;
  SDataBlockProps props;
  // Non-zero for a block that lives in an archive backup.
  std::uint8_t archived = 0;

  // "Failed to set archive block version Id: length %1 is more than maximum %2" above 1024 bytes;
  // the record is then unchanged.
  void SetArchiveBlockVersionId(const std::string& versionId);
  const std::string& GetArchiveBlockVersionId() const { return m_archiveBlockVersionId; }

  void Write(io::binary_stream_tt& stream) const;
  void Read(io::binary_stream_tt& stream);

 private:
  std::string m_archiveBlockVersionId;
};

// Tags that open the three serialised lists (a layout number, not a record size), each followed
// by a u32 count and the records.
inline constexpr std::uint32_t kDataBlocksListingTag = 90;
inline constexpr std::uint32_t kDataBlockPathsTag = 20;
inline constexpr std::uint32_t kDataBlocksPropsTag = 41;

// The listing reader empties its target first; the paths and props readers append. Every failure
// gains the list's trace line; records read before it stay.
void SerializeDataBlocksListing(const std::vector<SDataBlockListingRec>& records, io::binary_stream_tt& stream);
void DeserializeDataBlocksListing(io::binary_stream_tt& stream, std::vector<SDataBlockListingRec>& records);
void SerializeDataBlockPaths(const std::vector<SDataBlockPath>& paths, io::binary_stream_tt& stream);
void DeserializeDataBlockPaths(io::binary_stream_tt& stream, std::vector<SDataBlockPath>& paths);
void SerializeDataBlocksProps(const std::vector<SDataBlockProps>& props, io::binary_stream_tt& stream);
void DeserializeDataBlocksProps(io::binary_stream_tt& stream, std::vector<SDataBlockProps>& props);

// Item paths (split, case-insensitive) to the ids the cross-item reader addresses them by. Ids
// are handed out 0, 1, 2, ... in order of addition and are 32 bits wide in the serialised form:
// u32 count, then per entry in map order u32 id, u32 length and the "/"-joined path.
using CItemsPathMap = std::map<split_path_t, std::uint64_t, stg_path_less_t>;

// A serialised map may hold at most this many entries.
inline constexpr std::uint32_t kMaxItemsPathMapEntries = 0xFFFFFF;

// The path's id, added with the next id when the map does not hold it.
std::uint32_t AddItemPath(CItemsPathMap& map, const std::string& path);
void SetItemPathId(CItemsPathMap& map, const std::string& path, std::uint32_t id);
// The first entry in map order with the id; "Items collection does not contain item with id '%1'".
split_path_t GetItemPathById(const CItemsPathMap& map, std::uint32_t id);
void SerializeItemsPathMap(const CItemsPathMap& map, io::binary_stream_tt& stream);
std::shared_ptr<CItemsPathMap> DeserializeItemsPathMap(io::binary_stream_tt& stream);

}  // namespace stglib::shared
