// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/blockread/data_block_listing.h"

#include <algorithm>
#include <limits>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/bounded_read.h"
#include "core/util/checked_cast.h"

namespace stglib::shared {

namespace {

// Room reserved up front when the stream cannot tell how much it holds.
constexpr std::uint64_t kUnknownReserve = 4096;

// Turns a short count from the digest's own Write into an exception; otherwise the fields written
// after it would sit at the wrong offsets for the reader.
void WriteDigest(const digest::SMd5DigestValue& digest, io::binary_stream_tt& stream) {
  const std::uint64_t written = digest.Write(stream);
  if (written != digest::SMd5DigestValue::kSize) io::throw_short_write(written, digest::SMd5DigestValue::kSize);
}

void WriteKeySetId(const crypto::CKeySetId& id, io::binary_stream_tt& stream) {
  const std::uint64_t written = id.Write(stream);
  if (written != crypto::CKeySetId::kSize) io::throw_short_write(written, crypto::CKeySetId::kSize);
}

// Reads the u32 tag and count of a list. A count is refused before anything is allocated for it
// when it is beyond the signed 32-bit range the lists allow or the stream cannot hold that many
// records; room is reserved only for what the stream can hold.
template <class Record>
std::uint32_t ReadListHeader(io::binary_stream_tt& stream, std::uint32_t expectedTag, const char* tagMessage,
                             std::uint64_t recordSize, std::vector<Record>& records, std::uint32_t& count) {
  // The tag comes first, so a list of another kind is refused before its count is interpreted.
  const auto tag = stream.ReadValue<std::uint32_t>();
  if (tag != expectedTag) {
    throw exc::runtime_exc_t(tagMessage, static_cast<std::int32_t>(tag), static_cast<std::int32_t>(expectedTag));
  }
  // The count goes out through the reference as soon as it is read, so a caller's error message
  // can name it even when a check below throws.
  count = stream.ReadValue<std::uint32_t>();
  if (count > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
    throw exc::runtime_exc_t("Invalid number of records in the serialized list: [%1].", count);
  // The count is below 2^31 here and the multiplication is 64-bit, so the product cannot wrap for
  // any record size up to 2^33.
  io::check_remaining(stream, count * recordSize);
  // With no known stream length this comes to 4096 records: a declared count of 1000000 then
  // reserves room for 4096, and the vector grows only as records are really read.
  const std::uint64_t fits = stream.Remaining().value_or(kUnknownReserve * recordSize) / recordSize;
  records.reserve(records.size() + static_cast<std::size_t>(std::min<std::uint64_t>(count, fits)));
  return count;
}

template <class Record>
void WriteList(const std::vector<Record>& records, std::uint32_t tag, io::binary_stream_tt& stream) {
  const auto count = util::checked_cast<std::uint32_t>(records.size());
  stream.WriteValue(tag);
  stream.WriteValue(count);
  for (const Record& record : records) record.Write(stream);
}

}  // namespace

void SDataBlockAddr::Write(io::binary_stream_tt& stream) const {
  stream.WriteValue(fibBlockId);
  stream.WriteValue(ordinal);
}

void SDataBlockAddr::Read(io::binary_stream_tt& stream) {
  stream.ReadValue(fibBlockId);
  stream.ReadValue(ordinal);
}

// Starts with the same two fields as SDataBlockAddr and adds the item id, which takes the place of
// a path text.
void SDataBlockPath::Write(io::binary_stream_tt& stream) const {
  stream.WriteValue(fibBlockId);
  stream.WriteValue(ordinal);
  stream.WriteValue(itemId);
}

void SDataBlockPath::Read(io::binary_stream_tt& stream) {
  stream.ReadValue(fibBlockId);
  stream.ReadValue(ordinal);
  stream.ReadValue(itemId);
}

std::uint64_t SDataBlockProps::GetDataBlockSize() const {
  // The key set id adds 20 bytes only when it is not null. A compressed size of 1000 gives 36 +
  // 1000 + 4 = 1040 without a key and 1060 with one. The size is widened first, so the sum is made
  // in 64 bits.
  return 36 + (keySetId.IsNull() ? 0 : 20) + static_cast<std::uint64_t>(compressedSize) + 4;
}

void SDataBlockProps::Write(io::binary_stream_tt& stream) const {
  WriteDigest(digest, stream);
  // Written even when null, unlike in GetDataBlockSize, so that the record keeps one fixed layout
  // and the reader needs no flag.
  WriteKeySetId(keySetId, stream);
  stream.WriteValue(originalSize);
  stream.WriteValue(compressedSize);
  stream.WriteValue(reserved);
}

void SDataBlockProps::Read(io::binary_stream_tt& stream) {
  digest = digest::SMd5DigestValue::Read(stream);
  keySetId.Read(stream);
  stream.ReadValue(originalSize);
  stream.ReadValue(compressedSize);
  stream.ReadValue(reserved);
}

void SDataBlockListingRec::SetArchiveBlockVersionId(const std::string& versionId) {
  // Checked before the assignment, so a refused id leaves the earlier one in place. A length equal
  // to the maximum is accepted.
  if (versionId.size() > kMaxVersionIdLength) {
    throw exc::runtime_exc_t("Failed to set archive block version Id: length %1 is more than maximum %2",
                             versionId.size(), kMaxVersionIdLength);
  }
  m_archiveBlockVersionId = versionId;
}

void SDataBlockListingRec::Write(io::binary_stream_tt& stream) const {
  address.Write(stream);
  props.Write(stream);
  stream.WriteValue(archived);
  // The id takes space only in archived records. One set on a record whose archived field is 0 is
  // not written and so does not survive a round trip.
  if (archived != 0) stream.WriteString(m_archiveBlockVersionId);
}

void SDataBlockListingRec::Read(io::binary_stream_tt& stream) {
  address.Read(stream);
  props.Read(stream);
  stream.ReadValue(archived);
  std::string versionId;
  if (archived != 0) stream.ReadString(versionId);
  // Going through the setter applies the length limit to text from the stream as well. For a
  // record that is not archived the text is empty, which clears an id left from earlier use of
  // this object.
  SetArchiveBlockVersionId(versionId);
}

void SerializeDataBlocksListing(const std::vector<SDataBlockListingRec>& records, io::binary_stream_tt& stream) {
  try {
    WriteList(records, kDataBlocksListingTag, stream);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize listing of data blocks, records number '%1'", records.size(), e);
  }
}

void DeserializeDataBlocksListing(io::binary_stream_tt& stream, std::vector<SDataBlockListingRec>& records) {
  // Declared outside the try block so that the handler can report it; it stays 0 if the failure
  // came before the count was read.
  std::uint32_t count = 0;
  try {
    // Old records go first, so after a failure the vector holds just the records read completely
    // before it.
    records.clear();
    ReadListHeader(stream, kDataBlocksListingTag, "Invalid size of data block listing record: [%1], expected: [%2]",
                   SDataBlockListingRec::kFixedSize, records, count);
    for (std::uint32_t i = 0; i < count; ++i) {
      SDataBlockListingRec record;
      record.Read(stream);
      records.push_back(std::move(record));
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to deserialize listing of data blocks, records count '%1'", count, e);
  }
}

void SerializeDataBlockPaths(const std::vector<SDataBlockPath>& paths, io::binary_stream_tt& stream) {
  try {
    WriteList(paths, kDataBlockPathsTag, stream);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize paths data blocks, records count '%1'", paths.size(), e);
  }
}

void DeserializeDataBlockPaths(io::binary_stream_tt& stream, std::vector<SDataBlockPath>& paths) {
  std::uint32_t count = 0;
  try {
    // These records have no optional part, so the size check covers the whole list before the
    // first one is read.
    ReadListHeader(stream, kDataBlockPathsTag, "Invalid size of data block paths record: [%1], expected: [%2]",
                   SDataBlockPath::kSerializedSize, paths, count);
    for (std::uint32_t i = 0; i < count; ++i) {
      SDataBlockPath path;
      path.Read(stream);
      paths.push_back(path);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to deserialize paths of data blocks, records count '%1'", count, e);
  }
}

void SerializeDataBlocksProps(const std::vector<SDataBlockProps>& props, io::binary_stream_tt& stream) {
  try {
    WriteList(props, kDataBlocksPropsTag, stream);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize props data blocks, records count '%1'", props.size(), e);
  }
}

void DeserializeDataBlocksProps(io::binary_stream_tt& stream, std::vector<SDataBlockProps>& props) {
  std::uint32_t count = 0;
  try {
    // The tag is the only thing that tells this list from the other two kinds, so reader and
    // writer must use the same constant.
    ReadListHeader(stream, kDataBlocksPropsTag, "Invalid size of data block blocksProps record: [%1], expected: [%2]",
                   SDataBlockProps::kSerializedSize, props, count);
    for (std::uint32_t i = 0; i < count; ++i) {
      SDataBlockProps record;
      record.Read(stream);
      props.push_back(record);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to deserialize props of data blocks, records count '%1'", count, e);
  }
}

std::uint32_t AddItemPath(CItemsPathMap& map, const std::string& path) {
  // The split form is the key, so two texts that split alike share one id.
  const split_path_t key = SplitStgPath(path);
  const auto found = map.find(key);
  if (found != map.end()) return util::checked_cast<std::uint32_t>(found->second);
  // The next id is the current number of entries: an empty map gives 0, then 1, then 2. New ids
  // are sure to be unused only while the map holds exactly the ids 0 to size - 1, which matters
  // when SetItemPathId has filled it.
  const auto id = util::checked_cast<std::uint32_t>(map.size());
  map.emplace(key, id);
  return id;
}

// Replaces the id of a path already present and does not check whether another path has the same
// id.
void SetItemPathId(CItemsPathMap& map, const std::string& path, std::uint32_t id) { map[SplitStgPath(path)] = id; }

split_path_t GetItemPathById(const CItemsPathMap& map, std::uint32_t id) {
  // The map is ordered by path, so finding an id takes a scan of the entries. If two paths share
  // an id, the first in map order is returned.
  for (const auto& [path, pathId] : map) {
    if (pathId == id) return path;
  }
  throw exc::runtime_exc_t("Items collection does not contain item with id '%1'", id);
}

void SerializeItemsPathMap(const CItemsPathMap& map, io::binary_stream_tt& stream) {
  try {
    stream.WriteValue(util::checked_cast<std::uint32_t>(map.size()));
    // Entries go out in path order, not id order, so each one carries its id explicitly.
    for (const auto& [path, id] : map) {
      stream.WriteValue(util::checked_cast<std::uint32_t>(id));
      stream.WriteString(JoinStgPath(path));
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize items path map", e);
  }
}

std::shared_ptr<CItemsPathMap> DeserializeItemsPathMap(io::binary_stream_tt& stream) {
  try {
    const auto count = stream.ReadValue<std::uint32_t>();
    // The limit is applied before the stream is asked whether it can hold that many entries.
    if (count > kMaxItemsPathMapEntries)
      throw exc::runtime_exc_t("Too many items are specified in serialized map (%1)", count);
    // Each entry holds at least its id and its text length.
    io::check_remaining(stream, static_cast<std::uint64_t>(count) * 8);
    // Filled as a separate object and returned only when every entry has been read, so a failure
    // hands out no partial map. If a path occurs twice, the id read last stays and the map ends up
    // smaller than the count.
    auto map = std::make_shared<CItemsPathMap>();
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto id = stream.ReadValue<std::uint32_t>();
      std::string text;
      stream.ReadString(text);
      (*map)[SplitStgPath(text)] = id;
    }
    return map;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to deserialize items path map.", e);
  }
}

}  // namespace stglib::shared
