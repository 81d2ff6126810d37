// SPDX-License-Identifier: GPL-3.0-or-later
// Item information and attributes: the conversions from the wire records
// and to and from the file-system layer's file information.
#include "nfs/nfs_item_info.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/platform_exceptions.h"
#include "tests/support/exception_text.h"

namespace iteminfotest {

using testsupport::what_of;

// Host, mount and prefix type 0 are fixed, since these tests differ only in the path.
std::shared_ptr<nfs::CNfsViPath> PathOf(const std::string& path) {
  return std::make_shared<nfs::CNfsViPath>("10.0.0.5", "/export", path, 0);
}

// Attributes are the defaults because only the type and the last path component, "name", matter to
// the type conversions.
nfs::CNfsItemInfo Item(nfs::ENfsItemType type) {
  return nfs::CNfsItemInfo(PathOf("dir/name"), type, nfs::CNfsItemAttrs::MakeDefault());
}

TEST(NfsItemInfo, ItemTypesMapToFileTypesAndBack) {
  struct row_t {
    std::uint8_t item;
    util::file_type_t file;
  };
  // Types 0, 1 and 4 each have a file type of their own. Types 2, 3, 5 and 6 fall together into
  // special, and 7 and 8 into unknown, so the item type cannot be recovered from those.
  const row_t rows[] = {{0, util::file_type_t::file},    {1, util::file_type_t::directory},
                        {2, util::file_type_t::special}, {3, util::file_type_t::special},
                        {4, util::file_type_t::symlink}, {5, util::file_type_t::special},
                        {6, util::file_type_t::special}, {7, util::file_type_t::unknown},
                        {8, util::file_type_t::unknown}};
  for (const auto& row : rows) {
    // Cast to int because a std::uint8_t would be printed as a character.
    SCOPED_TRACE(int(row.item));
    const auto info = nfs::NfsTypeToFileType(Item(static_cast<nfs::ENfsItemType>(row.item)));
    EXPECT_TRUE(info.type.present);
    EXPECT_EQ(info.type.value, row.file);
    EXPECT_TRUE(info.name.present);
    EXPECT_EQ(info.name.value, "name");
    if (row.file == util::file_type_t::file || row.file == util::file_type_t::directory ||
        row.file == util::file_type_t::symlink) {
      // The path is passed in separately because the record carries only the last component; the
      // result keeps the whole "dir/name".
      const auto back = nfs::FileTypeToNfsType(PathOf("dir/name"), info);
      EXPECT_EQ(static_cast<int>(back->GetType()), row.item);
      EXPECT_EQ(back->GetPath()->GetPath(), "dir/name");
    }
  }

  // 9 is the first value past the table. The message gives the number in decimal and as two hex
  // digits, followed by the name of the function that refused it.
  EXPECT_EQ(what_of<exc::CInvalidEnumValue>([] { nfs::NfsTypeToFileType(Item(static_cast<nfs::ENfsItemType>(9))); }),
            "Invalid enum value: [9 (0x09)], Enum type: [nfs::ENfsItemType]\nNfsTypeToFileType");
  EXPECT_EQ(what_of<exc::CInvalidEnumValue>(
                [] { nfs::NfsTypeToFileType(Item(static_cast<nfs::ENfsItemType>(200))); }),
            "Invalid enum value: [200 (0xc8)], Enum type: [nfs::ENfsItemType]\nNfsTypeToFileType");
  for (const auto type : {util::file_type_t::unknown, util::file_type_t::special}) {
    util::file_info_t info;
    info.type.set(type);
    // This enum prints with eight hex digits. Seven zeros plus the decimal number give the right
    // text only while both enum values are single digits.
    EXPECT_EQ(what_of<exc::CInvalidEnumValue>([&] { nfs::FileTypeToNfsType(PathOf("x"), info); }),
              "Invalid enum value: [" + std::to_string(int(type)) + " (0x0000000" + std::to_string(int(type)) +
                  ")], Enum type: [util::file_type_t]\nCouldn't convert FileType to NfsType");
  }
  // The null path is what gets reported, although the record has no type set either.
  EXPECT_EQ(what_of([] { nfs::FileTypeToNfsType(nullptr, util::file_info_t{}); }), "Uninitialize file path passed");
}

TEST(NfsItemInfo, Fattr3KeepsSecondsModeAndNumericIds) {
  nfs::fattr3 a;
  // Needs 33 bits (4294967297), so a size cut to 32 bits would show up as 1.
  a.size = 0x1'0000'0001ull;
  // The nanoseconds are dropped, not rounded: 100 s and 999999999 ns must give 100, not 101.
  a.atime = {100, 999999999};
  a.mtime = {200, 1};
  a.ctime = {300, 2};
  // Has a bit above the nine permission bits, which must survive the conversion too.
  a.mode = 04751;
  a.uid = 1000;
  // The largest 32-bit id is still an ordinary number here and must print unsigned, not as -1.
  a.gid = 4294967295u;
  const auto attrs = nfs::CNfsItemAttrs::FromFattr3(a);
  EXPECT_EQ(attrs->GetSize(), 0x1'0000'0001ull);
  EXPECT_EQ(attrs->GetAccessTime(), 100);
  EXPECT_EQ(attrs->GetModifyTime(), 200);
  EXPECT_EQ(attrs->GetChangeTime(), 300);
  // The NFSv3 attributes carry no creation time, so it stays 0.
  EXPECT_EQ(attrs->GetCreationTime(), 0);
  EXPECT_EQ(attrs->GetSecurity()->GetMode(), 04751u);
  EXPECT_EQ(attrs->GetSecurity()->GetOwner()->GetValue(), 1000u);
  EXPECT_EQ(attrs->GetSecurity()->GetGroup()->ToString(), "4294967295");
  EXPECT_TRUE(attrs->GetSecurity()->GetSecurityBytes().empty());

  const auto none = nfs::CNfsItemAttrs::MakeDefault();
  EXPECT_EQ(none->GetSize(), 0u);
  EXPECT_EQ(none->GetModifyTime(), 0);
  // 493 is 0755 in decimal: 7 * 64 + 5 * 8 + 5.
  EXPECT_EQ(none->GetSecurity()->GetMode(), 493u);
  // All 64 bits are set in the default ids, a value that no 32-bit id from the wire can equal, not
  // even 4294967295.
  EXPECT_EQ(none->GetSecurity()->GetOwner()->GetValue(), ~0ull);
  EXPECT_EQ(none->GetSecurity()->GetGroup()->GetValue(), ~0ull);
}

// A record as the file-system layer fills it, with or without principals.
util::file_info_t Record(bool principals) {
  util::file_info_t info;
  info.type.set(util::file_type_t::file);
  info.size.set(77);
  info.meta.access_time = util::CDateTime(10);
  info.meta.modification_time = util::CDateTime(20);
  info.meta.creation_time = util::CDateTime(30);
  // The record holds the mode's octal digits as a decimal number: 640 here stands for the bits
  // 0640, which are 416 in decimal.
  info.meta.mode.set(640);
  info.meta.owner.set(501);
  info.meta.group.set(20);
  info.meta.security = {1, 2, 3};
  PosixXattrs xattrs;
  // An attribute unrelated to NFS, there to show when FillFileInfo keeps the list and when it
  // replaces it.
  xattrs.Add({"user.note", "x"});
  if (principals) {
    xattrs.Add({nfs::kNfs4OwnerKey, "alice@example"});
    xattrs.Add({nfs::kNfs4GroupKey, "staff@example"});
    // A second owner under the same key: the tests expect the first, "alice@example", to win.
    xattrs.Add({nfs::kNfs4OwnerKey, "second@example"});
  } else {
    // An owner principal without a group one is not enough: the numeric ids 501 and 20 are then
    // used for both.
    xattrs.Add({nfs::kNfs4OwnerKey, "alice@example"});
  }
  info.meta.xattrs.set(xattrs);
  return info;
}

TEST(NfsItemInfo, FileInfoGivesNumericIdsOrPrincipals) {
  struct row_t {
    bool principals;
    std::int64_t change, creation;
    std::string owner, group;
    std::vector<std::uint8_t> bytes;
  };
  // The two forms read the same record differently. With numeric ids the record's creation time 30
  // becomes the change time, and the creation time and security bytes stay empty. With principals
  // the change time is the modification time 20, the creation time is 30 and the bytes are taken
  // over.
  const row_t rows[] = {{false, 30, 0, "501", "20", {}}, {true, 20, 30, "alice@example", "staff@example", {1, 2, 3}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.principals);
    const auto attrs = nfs::CNfsItemAttrs::FromFileInfo(Record(row.principals));
    EXPECT_EQ(attrs->GetSize(), 77u);
    EXPECT_EQ(attrs->GetAccessTime(), 10);
    EXPECT_EQ(attrs->GetModifyTime(), 20);
    EXPECT_EQ(attrs->GetChangeTime(), row.change);
    EXPECT_EQ(attrs->GetCreationTime(), row.creation);
    // Octal on purpose: the record's decimal 640 has been turned into mode bits.
    EXPECT_EQ(attrs->GetSecurity()->GetMode(), 0640u);
    EXPECT_EQ(attrs->GetSecurity()->GetOwner()->ToString(), row.owner);
    EXPECT_EQ(attrs->GetSecurity()->GetGroup()->ToString(), row.group);
    EXPECT_EQ(attrs->GetSecurity()->GetSecurityBytes(), row.bytes);
  }
  // Absent times count as 0.
  const auto empty = nfs::CNfsItemAttrs::FromFileInfo(util::file_info_t{});
  EXPECT_EQ(empty->GetAccessTime(), 0);
  EXPECT_EQ(empty->GetChangeTime(), 0);
}

TEST(NfsItemInfo, FillFileInfoWritesPrincipalsAsTheTwoKeysOnly) {
  // The arguments are size, access, modification and change time, mode, owner and group. The mode
  // is octal here and must come out as the decimal digits 755.
  const auto numeric = std::make_shared<nfs::CNfsItemAttrs>(5, 1, 2, 3, 0755, 7, 8);
  util::file_info_t kept = Record(false);
  numeric->FillFileInfo(kept);
  EXPECT_EQ(kept.size.value, 5u);
  EXPECT_EQ(kept.meta.access_time.GetTime(), 1);
  EXPECT_EQ(kept.meta.modification_time.GetTime(), 2);
  // The creation time in the record is filled from the modification time 2, not from the change
  // time 3.
  EXPECT_EQ(kept.meta.creation_time.GetTime(), 2);
  EXPECT_EQ(kept.meta.mode.value, 755u);
  EXPECT_EQ(kept.meta.owner.value, 7u);
  EXPECT_EQ(kept.meta.group.value, 8u);
  // With numeric ids the attribute list is left as it was: "user.note" and the lone owner key are
  // both still there. The security bytes, however, are cleared.
  EXPECT_EQ(kept.meta.xattrs.value.Count(), 2u);
  EXPECT_TRUE(kept.meta.security.empty());

  const auto principals = std::make_shared<nfs::CNfsItemAttrs>(
      5, 1, 2, 3, 4,
      std::make_shared<nfs::CNfsItemSecurityAttrs>(0600, std::make_shared<nfs::CNfs4Id>("bob@x"),
                                                   std::make_shared<nfs::CNfs4Id>("wheel@x"),
                                                   std::vector<std::uint8_t>{9, 9}));
  // Starts with four attributes, "user.note" and a duplicate owner among them. Filling in
  // principals replaces the whole list, so exactly two remain.
  util::file_info_t replaced = Record(true);
  principals->FillFileInfo(replaced);
  // A principal such as "bob@x" has no number, so the numeric owner is written as 0, overwriting
  // the 501 that was there.
  EXPECT_EQ(replaced.meta.owner.value, 0u);
  EXPECT_EQ(replaced.meta.mode.value, 600u);
  ASSERT_EQ(replaced.meta.xattrs.value.Count(), 2u);
  // The order is fixed as well: owner first, then group.
  EXPECT_EQ(replaced.meta.xattrs.value.At(0), (PosixXattrs::SXattr{nfs::kNfs4OwnerKey, "bob@x"}));
  EXPECT_EQ(replaced.meta.xattrs.value.At(1), (PosixXattrs::SXattr{nfs::kNfs4GroupKey, "wheel@x"}));
  EXPECT_EQ(replaced.meta.security, (util::byte_vector_t{9, 9}));

  // What goes out comes back: the record's octal digits are the item's bits.
  const auto again = nfs::CNfsItemAttrs::FromFileInfo(replaced);
  EXPECT_EQ(again->GetSecurity()->GetMode(), 0600u);
  EXPECT_TRUE(again->GetSecurity()->GetOwner()->IsEqual(nfs::CNfs4Id("bob@x")));
  // The part after the @ counts in the comparison, so the same user name in another domain is
  // another owner.
  EXPECT_FALSE(again->GetSecurity()->GetOwner()->IsEqual(nfs::CNfs4Id("bob@y")));
}

TEST(NfsItemInfo, Sattr3SetsWhatTheAttributesHoldAndNeverTheSize) {
  // Attributes made for a size hold the default mode 0755 but no ids and no times, so only the
  // mode is marked as set. The size can be read back from the attributes, yet it is not sent.
  const auto sized = nfs::CNfsItemAttrs::MakeForSize(4096)->ToSattr3();
  EXPECT_TRUE(sized.set_mode);
  EXPECT_EQ(sized.mode, 0755u);
  EXPECT_FALSE(sized.set_size);
  EXPECT_FALSE(sized.set_uid);
  EXPECT_FALSE(sized.set_gid);
  EXPECT_EQ(sized.set_atime, nfs::kDontChange);
  EXPECT_EQ(sized.set_mtime, nfs::kDontChange);
  EXPECT_EQ(nfs::CNfsItemAttrs::MakeForSize(4096)->GetSize(), 4096u);

  // Zero means different things per field: mode 0 counts as absent and is not sent, while uid 0 is
  // a real owner and is. The gid 4294967294 is near the top of what fits in 32 bits. The change
  // time 13 has no place in the record.
  const auto full = nfs::CNfsItemAttrs(9, 11, 12, 13, 0, 0, 4294967294ull).ToSattr3();
  EXPECT_EQ(full.set_atime, nfs::kSetToClientTime);
  EXPECT_EQ(full.atime.seconds, 11u);
  EXPECT_EQ(full.atime.nseconds, 0u);
  EXPECT_EQ(full.set_mtime, nfs::kSetToClientTime);
  EXPECT_EQ(full.mtime.seconds, 12u);
  EXPECT_FALSE(full.set_mode);
  EXPECT_TRUE(full.set_uid);
  EXPECT_EQ(full.uid, 0u);
  EXPECT_TRUE(full.set_gid);
  EXPECT_EQ(full.gid, 4294967294u);
  EXPECT_FALSE(full.set_size);

  // Cut to 32 bits these would name another owner or another time.
  for (const auto& attrs : {nfs::CNfsItemAttrs(0, 0, 0, 0, 0, 1ull << 32, ~0ull),
                            nfs::CNfsItemAttrs(0, 1ll << 32, 0, 0, 0, ~0ull, ~0ull),
                            nfs::CNfsItemAttrs(0, -1, 0, 0, 0, ~0ull, ~0ull)})
    EXPECT_NE(what_of([&] { attrs.ToSattr3(); }), testsupport::kNoException);
}

}  // namespace iteminfotest
