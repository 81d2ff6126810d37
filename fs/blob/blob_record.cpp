// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/blob/blob_record.h"

#include <bit>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/util/format.h"

namespace fslib::blobfs {

static_assert(std::endian::native == std::endian::little, "blob records are stored in the machine's byte order");

namespace {

template <class T>
void Put(char* out, T value) {
  std::memcpy(out, &value, sizeof(T));
}

template <class T>
T Get(const char* in) {
  T value;
  std::memcpy(&value, in, sizeof(T));
  return value;
}

[[noreturn]] void Damaged(std::uint64_t position, const std::string& what) {
  throw exc::runtime_exc_t("Blob record at [%1]: %2", position, what);
}

}  // namespace

std::uint32_t WriteBlobRecordHeader(char* out, blob_record_kind_t kind, std::string_view name,
                                    std::uint64_t payloadSize) {
  if (name.size() > blob_record_layout_t::kMaxNameSize)
    throw exc::runtime_exc_t("Blob record name is too long (%1 bytes, at most 65535): [%2]",
                             static_cast<std::uint64_t>(name.size()), std::string(name));
  const std::uint64_t size = blob_record_layout_t::kHeaderSize + name.size() + payloadSize;
  if (size > UINT32_MAX) throw exc::runtime_exc_t("Blob record is too large (%1 bytes)", size);
  Put<std::uint32_t>(out, static_cast<std::uint32_t>(size));
  Put<std::uint32_t>(out + 4, static_cast<std::uint32_t>(kind));
  Put<std::uint16_t>(out + 8, static_cast<std::uint16_t>(name.size()));
  if (!name.empty()) std::memcpy(out + blob_record_layout_t::kHeaderSize, name.data(), name.size());
  return static_cast<std::uint32_t>(size);
}

std::vector<blob_record_view_t> ParseBlobRecords(std::string_view blob) {
  std::vector<blob_record_view_t> records;
  std::string_view lastName;
  std::uint64_t position = 0;
  while (position < blob.size()) {
    const std::uint64_t left = blob.size() - position;
    const char* at = blob.data() + position;
    if (left < blob_record_layout_t::kHeaderSize)
      Damaged(position, util::str_format("header needs 10 bytes, %1 left", left));
    const std::uint32_t size = Get<std::uint32_t>(at);
    const std::uint32_t kind = Get<std::uint32_t>(at + 4);
    const std::uint16_t nameSize = Get<std::uint16_t>(at + 8);
    if (size > left) Damaged(position, util::str_format("record size %1 exceeds the %2 bytes left", size, left));
    if (size < blob_record_layout_t::kHeaderSize + std::uint64_t{nameSize})
      Damaged(position, util::str_format("record size %1 is smaller than its header and name (%2 bytes)", size,
                                         blob_record_layout_t::kHeaderSize + nameSize));

    blob_record_view_t record;
    record.position = position;
    record.kind = static_cast<blob_record_kind_t>(kind);
    record.carriesName = nameSize != 0;
    if (record.carriesName) lastName = std::string_view(at + blob_record_layout_t::kHeaderSize, nameSize);
    record.name = lastName;
    record.payload = std::string_view(at + blob_record_layout_t::kHeaderSize + nameSize,
                                      size - blob_record_layout_t::kHeaderSize - nameSize);
    const std::string_view payload = record.payload;
    switch (record.kind) {
      case blob_record_kind_t::create_dir:
      case blob_record_kind_t::create_file:
        if (payload.size() != 1)
          Damaged(position, util::str_format("flag payload of %1 bytes instead of 1", payload.size()));
        record.flag = static_cast<std::uint8_t>(payload[0]);
        break;
      case blob_record_kind_t::data: {
        if (payload.size() < blob_record_layout_t::kDataPrefixSize)
          Damaged(position,
                  util::str_format("data payload of %1 bytes is shorter than its 12-byte prefix", payload.size()));
        record.fileOffset = Get<std::uint64_t>(payload.data());
        const std::uint32_t length = Get<std::uint32_t>(payload.data() + 8);
        if (length > blob_record_layout_t::kMaxDataSize)
          Damaged(position, util::str_format("data length %1 exceeds the limit of 31457280", length));
        if (length != payload.size() - blob_record_layout_t::kDataPrefixSize)
          Damaged(position, util::str_format("data length %1 does not match the %2 bytes of the record", length,
                                             payload.size() - blob_record_layout_t::kDataPrefixSize));
        record.data = payload.substr(blob_record_layout_t::kDataPrefixSize);
        break;
      }
      case blob_record_kind_t::metadata: {
        if (payload.size() < blob_record_layout_t::kMetadataPrefixSize)
          Damaged(position,
                  util::str_format("metadata payload of %1 bytes is shorter than its 4-byte prefix", payload.size()));
        const std::uint32_t length = Get<std::uint32_t>(payload.data());
        if (length != payload.size() - blob_record_layout_t::kMetadataPrefixSize)
          Damaged(position, util::str_format("metadata length %1 does not match the %2 bytes of the record", length,
                                             payload.size() - blob_record_layout_t::kMetadataPrefixSize));
        record.data = payload.substr(blob_record_layout_t::kMetadataPrefixSize);
        break;
      }
      default:
        Damaged(position, util::str_format("unknown kind %1", kind));
    }
    records.push_back(record);
    position += size;
  }
  return records;
}

}  // namespace fslib::blobfs
