// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_metadata_items.h"

#include <utf8.h>

#include <cstring>

#include "core/exc/exceptions.h"
#include "core/util/le_coding.h"
#include "core/util/text_conv.h"

namespace disklib::vhdx::metadata {

namespace {

const char* bool_text(bool value) { return value ? "true" : "false"; }

std::string length_text(std::uint32_t requested, std::uint32_t needed) {
  return "requested length: " + std::to_string(requested) + ", needed length: " + std::to_string(needed);
}

}  // namespace

std::string utf16_to_utf8(const std::u16string& text) {
  std::string out;
  try {
    utf8::utf16to8(text.begin(), text.end(), std::back_inserter(out));
  } catch (const std::exception&) {
    throw exc::runtime_exc_t("VHDx:ParentLocatorMeta: Parent locator text is not valid UTF-16.");
  }
  return out;
}

void CheckItemRange(const base::partition_ptr_t& partition, std::uint64_t offset, std::uint64_t length,
                    const std::string& item) {
  const std::uint64_t size = partition->GetSize();
  if (offset > size || length > size - offset)
    throw exc::runtime_exc_t("VHDx:" + item + ".read: Item data [" + std::to_string(offset) + ", +" +
                             std::to_string(length) + ") lies beyond the metadata region of size " +
                             std::to_string(size));
}

void BaseMeta::NoProperty(const char* type, const std::string& name) const {
  throw exc::runtime_exc_t("VHDx:%1: No {%2} property with name '%3'", ObjectName(), std::string(type), name);
}

void BaseMeta::Dump(std::ostream& out) const {
  out << " Metaobject.Guid          : " << Guid.ToString() << "\n";
  out << " Metaobject.Offset        : " << Offset << "\n";
  out << " Metaobject.Length        : " << Length << "\n";
  out << " Metaobject.IsUser        : " << bool_text(IsUser) << "\n";
  out << " Metaobject.IsVirtualDisk : " << bool_text(IsVirtualDisk) << "\n";
  out << " Metaobject.IsRequired    : " << bool_text(IsRequired) << "\n";
}

std::string BaseMeta::StringProperty(const std::string& name) const { NoProperty("string", name); }
std::uint16_t BaseMeta::Uint16Property(const std::string& name) const { NoProperty("uint16", name); }
std::uint32_t BaseMeta::Uint32Property(const std::string& name) const { NoProperty("uint32", name); }
std::uint64_t BaseMeta::Uint64Property(const std::string& name) const { NoProperty("uint64", name); }
bool BaseMeta::BooleanProperty(const std::string& name) const { NoProperty("boolean", name); }
vhdx_guid_t BaseMeta::GuidProperty(const std::string& name) const { NoProperty("guid", name); }
void BaseMeta::SetStringProperty(const std::string& name, const std::string&) { NoProperty("string", name); }
void BaseMeta::SetUint16Property(const std::string& name, std::uint16_t) { NoProperty("uint16", name); }
void BaseMeta::SetUint32Property(const std::string& name, std::uint32_t) { NoProperty("uint32", name); }
void BaseMeta::SetUint64Property(const std::string& name, std::uint64_t) { NoProperty("uint64", name); }
void BaseMeta::SetBooleanProperty(const std::string& name, bool) { NoProperty("boolean", name); }
void BaseMeta::SetGuidProperty(const std::string& name, const vhdx_guid_t&) { NoProperty("guid", name); }

void FixedMeta::read(const base::partition_ptr_t& partition, std::uint64_t offset, std::uint32_t length) {
  if (length != DataLength()) throw exc::runtime_exc_t(LengthMessage(), length_text(length, DataLength()));
  std::uint8_t bytes[16] = {};
  partition->Read(offset, bytes, length);
  Decode(bytes);
}

void FixedMeta::write(const base::partition_ptr_t& partition, std::uint64_t offset) {
  std::uint8_t bytes[16] = {};
  Encode(bytes);
  partition->Write(offset, bytes, DataLength());
}

const char* FileParametersMeta::LengthMessage() const {
  return "VHDx:FileParametersMeta.read: Failed to read data, incorrect length (%1)";
}
void FileParametersMeta::Decode(const std::uint8_t* bytes) {
  m_blockSize = util::load_le<std::uint32_t>(bytes);
  m_flags = util::load_le<std::uint32_t>(bytes + 4);
}
void FileParametersMeta::Encode(std::uint8_t* bytes) const {
  util::store_le(bytes, m_blockSize);
  util::store_le(bytes + 4, m_flags);
}
void FileParametersMeta::Dump(std::ostream& out) const {
  BaseMeta::Dump(out);
  out << " Metaobject.Type          : {FileParameters}\n";
  out << " {*}.BlockSize            : " << m_blockSize << "\n";
  out << " {*}.LeaveBlocksAllocated : " << bool_text(BooleanProperty("LeaveBlocksAllocated")) << "\n";
  out << " {*}.HasParent            : " << bool_text(BooleanProperty("HasParent")) << "\n";
}
std::uint32_t FileParametersMeta::Uint32Property(const std::string& name) const {
  if (name == "BlockSize") return m_blockSize;
  return BaseMeta::Uint32Property(name);
}
bool FileParametersMeta::BooleanProperty(const std::string& name) const {
  if (name == "LeaveBlocksAllocated") return (m_flags & 1u) != 0;
  if (name == "HasParent") return (m_flags & 2u) != 0;
  return BaseMeta::BooleanProperty(name);
}
void FileParametersMeta::SetUint32Property(const std::string& name, std::uint32_t value) {
  if (name != "BlockSize") BaseMeta::SetUint32Property(name, value);
  m_blockSize = value;
}
void FileParametersMeta::SetBooleanProperty(const std::string& name, bool value) {
  std::uint32_t bit = 0;
  if (name == "LeaveBlocksAllocated")
    bit = 1;
  else if (name == "HasParent")
    bit = 2;
  else
    BaseMeta::SetBooleanProperty(name, value);
  m_flags = value ? m_flags | bit : m_flags & ~bit;
}

const char* VirtualDiskSizeMeta::LengthMessage() const {
  return "VHDx:VirtualDiskSizeMeta.read: Failed to read data, incorrect length (%1)";
}
void VirtualDiskSizeMeta::Decode(const std::uint8_t* bytes) { m_size = util::load_le<std::uint64_t>(bytes); }
void VirtualDiskSizeMeta::Encode(std::uint8_t* bytes) const { util::store_le(bytes, m_size); }
void VirtualDiskSizeMeta::Dump(std::ostream& out) const {
  BaseMeta::Dump(out);
  out << " Metaobject.Type          : {VirtualDiskSize}\n";
  out << " {*}.VirtualDiskSize      : " << m_size << "\n";
}
std::uint64_t VirtualDiskSizeMeta::Uint64Property(const std::string& name) const {
  if (name == "VirtualDiskSize") return m_size;
  return BaseMeta::Uint64Property(name);
}
void VirtualDiskSizeMeta::SetUint64Property(const std::string& name, std::uint64_t value) {
  if (name != "VirtualDiskSize") BaseMeta::SetUint64Property(name, value);
  m_size = value;
}

void SectorSizeMeta::Decode(const std::uint8_t* bytes) { m_size = util::load_le<std::uint32_t>(bytes); }
void SectorSizeMeta::Encode(std::uint8_t* bytes) const { util::store_le(bytes, m_size); }
std::uint32_t SectorSizeMeta::Uint32Property(const std::string& name) const {
  if (name == PropertyName()) return m_size;
  return BaseMeta::Uint32Property(name);
}
void SectorSizeMeta::SetUint32Property(const std::string& name, std::uint32_t value) {
  if (name != PropertyName()) BaseMeta::SetUint32Property(name, value);
  m_size = value;
}

const char* LogicalSectorSizeMeta::LengthMessage() const {
  return "VHDx:LogicalSectorSizeMeta.read: Failed to read data, incorrect length (%1)";
}
void LogicalSectorSizeMeta::Dump(std::ostream& out) const {
  BaseMeta::Dump(out);
  out << " Metaobject.Type          : {VirtualDiskLogicalSectorSize}\n";
  out << " {*}.LogicalSectorSize    : " << m_size << "\n";
}

const char* PhysicalSectorSizeMeta::LengthMessage() const {
  return "VHDx:PhysicalSectorSizeMeta.read: Failed to read data, incorrect length (%1)";
}
void PhysicalSectorSizeMeta::Dump(std::ostream& out) const {
  BaseMeta::Dump(out);
  out << " Metaobject.Type          : {VirtualDiskPhysicalSectorSize}\n";
  out << " {*}.PhysicalSectorSize   : " << m_size << "\n";
}

const char* Page83Meta::LengthMessage() const { return "VHDx:Page83Meta.read: Failed to read data, incorrect length (%1)"; }
void Page83Meta::Decode(const std::uint8_t* bytes) { m_dataGuid = vhdx_guid_t::FromBytes(bytes); }
void Page83Meta::Encode(std::uint8_t* bytes) const { m_dataGuid.ToBytes(bytes); }
void Page83Meta::Dump(std::ostream& out) const {
  BaseMeta::Dump(out);
  out << " Metaobject.Type          : {Page83Data}\n";
  out << " {*}.Page83Data           : " << m_dataGuid.ToString() << "\n";
}
vhdx_guid_t Page83Meta::GuidProperty(const std::string& name) const {
  if (name == "DataGuid") return m_dataGuid;
  return BaseMeta::GuidProperty(name);
}
void Page83Meta::SetGuidProperty(const std::string& name, const vhdx_guid_t& value) {
  if (name != "DataGuid") BaseMeta::SetGuidProperty(name, value);
  m_dataGuid = value;
}

void ParentLocatorMeta::read(const base::partition_ptr_t& partition, std::uint64_t offset, std::uint32_t length) {
  const auto bounded = [&](std::uint64_t at, std::uint64_t size) {
    if (at > length || size > length - at)
      throw exc::runtime_exc_t(
          "VHDx:ParentLocatorMeta.read: Failed to read data from meta data section (not enough data)");
  };
  bounded(0, kHeaderSize);
  std::uint8_t header[kHeaderSize];
  partition->Read(offset, header, kHeaderSize);
  const vhdx_guid_t type = vhdx_guid_t::FromBytes(header);
  if (type != vhdx_guid_t(guids::kVhdxParentLocatorType))
    throw exc::runtime_exc_t("VHDx:ParentLocatorMeta.read: Parent locator type '" + type.ToString() +
                             "' is not supported");
  std::memcpy(m_header, header, kHeaderSize);
  m_entries.clear();
  const std::uint16_t count = util::load_le<std::uint16_t>(header + 18);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t record[kRecordSize];
    bounded(kHeaderSize + kRecordSize * i, kRecordSize);
    partition->Read(offset + kHeaderSize + kRecordSize * i, record, kRecordSize);
    const std::uint32_t keyOffset = util::load_le<std::uint32_t>(record);
    const std::uint32_t valueOffset = util::load_le<std::uint32_t>(record + 4);
    const std::uint16_t keyLength = util::load_le<std::uint16_t>(record + 8);
    const std::uint16_t valueLength = util::load_le<std::uint16_t>(record + 10);
    // A key of one byte holds no UTF-16 unit: read as empty, it would be
    // written back with length 0, which no read takes.
    if (keyLength < 2 || keyOffset == 0)
      throw exc::runtime_exc_t(
          "VHDx:ParentLocatorMeta.read: Failed to read parent locator meta data structure (incorrect entry value: "
          "key_length = " +
          std::to_string(keyLength) + ", key_offset = " + std::to_string(keyOffset) + ")");
    const auto readText = [&](std::uint32_t at, std::uint16_t size) {
      bounded(at, size);
      std::vector<std::uint8_t> bytes(size);
      if (size != 0) partition->Read(offset + at, bytes.data(), size);
      std::u16string text(size / 2, u'\0');
      for (std::size_t k = 0; k < text.size(); ++k) text[k] = util::load_le<std::uint16_t>(bytes.data() + 2 * k);
      return text;
    };
    auto entry = std::make_shared<ParentLocatorEntry>();
    entry->Key = readText(keyOffset, keyLength);
    if (valueLength != 0) entry->Value = readText(valueOffset, valueLength);
    m_entries.push_back(std::move(entry));
  }
}

void ParentLocatorMeta::write(const base::partition_ptr_t& partition, std::uint64_t offset) {
  std::vector<std::uint8_t> bytes(DataLength(), 0);
  std::memcpy(bytes.data(), m_header, kHeaderSize);
  std::uint32_t cursor = kHeaderSize + kRecordSize * static_cast<std::uint32_t>(m_entries.size());
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    const auto& entry = *m_entries[i];
    const auto keyLength = static_cast<std::uint16_t>(2 * entry.Key.size());
    const auto valueLength = static_cast<std::uint16_t>(2 * entry.Value.size());
    std::uint8_t* record = bytes.data() + kHeaderSize + kRecordSize * i;
    util::store_le(record, cursor);
    util::store_le<std::uint32_t>(record + 4, cursor + keyLength);
    util::store_le(record + 8, keyLength);
    util::store_le(record + 10, valueLength);
    for (std::size_t k = 0; k < entry.Key.size(); ++k)
      util::store_le<std::uint16_t>(bytes.data() + cursor + 2 * k, entry.Key[k]);
    cursor += keyLength;
    for (std::size_t k = 0; k < entry.Value.size(); ++k)
      util::store_le<std::uint16_t>(bytes.data() + cursor + 2 * k, entry.Value[k]);
    cursor += valueLength;
  }
  partition->Write(offset, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

std::uint32_t ParentLocatorMeta::DataLength() const {
  std::uint32_t length = kHeaderSize;
  for (const auto& entry : m_entries)
    length += kRecordSize + static_cast<std::uint32_t>(2 * (entry->Key.size() + entry->Value.size()));
  return length;
}

void ParentLocatorMeta::Dump(std::ostream& out) const {
  BaseMeta::Dump(out);
  out << " Metaobject.Type          : {ParentLocator}\n";
  out << " {*}.parent_linkage       : " << StringProperty("KeyValue.parent_linkage") << "\n";
  out << " {*}.parent_linkage2      : " << StringProperty("KeyValue.parent_linkage2") << "\n";
  out << " {*}.relative_path        : " << StringProperty("KeyValue.relative_path") << "\n";
  out << " {*}.volume_path          : " << StringProperty("KeyValue.volume_path") << "\n";
  out << " {*}.absolute_win32_path  : " << StringProperty("KeyValue.absolute_win32_path") << "\n";
}

std::string ParentLocatorMeta::ValueByKey(const std::string& key) const {
  for (const auto& entry : m_entries)
    if (utf16_to_utf8(entry->Key) == key) return utf16_to_utf8(entry->Value);
  return std::string();
}

std::string ParentLocatorMeta::StringProperty(const std::string& name) const {
  static const char* const kKnown[] = {"parent_linkage", "parent_linkage2", "relative_path", "volume_path",
                                       "absolute_win32_path"};
  for (const char* key : kKnown)
    if (name == std::string("KeyValue.") + key) return ValueByKey(key);
  const std::string prefix = "KeyValue";
  if (name.size() >= 9 && name.compare(0, prefix.size(), prefix) == 0) {
    const std::string rest = name.substr(prefix.size());
    if (rest.size() <= 2 || rest.front() != '[' || rest.back() != ']')
      throw exc::runtime_exc_t("VHDx:ParentLocatorMeta.StringProperty: Failed to parse array index '" + rest + "'");
    const auto index = static_cast<std::int32_t>(util::str_to_int64(rest.substr(1, rest.size() - 2)));
    const std::uint16_t count = Uint16Property("KeyValueCount");
    // After a read the entries and the header's count agree; both bound the index all the same.
    if (index < 0 || index >= count || static_cast<std::size_t>(index) >= m_entries.size())
      throw exc::runtime_exc_t("VHDx:ParentLocatorMeta.StringProperty: Index out of a range (index: " +
                               std::to_string(index) + ", array size: " + std::to_string(count) + ")");
    const auto& entry = *m_entries[static_cast<std::size_t>(index)];
    return utf16_to_utf8(entry.Key) + ":" + utf16_to_utf8(entry.Value);
  }
  throw exc::runtime_exc_t("VHDx:%1: No {%2} property with name '%3'", std::string("StringProperty"),
                           std::string("string"), name);
}

std::uint16_t ParentLocatorMeta::Uint16Property(const std::string& name) const {
  if (name == "KeyValueCount") return util::load_le<std::uint16_t>(m_header + 18);
  return BaseMeta::Uint16Property(name);
}

vhdx_guid_t ParentLocatorMeta::GuidProperty(const std::string& name) const {
  if (name == "LocatorType") return vhdx_guid_t::FromBytes(m_header);
  return BaseMeta::GuidProperty(name);
}

void ParentLocatorMeta::SetStringProperty(const std::string&, const std::string&) { throw exc::runtime_exc_t("TODO"); }
void ParentLocatorMeta::SetUint16Property(const std::string&, std::uint16_t) { throw exc::runtime_exc_t("TODO"); }
void ParentLocatorMeta::SetGuidProperty(const std::string&, const vhdx_guid_t&) { throw exc::runtime_exc_t("TODO"); }

void RawMeta::read(const base::partition_ptr_t& partition, std::uint64_t offset, std::uint32_t length) {
  if (length == 0) throw exc::runtime_exc_t("VHDx:RawMeta.read: Failed to read zero length metadata block");
  // Bounded before the allocation: a length read from the table can be up to 4 GiB.
  CheckItemRange(partition, offset, length, "RawMeta");
  std::vector<std::uint8_t> data(length);
  partition->Read(offset, data.data(), length);
  m_data = std::move(data);
}

void RawMeta::write(const base::partition_ptr_t& partition, std::uint64_t offset) {
  if (!m_data.empty()) partition->Write(offset, m_data.data(), static_cast<std::uint32_t>(m_data.size()));
}

void RawMeta::Dump(std::ostream& out) const {
  BaseMeta::Dump(out);
  out << " Metaobject.Type          : {RawMetadataContainer}\n";
  out << " TODO                     : \n";
}

}  // namespace disklib::vhdx::metadata
