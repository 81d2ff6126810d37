// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/util/file_info.h"
#include "nfs/v3/nfs3_records.h"
#include "nfs/nfs_path.h"

// What the NFS client reports of one file-system object, the same for both
// protocol versions, and its conversions to and from the file information
// of the file-system layer.
namespace nfs {

struct Nfs4ItemRecord;

// A version 4.1 principal ("user@domain"); its number is 0.
class CNfs4Id : public INfsId {
 public:
  explicit CNfs4Id(std::string name) : m_name(std::move(name)) {}
  bool IsEqual(const INfsId& other) const override { return other.ToString() == m_name; }
  std::string ToString() const override { return m_name; }
  std::uint64_t GetValue() const override { return 0; }

 private:
  std::string m_name;
};

class CNfsItemSecurityAttrs {
 public:
  CNfsItemSecurityAttrs(std::uint32_t mode, std::shared_ptr<INfsId> owner, std::shared_ptr<INfsId> group,
                        std::vector<std::uint8_t> securityBytes);

  std::uint32_t GetMode() const { return m_mode; }
  const std::shared_ptr<INfsId>& GetOwner() const { return m_owner; }
  const std::shared_ptr<INfsId>& GetGroup() const { return m_group; }
  // Opaque; what the file information's security buffer holds.
  const std::vector<std::uint8_t>& GetSecurityBytes() const { return m_securityBytes; }

 private:
  std::uint32_t m_mode;
  std::shared_ptr<INfsId> m_owner;
  std::shared_ptr<INfsId> m_group;
  std::vector<std::uint8_t> m_securityBytes;
};

// Never changed once made. Times are whole seconds.
class CNfsItemAttrs {
 public:
  CNfsItemAttrs(std::uint64_t size, std::int64_t accessTime, std::int64_t modifyTime, std::int64_t changeTime,
                std::int64_t creationTime, std::shared_ptr<const CNfsItemSecurityAttrs> security);
  // Version 3: no creation time, numeric owner and group, no security bytes.
  CNfsItemAttrs(std::uint64_t size, std::int64_t accessTime, std::int64_t modifyTime, std::int64_t changeTime,
                std::uint32_t mode, std::uint64_t uid, std::uint64_t gid);

  // Nanoseconds are dropped.
  static std::shared_ptr<const CNfsItemAttrs> FromFattr3(const fattr3& attributes);
  // With both "nfs4.owner_name" and "nfs4.group_name" among the extended
  // attributes, owner and group are those principals, the change time is
  // the modify time and the record's status-change time becomes the
  // creation time; otherwise the ids are numeric and there is no creation time.
  static std::shared_ptr<const CNfsItemAttrs> FromFileInfo(const util::file_info_t& info);
  // From the version 4.1 library's record: the change time is the modify
  // time, owner and group are principals; only the seconds of the times.
  static std::shared_ptr<const CNfsItemAttrs> FromNfs4Record(const Nfs4ItemRecord& record,
                                                             std::vector<std::uint8_t> securityBytes);
  // The record the library's attribute call takes: the creation time is the
  // modify time, nanoseconds and type 0, owner and group texts cut to fit.
  void FillNfs4Record(Nfs4ItemRecord& record) const;
  // Size 0, every time 0, mode 0755, owner and group not set.
  static std::shared_ptr<const CNfsItemAttrs> MakeDefault();
  // The default attributes with this size: what a size change sends.
  static std::shared_ptr<const CNfsItemAttrs> MakeForSize(std::uint64_t size);

  // What SETATTR, MKDIR and CREATE set: times that are not 0 (client time),
  // a mode that is not 0, ids that are set; never the size. A time or id
  // beyond 32 bits is refused, not cut.
  sattr3 ToSattr3() const;

  // Size, times, mode (as the record's decimal-coded octal) and ids;
  // principals also replace the extended
  // attributes with their two keys.
  void FillFileInfo(util::file_info_t& info) const;

  std::uint64_t GetSize() const { return m_size; }
  std::int64_t GetAccessTime() const { return m_accessTime; }
  std::int64_t GetModifyTime() const { return m_modifyTime; }
  std::int64_t GetChangeTime() const { return m_changeTime; }
  std::int64_t GetCreationTime() const { return m_creationTime; }
  const std::shared_ptr<const CNfsItemSecurityAttrs>& GetSecurity() const { return m_security; }

 private:
  std::uint64_t m_size;
  std::int64_t m_accessTime;
  std::int64_t m_modifyTime;
  std::int64_t m_changeTime;
  std::int64_t m_creationTime;
  std::shared_ptr<const CNfsItemSecurityAttrs> m_security;
};

inline constexpr const char* kNfs4OwnerKey = "nfs4.owner_name";
inline constexpr const char* kNfs4GroupKey = "nfs4.group_name";

class CNfsItemInfo {
 public:
  CNfsItemInfo(std::shared_ptr<CNfsViPath> path, ENfsItemType type, std::shared_ptr<const CNfsItemAttrs> attributes)
      : m_path(std::move(path)), m_type(type), m_attributes(std::move(attributes)) {}

  const std::shared_ptr<CNfsViPath>& GetPath() const { return m_path; }
  ENfsItemType GetType() const { return m_type; }
  const std::shared_ptr<const CNfsItemAttrs>& GetAttributes() const { return m_attributes; }

 private:
  std::shared_ptr<CNfsViPath> m_path;
  ENfsItemType m_type;
  std::shared_ptr<const CNfsItemAttrs> m_attributes;
};

// The item's name, type and attributes; a type above 8:
// exc::CInvalidEnumValue "NfsTypeToFileType".
util::file_info_t NfsTypeToFileType(const CNfsItemInfo& item);
// "Uninitialize file path passed" for no path; a record that is not a file,
// directory or link: exc::CInvalidEnumValue "Couldn't convert FileType to NfsType".
std::shared_ptr<CNfsItemInfo> FileTypeToNfsType(const std::shared_ptr<CNfsViPath>& path,
                                                const util::file_info_t& info);

}  // namespace nfs
