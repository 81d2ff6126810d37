// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_metadata.h"

#include <cstring>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/util/le_coding.h"
#include "core/util/text_conv.h"

namespace disklib::vhdx::region {

namespace {

constexpr char kSignature[8] = {'m', 'e', 't', 'a', 'd', 'a', 't', 'a'};

metadata::meta_ptr_t make_item(const vhdx_guid_t& id, std::uint32_t index) {
  using namespace metadata;
  if (id == vhdx_guid_t(guids::kFileParameters)) return std::make_shared<FileParametersMeta>();
  if (id == vhdx_guid_t(guids::kLogicalSectorSize)) return std::make_shared<LogicalSectorSizeMeta>();
  if (id == vhdx_guid_t(guids::kPage83)) return std::make_shared<Page83Meta>();
  if (id == vhdx_guid_t(guids::kParentLocator)) return std::make_shared<ParentLocatorMeta>();
  if (id == vhdx_guid_t(guids::kPhysicalSectorSize)) return std::make_shared<PhysicalSectorSizeMeta>();
  if (id == vhdx_guid_t(guids::kVirtualDiskSize)) return std::make_shared<VirtualDiskSizeMeta>();
  return std::make_shared<RawMeta>("$" + std::to_string(index));
}

}  // namespace

CVhdxMetadata::CVhdxMetadata(base::partition_ptr_t region) : m_region(std::move(region)), m_cursor(m_items.end()) {}

void CVhdxMetadata::read(const base::partition_ptr_t& partition) {
  std::uint8_t header[kHeaderSize];
  partition->Read(0, header, kHeaderSize);
  if (std::memcmp(header, kSignature, sizeof(kSignature)) != 0)
    throw exc::runtime_exc_t("VHDx:CVhdxMetadata.read: Bad metadata section signature");
  const std::uint16_t count = util::load_le<std::uint16_t>(header + 10);
  if (count > kMaxEntries)
    throw exc::runtime_exc_t("VHDx:CVhdxMetadata.read: Too many entries (entry count: " + std::to_string(count) +
                             ", maximum entry count: 2047)");
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t record[kEntrySize];
    partition->Read(kHeaderSize + kEntrySize * i, record, kEntrySize);
    const vhdx_guid_t id = vhdx_guid_t::FromBytes(record);
    auto item = make_item(id, i);
    item->Guid = id;
    item->Offset = util::load_le<std::uint32_t>(record + 16);
    item->Length = util::load_le<std::uint32_t>(record + 20);
    const std::uint32_t flags = util::load_le<std::uint32_t>(record + 24);
    item->IsUser = (flags & 1u) != 0;
    item->IsVirtualDisk = (flags & 2u) != 0;
    item->IsRequired = (flags & 4u) != 0;
    item->read(partition, item->Offset, item->Length);
    m_items[item->ObjectName()] = std::move(item);
  }
  m_cursor = m_items.end();
}

void CVhdxMetadata::write(const base::partition_ptr_t& partition) {
  std::uint8_t header[kHeaderSize] = {};
  std::memcpy(header, kSignature, sizeof(kSignature));
  util::store_le(header + 10, static_cast<std::uint16_t>(m_items.size()));
  partition->Write(0, header, kHeaderSize);
  m_cursor = m_items.begin();
  std::uint64_t data = kDataStart;
  std::uint64_t entry = kHeaderSize;
  while (const auto item = NextMetaObject()) {
    item->write(partition, data);
    std::uint8_t record[kEntrySize] = {};
    item->Guid.ToBytes(record);
    util::store_le(record + 16, static_cast<std::uint32_t>(data));
    util::store_le(record + 20, item->DataLength());
    util::store_le<std::uint32_t>(record + 24, (item->IsUser ? 1u : 0u) | (item->IsVirtualDisk ? 2u : 0u) |
                                                   (item->IsRequired ? 4u : 0u));
    partition->Write(entry, record, kEntrySize);
    data += item->DataLength();
    entry += kEntrySize;
  }
}

void CVhdxMetadata::CreateNew() {
  using namespace metadata;
  m_items.clear();
  const auto add = [&](meta_ptr_t item, const char* guid, std::uint32_t length, bool virtualDisk) {
    item->Guid = vhdx_guid_t(guid);
    item->Length = length;
    item->IsVirtualDisk = virtualDisk;
    item->IsRequired = true;
    m_items[item->ObjectName()] = std::move(item);
  };
  add(std::make_shared<FileParametersMeta>(), guids::kFileParameters, 8, false);
  add(std::make_shared<LogicalSectorSizeMeta>(), guids::kLogicalSectorSize, 4, true);
  add(std::make_shared<Page83Meta>(), guids::kPage83, 16, true);
  add(std::make_shared<PhysicalSectorSizeMeta>(), guids::kPhysicalSectorSize, 4, true);
  add(std::make_shared<VirtualDiskSizeMeta>(), guids::kVirtualDiskSize, 8, true);
  m_cursor = m_items.end();
}

metadata::meta_ptr_t CVhdxMetadata::GetMetaObject(const std::string& name) const {
  const auto it = m_items.find(name);
  if (it == m_items.end())
    throw exc::runtime_exc_t("VHDx:CVhdxMetadata: Failed to get metaobject with name '" + name + "'");
  return it->second;
}

metadata::meta_ptr_t CVhdxMetadata::NextMetaObject() {
  if (m_cursor == m_items.end()) return nullptr;
  return (m_cursor++)->second;
}

void CVhdxMetadata::SplitPropertyPath(const std::string& path, std::string& object, std::string& property) {
  const auto dot = path.find('.');
  if (dot == std::string::npos)
    throw exc::runtime_exc_t("VHDx: Incorrect property path '" + path +
                             "' (examples: 'ObjectName.PropertyName', 'ObjectName.PropertyName[3]')");
  object = path.substr(0, dot);
  property = path.substr(dot + 1);
}

metadata::meta_ptr_t CVhdxMetadata::Resolve(const std::string& path, std::string& property) const {
  std::string object;
  SplitPropertyPath(path, object, property);
  return GetMetaObject(object);
}

std::string CVhdxMetadata::StringProperty(const std::string& path) const {
  std::string property;
  const auto item = Resolve(path, property);
  return item->StringProperty(property);
}

std::wstring CVhdxMetadata::WStringProperty(const std::string& path) const {
  return util::utf8_to_wstr(StringProperty(path));
}

std::uint32_t CVhdxMetadata::Uint32Property(const std::string& path) const {
  std::string property;
  const auto item = Resolve(path, property);
  if (property == "Offset") return item->Offset;
  if (property == "Length") return item->Length;
  return item->Uint32Property(property);
}

std::uint64_t CVhdxMetadata::Uint64Property(const std::string& path) const {
  std::string property;
  const auto item = Resolve(path, property);
  return item->Uint64Property(property);
}

bool CVhdxMetadata::BooleanProperty(const std::string& path) const {
  std::string property;
  const auto item = Resolve(path, property);
  if (property == "IsUser") return item->IsUser;
  if (property == "IsVirtualDisk") return item->IsVirtualDisk;
  if (property == "IsRequired") return item->IsRequired;
  return item->BooleanProperty(property);
}

vhdx_guid_t CVhdxMetadata::GuidProperty(const std::string& path) const {
  std::string property;
  const auto item = Resolve(path, property);
  if (property == "Guid") return item->Guid;
  return item->GuidProperty(property);
}

void CVhdxMetadata::SetUint32Property(const std::string& path, std::uint32_t value) {
  std::string property;
  const auto item = Resolve(path, property);
  if (property == "Offset")
    item->Offset = value;
  else if (property == "Length")
    item->Length = value;
  else
    item->SetUint32Property(property, value);
}

void CVhdxMetadata::SetUint64Property(const std::string& path, std::uint64_t value) {
  std::string property;
  const auto item = Resolve(path, property);
  item->SetUint64Property(property, value);
}

void CVhdxMetadata::SetBooleanProperty(const std::string& path, bool value) {
  std::string property;
  const auto item = Resolve(path, property);
  if (property == "IsUser")
    item->IsUser = value;
  else if (property == "IsVirtualDisk")
    item->IsVirtualDisk = value;
  else if (property == "IsRequired")
    item->IsRequired = value;
  else
    item->SetBooleanProperty(property, value);
}

void CVhdxMetadata::SetGuidProperty(const std::string& path, const vhdx_guid_t& value) {
  std::string property;
  const auto item = Resolve(path, property);
  if (property == "Guid")
    item->Guid = value;
  else
    item->SetGuidProperty(property, value);
}

}  // namespace disklib::vhdx::region
