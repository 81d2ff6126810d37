// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/nfs_item_info.h"

#include <algorithm>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/util/checked_cast.h"
#include "nfs/v41/nfs41_binding.h"

namespace nfs {

namespace {

constexpr std::uint64_t kNoId = ~0ull;

std::int64_t Seconds(const util::CDateTime& time) { return time.GetTime(); }

// The record keeps the permission bits as decimal-coded octal, the wire as bits.
std::uint32_t ModeBits(const FileMeta& meta) { return util::decimal_octal_to_mode(meta.mode.value) & 07777; }

}  // namespace

CNfsItemSecurityAttrs::CNfsItemSecurityAttrs(std::uint32_t mode, std::shared_ptr<INfsId> owner,
                                             std::shared_ptr<INfsId> group, std::vector<std::uint8_t> securityBytes)
    : m_mode(mode), m_owner(std::move(owner)), m_group(std::move(group)), m_securityBytes(std::move(securityBytes)) {}

CNfsItemAttrs::CNfsItemAttrs(std::uint64_t size, std::int64_t accessTime, std::int64_t modifyTime,
                             std::int64_t changeTime, std::int64_t creationTime,
                             std::shared_ptr<const CNfsItemSecurityAttrs> security)
    : m_size(size),
      m_accessTime(accessTime),
      m_modifyTime(modifyTime),
      m_changeTime(changeTime),
      m_creationTime(creationTime),
      m_security(std::move(security)) {}

CNfsItemAttrs::CNfsItemAttrs(std::uint64_t size, std::int64_t accessTime, std::int64_t modifyTime,
                             std::int64_t changeTime, std::uint32_t mode, std::uint64_t uid, std::uint64_t gid)
    : CNfsItemAttrs(size, accessTime, modifyTime, changeTime, 0,
                    std::make_shared<CNfsItemSecurityAttrs>(mode, std::make_shared<CNfs3Id>(uid),
                                                            std::make_shared<CNfs3Id>(gid),
                                                            std::vector<std::uint8_t>{})) {}

std::shared_ptr<const CNfsItemAttrs> CNfsItemAttrs::FromFattr3(const fattr3& a) {
  return std::make_shared<CNfsItemAttrs>(a.size, a.atime.seconds, a.mtime.seconds, a.ctime.seconds, a.mode, a.uid,
                                         a.gid);
}

// The record has one creation-time field with two meanings: with principals it stays the creation
// time, with numeric ids it is passed on as the change time.
std::shared_ptr<const CNfsItemAttrs> CNfsItemAttrs::FromFileInfo(const util::file_info_t& info) {
  const auto& meta = info.meta;
  std::string owner, group;
  // Both names must be there. With just one of them the record is read as numeric, and its
  // security bytes are then not carried over.
  if (meta.xattrs.present && meta.xattrs.value.Find(kNfs4OwnerKey, owner) &&
      meta.xattrs.value.Find(kNfs4GroupKey, group)) {
    const std::vector<std::uint8_t> bytes(meta.security.begin(), meta.security.end());
    return std::make_shared<CNfsItemAttrs>(
        info.size.value, Seconds(meta.access_time), Seconds(meta.modification_time), Seconds(meta.modification_time),
        Seconds(meta.creation_time),
        std::make_shared<CNfsItemSecurityAttrs>(ModeBits(meta), std::make_shared<CNfs4Id>(owner),
                                                std::make_shared<CNfs4Id>(group), bytes));
  }
  // On this side the record's creation time is the status-change time.
  return std::make_shared<CNfsItemAttrs>(info.size.value, Seconds(meta.access_time), Seconds(meta.modification_time),
                                         Seconds(meta.creation_time), ModeBits(meta), meta.owner.value,
                                         meta.group.value);
}

std::shared_ptr<const CNfsItemAttrs> CNfsItemAttrs::FromNfs4Record(const Nfs4ItemRecord& record,
                                                                   std::vector<std::uint8_t> securityBytes) {
  // The library terminates its texts; a record that does not is cut at its end.
  const auto text = [](const char (&field)[1024]) { return std::string(field, strnlen(field, sizeof(field))); };
  return std::make_shared<CNfsItemAttrs>(
      record.size, record.accessTime.seconds, record.modifyTime.seconds, record.modifyTime.seconds,
      record.creationTime.seconds,
      std::make_shared<CNfsItemSecurityAttrs>(record.mode, std::make_shared<CNfs4Id>(text(record.owner)),
                                              std::make_shared<CNfs4Id>(text(record.group)),
                                              std::move(securityBytes)));
}

// Works without security attributes too, unlike ToSattr3 and FillFileInfo: mode, owner and group
// then stay as in the fresh record.
void CNfsItemAttrs::FillNfs4Record(Nfs4ItemRecord& record) const {
  // Starts from a fresh record, so nothing the caller left in it survives, in fields not set below
  // either.
  record = Nfs4ItemRecord{};
  record.creationTime.seconds = m_modifyTime;
  record.accessTime.seconds = m_accessTime;
  record.modifyTime.seconds = m_modifyTime;
  record.type = 0;
  record.size = m_size;
  const auto put = [](char (&field)[1024], const std::shared_ptr<INfsId>& id) {
    const std::string text = id ? id->ToString() : std::string();
    // One byte is kept for the terminator: a text of 2000 bytes is cut to 1023 and field[1023]
    // becomes the zero. An absent id gives an empty text.
    const std::size_t n = std::min(text.size(), sizeof(field) - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
  };
  if (m_security) {
    record.mode = m_security->GetMode();
    put(record.owner, m_security->GetOwner());
    put(record.group, m_security->GetGroup());
  }
}

// Passed through ToSattr3, this result sets the mode 0755 and nothing else, since zero times and
// kNoId are left out there.
std::shared_ptr<const CNfsItemAttrs> CNfsItemAttrs::MakeDefault() {
  return std::make_shared<CNfsItemAttrs>(
      0, 0, 0, 0, 0,
      std::make_shared<CNfsItemSecurityAttrs>(0755, std::make_shared<CNfs3Id>(kNoId), std::make_shared<CNfs3Id>(kNoId),
                                              std::vector<std::uint8_t>{}));
}

std::shared_ptr<const CNfsItemAttrs> CNfsItemAttrs::MakeForSize(std::uint64_t size) {
  const auto none = MakeDefault();
  // The security object is shared, not copied, which works because it is held as const.
  return std::make_shared<CNfsItemAttrs>(size, 0, 0, 0, 0, none->GetSecurity());
}

// Each value has its own marker in the result, so a field left out here is one the request does
// not set. Needs security attributes with both an owner and a group, as they are read without a
// null check.
sattr3 CNfsItemAttrs::ToSattr3() const {
  sattr3 out;
  // Zero stands for "no time given", so the first second of 1970 cannot be sent as a time; the
  // same holds for the modify time below.
  if (m_accessTime != 0) {
    out.set_atime = kSetToClientTime;
    // Seconds are 64 bits here and unsigned 32 bits on the wire: 4294967295 still fits, while
    // 4294967296 or a negative time does not.
    out.atime = {util::checked_cast<std::uint32_t>(m_accessTime), 0};
  }
  if (m_modifyTime != 0) {
    out.set_mtime = kSetToClientTime;
    out.mtime = {util::checked_cast<std::uint32_t>(m_modifyTime), 0};
  }
  // A mode of 0 likewise counts as not given, so this call cannot ask for a file without
  // permission bits.
  if (m_security->GetMode() != 0) {
    out.set_mode = true;
    out.mode = m_security->GetMode();
  }
  // This test must come before the cast: kNoId has all 64 bits set and would be refused as too
  // large for 32 bits.
  if (m_security->GetOwner()->GetValue() != kNoId) {
    out.set_uid = true;
    out.uid = util::checked_cast<std::uint32_t>(m_security->GetOwner()->GetValue());
  }
  if (m_security->GetGroup()->GetValue() != kNoId) {
    out.set_gid = true;
    out.gid = util::checked_cast<std::uint32_t>(m_security->GetGroup()->GetValue());
  }
  return out;
}

// Writes into the caller's record and leaves its name and type alone; NfsTypeToFileType sets those
// before it calls this.
void CNfsItemAttrs::FillFileInfo(util::file_info_t& info) const {
  auto& meta = info.meta;
  info.size.set(m_size);
  meta.creation_time = util::CDateTime(m_modifyTime);
  meta.modification_time = util::CDateTime(m_modifyTime);
  meta.access_time = util::CDateTime(m_accessTime);
  // The mask drops bits above the permission, set-id and sticky bits: 0100644 becomes 0644, which
  // the record stores as the decimal number 644.
  meta.mode.set(util::mode_to_decimal_octal(m_security->GetMode() & 07777));
  // For principals both numbers are 0, so the names added below are what identifies them.
  meta.owner.set(m_security->GetOwner()->GetValue());
  meta.group.set(m_security->GetGroup()->GetValue());
  // Only the owner's class is tested; the group is taken to be of the same kind, as the factory
  // functions here make both ids alike. The keys are those FromFileInfo looks for, so a record
  // filled here is read back as principals. With numeric ids the record's extended attributes stay
  // untouched.
  if (dynamic_cast<const CNfs4Id*>(m_security->GetOwner().get()) != nullptr) {
    PosixXattrs names;
    names.Add({kNfs4OwnerKey, m_security->GetOwner()->ToString()});
    names.Add({kNfs4GroupKey, m_security->GetGroup()->ToString()});
    meta.xattrs.set(names);
  }
  const auto& bytes = m_security->GetSecurityBytes();
  // Replaces what the buffer held; numeric attributes made here have no security bytes, so for
  // them it ends up empty.
  meta.security.assign(bytes.begin(), bytes.end());
}

util::file_info_t NfsTypeToFileType(const CNfsItemInfo& item) {
  util::file_info_t info;
  info.name.set(item.GetPath()->GetName());
  // Several item types share one file type, so the mapping cannot be undone for all of them: a
  // socket becomes special and an attribute directory unknown, and FileTypeToNfsType refuses both.
  switch (item.GetType()) {
    case ENfsItemType::File:
      info.type.set(util::file_type_t::file);
      break;
    case ENfsItemType::Directory:
      info.type.set(util::file_type_t::directory);
      break;
    case ENfsItemType::Link:
      info.type.set(util::file_type_t::symlink);
      break;
    case ENfsItemType::AttrDir:
    case ENfsItemType::NamedAttr:
      info.type.set(util::file_type_t::unknown);
      break;
    case ENfsItemType::BlockDevice:
    case ENfsItemType::CharDevice:
    case ENfsItemType::Socket:
    case ENfsItemType::Fifo:
      info.type.set(util::file_type_t::special);
      break;
    default:
      throw MakeInvalidByteEnumValue(static_cast<std::uint8_t>(item.GetType()), "nfs::ENfsItemType",
                                     "NfsTypeToFileType");
  }
  item.GetAttributes()->FillFileInfo(info);
  return info;
}

std::shared_ptr<CNfsItemInfo> FileTypeToNfsType(const std::shared_ptr<CNfsViPath>& path,
                                                const util::file_info_t& info) {
  if (!path) throw exc::runtime_exc_t("Uninitialize file path passed");
  // Attributes are converted before the type is checked, so an error in them is reported ahead of
  // an unsupported type.
  auto attributes = CNfsItemAttrs::FromFileInfo(info);
  ENfsItemType type;
  switch (info.type.value) {
    case util::file_type_t::file:
      type = ENfsItemType::File;
      break;
    case util::file_type_t::directory:
      type = ENfsItemType::Directory;
      break;
    case util::file_type_t::symlink:
      type = ENfsItemType::Link;
      break;
    default:
      throw MakeInvalidEnumValue(static_cast<std::uint32_t>(info.type.value), "util::file_type_t",
                                 "Couldn't convert FileType to NfsType");
  }
  return std::make_shared<CNfsItemInfo>(path, type, std::move(attributes));
}

}  // namespace nfs
