// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "disks/vhdx/vhdx_guid.h"
#include "disks/vhdx/vhdx_partition.h"

// The items of the metadata table: each reads, checks and writes its own
// bytes and answers typed properties by exact name. Values are not range
// checked here. No locks.
namespace disklib::vhdx::metadata {

class BaseMeta {
 public:
  virtual ~BaseMeta() = default;
  virtual std::string ObjectName() const { return "?"; }
  virtual void read(const base::partition_ptr_t& partition, std::uint64_t offset, std::uint32_t length) = 0;
  virtual void write(const base::partition_ptr_t& partition, std::uint64_t offset) = 0;
  virtual std::uint32_t DataLength() const = 0;
  virtual void Dump(std::ostream& out) const;
  virtual std::string StringProperty(const std::string& name) const;
  virtual std::uint16_t Uint16Property(const std::string& name) const;
  virtual std::uint32_t Uint32Property(const std::string& name) const;
  virtual std::uint64_t Uint64Property(const std::string& name) const;
  virtual bool BooleanProperty(const std::string& name) const;
  virtual vhdx_guid_t GuidProperty(const std::string& name) const;
  virtual void SetStringProperty(const std::string& name, const std::string& value);
  virtual void SetUint16Property(const std::string& name, std::uint16_t value);
  virtual void SetUint32Property(const std::string& name, std::uint32_t value);
  virtual void SetUint64Property(const std::string& name, std::uint64_t value);
  virtual void SetBooleanProperty(const std::string& name, bool value);
  virtual void SetGuidProperty(const std::string& name, const vhdx_guid_t& value);

  // The table entry's fields.
  vhdx_guid_t Guid;
  std::uint32_t Offset = 0;
  std::uint32_t Length = 0;
  bool IsUser = false;
  bool IsVirtualDisk = false;
  bool IsRequired = false;

 protected:
  [[noreturn]] void NoProperty(const char* type, const std::string& name) const;
};

using meta_ptr_t = std::shared_ptr<BaseMeta>;

// Items of one fixed length; `kLength` bytes are read and written.
class FixedMeta : public BaseMeta {
 public:
  void read(const base::partition_ptr_t& partition, std::uint64_t offset, std::uint32_t length) override;
  void write(const base::partition_ptr_t& partition, std::uint64_t offset) override;

 protected:
  virtual const char* LengthMessage() const = 0;
  virtual void Decode(const std::uint8_t* bytes) = 0;
  virtual void Encode(std::uint8_t* bytes) const = 0;
};

class FileParametersMeta : public FixedMeta {
 public:
  std::string ObjectName() const override { return "FileParameters"; }
  std::uint32_t DataLength() const override { return 8; }
  void Dump(std::ostream& out) const override;
  std::uint32_t Uint32Property(const std::string& name) const override;
  bool BooleanProperty(const std::string& name) const override;
  void SetUint32Property(const std::string& name, std::uint32_t value) override;
  void SetBooleanProperty(const std::string& name, bool value) override;

 private:
  const char* LengthMessage() const override;
  void Decode(const std::uint8_t* bytes) override;
  void Encode(std::uint8_t* bytes) const override;

  std::uint32_t m_blockSize = 0;
  // Bit 0 LeaveBlocksAllocated, bit 1 HasParent; other bits kept as read.
  std::uint32_t m_flags = 0;
};

class VirtualDiskSizeMeta : public FixedMeta {
 public:
  std::string ObjectName() const override { return "VirtualDiskSize"; }
  std::uint32_t DataLength() const override { return 8; }
  void Dump(std::ostream& out) const override;
  std::uint64_t Uint64Property(const std::string& name) const override;
  void SetUint64Property(const std::string& name, std::uint64_t value) override;

 private:
  const char* LengthMessage() const override;
  void Decode(const std::uint8_t* bytes) override;
  void Encode(std::uint8_t* bytes) const override;

  std::uint64_t m_size = 0;
};

// The logical and the physical sector size items.
class SectorSizeMeta : public FixedMeta {
 public:
  std::uint32_t DataLength() const override { return 4; }
  std::uint32_t Uint32Property(const std::string& name) const override;
  void SetUint32Property(const std::string& name, std::uint32_t value) override;

 protected:
  virtual const char* PropertyName() const = 0;
  void Decode(const std::uint8_t* bytes) override;
  void Encode(std::uint8_t* bytes) const override;

  std::uint32_t m_size = 0;
};

class LogicalSectorSizeMeta : public SectorSizeMeta {
 public:
  std::string ObjectName() const override { return "LogicalSectorSize"; }
  void Dump(std::ostream& out) const override;

 private:
  const char* PropertyName() const override { return "LogicalSectorSize"; }
  const char* LengthMessage() const override;
};

class PhysicalSectorSizeMeta : public SectorSizeMeta {
 public:
  std::string ObjectName() const override { return "PhysicalSectorSize"; }
  void Dump(std::ostream& out) const override;

 private:
  const char* PropertyName() const override { return "PhysicalSectorSize"; }
  const char* LengthMessage() const override;
};

class Page83Meta : public FixedMeta {
 public:
  std::string ObjectName() const override { return "Page83"; }
  std::uint32_t DataLength() const override { return 16; }
  void Dump(std::ostream& out) const override;
  vhdx_guid_t GuidProperty(const std::string& name) const override;
  void SetGuidProperty(const std::string& name, const vhdx_guid_t& value) override;

 private:
  const char* LengthMessage() const override;
  void Decode(const std::uint8_t* bytes) override;
  void Encode(std::uint8_t* bytes) const override;

  vhdx_guid_t m_dataGuid;
};

struct ParentLocatorEntry {
  std::u16string Key;
  std::u16string Value;
};

// Header (LocatorType GUID, u16 reserved, u16 KeyValueCount), then
// KeyValueCount records (u32 KeyOffset, u32 ValueOffset, u16 KeyLength,
// u16 ValueLength; offsets from the item's start, lengths in bytes) and the
// UTF-16LE texts without terminator.
class ParentLocatorMeta : public BaseMeta {
 public:
  static constexpr std::uint32_t kHeaderSize = 20;
  static constexpr std::uint32_t kRecordSize = 12;

  std::string ObjectName() const override { return "ParentLocator"; }
  void read(const base::partition_ptr_t& partition, std::uint64_t offset, std::uint32_t length) override;
  // Texts packed after the records, each key followed by its value.
  void write(const base::partition_ptr_t& partition, std::uint64_t offset) override;
  std::uint32_t DataLength() const override;
  void Dump(std::ostream& out) const override;
  // "KeyValue.<known key>" or "KeyValue[<index>]" ("key:value").
  std::string StringProperty(const std::string& name) const override;
  std::uint16_t Uint16Property(const std::string& name) const override;
  vhdx_guid_t GuidProperty(const std::string& name) const override;
  void SetStringProperty(const std::string& name, const std::string& value) override;
  void SetUint16Property(const std::string& name, std::uint16_t value) override;
  void SetGuidProperty(const std::string& name, const vhdx_guid_t& value) override;

  // The value of the first entry of that key, or empty.
  std::string ValueByKey(const std::string& key) const;
  const std::vector<std::shared_ptr<ParentLocatorEntry>>& GetEntries() const { return m_entries; }

 private:
  std::uint8_t m_header[kHeaderSize] = {};
  std::vector<std::shared_ptr<ParentLocatorEntry>> m_entries;
};

// An item of unknown GUID, kept byte for byte so that it survives a rewrite.
class RawMeta : public BaseMeta {
 public:
  explicit RawMeta(std::string name) : m_name(std::move(name)) {}

  std::string ObjectName() const override { return m_name; }
  void read(const base::partition_ptr_t& partition, std::uint64_t offset, std::uint32_t length) override;
  void write(const base::partition_ptr_t& partition, std::uint64_t offset) override;
  std::uint32_t DataLength() const override { return static_cast<std::uint32_t>(m_data.size()); }
  void Dump(std::ostream& out) const override;
  const std::vector<std::uint8_t>& GetData() const { return m_data; }

 private:
  std::string m_name;
  std::vector<std::uint8_t> m_data;
};

// UTF-16 to UTF-8; broken text fails with a message that names it.
std::string utf16_to_utf8(const std::u16string& text);

// Refuses an item range that leaves the partition before anything is allocated for it.
void CheckItemRange(const base::partition_ptr_t& partition, std::uint64_t offset, std::uint64_t length,
                    const std::string& item);

}  // namespace disklib::vhdx::metadata
