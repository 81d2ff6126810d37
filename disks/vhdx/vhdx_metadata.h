// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "disks/vhdx/vhdx_metadata_items.h"

namespace disklib::vhdx::region {

// The metadata table at the start of the metadata region (little-endian):
//   0  "metadata" (8)   8  u16 reserved   10 u16 EntryCount   12 reserved (20)
//   32 + 32 i: entry i = ItemId (16), u32 Offset, u32 Length, u32 flags
//              (bit 0 IsUser, bit 1 IsVirtualDisk, bit 2 IsRequired), u32 reserved
// Items are kept by object name; written, their data starts at 64 KiB in
// name order. Properties are reached by "ObjectName.PropertyName". No lock.
class CVhdxMetadata {
 public:
  static constexpr std::uint32_t kHeaderSize = 32;
  static constexpr std::uint32_t kEntrySize = 32;
  static constexpr std::uint32_t kMaxEntries = 2047;
  static constexpr std::uint32_t kDataStart = 65536;

  explicit CVhdxMetadata(base::partition_ptr_t region);
  virtual ~CVhdxMetadata() = default;

  void read(const base::partition_ptr_t& partition);
  void write(const base::partition_ptr_t& partition);
  void write() { write(m_region); }
  // The region the table was loaded from or formatted into.
  const base::partition_ptr_t& GetRegion() const { return m_region; }
  // The standard items of a new base disk, all values zero.
  void CreateNew();

  metadata::meta_ptr_t GetMetaObject(const std::string& name) const;
  // The item at the cursor, or none at the end.
  metadata::meta_ptr_t NextMetaObject();

  std::string StringProperty(const std::string& path) const;
  std::wstring WStringProperty(const std::string& path) const;
  std::uint32_t Uint32Property(const std::string& path) const;
  std::uint64_t Uint64Property(const std::string& path) const;
  bool BooleanProperty(const std::string& path) const;
  vhdx_guid_t GuidProperty(const std::string& path) const;
  void SetUint32Property(const std::string& path, std::uint32_t value);
  void SetUint64Property(const std::string& path, std::uint64_t value);
  void SetBooleanProperty(const std::string& path, bool value);
  void SetGuidProperty(const std::string& path, const vhdx_guid_t& value);

  // At the first "."; a path without one is refused.
  static void SplitPropertyPath(const std::string& path, std::string& object, std::string& property);
  const std::map<std::string, metadata::meta_ptr_t>& GetItems() const { return m_items; }

 private:
  metadata::meta_ptr_t Resolve(const std::string& path, std::string& property) const;

  base::partition_ptr_t m_region;
  std::map<std::string, metadata::meta_ptr_t> m_items;
  std::map<std::string, metadata::meta_ptr_t>::const_iterator m_cursor;
};

}  // namespace disklib::vhdx::region
