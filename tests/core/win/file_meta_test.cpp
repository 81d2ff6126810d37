// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/file_meta.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/io/filetime.h"
#include "core/util/file_info.h"
#include "core/util/text_conv.h"
#include "core/win/filesys.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using testing::HasSubstr;
using testsupport::temp_dir_t;
using testsupport::what_of;

class zone_scope_t {
 public:
  explicit zone_scope_t(const char* zone) {
    _putenv_s("TZ", zone);
    _tzset();
  }
  ~zone_scope_t() {
    _putenv_s("TZ", "");
    _tzset();
  }
};

std::string MakeFile(const temp_dir_t& dir, const std::string& name, const std::string& content) {
  const std::string path = dir / name;
  std::ofstream(path, std::ios::binary) << content;
  return util::filesys::FixPath(path);
}

TEST(WinFileMeta, KindsComeFromTheArchiveDirectoryAndReparseBits) {
  struct row_t {
    DWORD attributes;
    util::file_type_t kind;
  };
  for (const row_t& row : {row_t{FILE_ATTRIBUTE_ARCHIVE, util::file_type_t::file},
                           row_t{FILE_ATTRIBUTE_NORMAL, util::file_type_t::unknown},
                           row_t{FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE, util::file_type_t::directory},
                           row_t{FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, util::file_type_t::directory},
                           row_t{FILE_ATTRIBUTE_REPARSE_POINT, util::file_type_t::symlink},
                           row_t{FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, util::file_type_t::file}}) {
    WIN32_FIND_DATAW data = {};
    data.dwFileAttributes = row.attributes | FILE_ATTRIBUTE_COMPRESSED;
    data.nFileSizeHigh = 1;
    data.nFileSizeLow = 2;
    data.ftCreationTime = util::CDateTime(1705320000).ToFileTime();
    data.ftLastAccessTime = util::CDateTime(1705320001).ToFileTime();
    data.ftLastWriteTime = util::CDateTime(1705320002).ToFileTime();
    wcscpy(data.cFileName, L"n\u00e4me");
    util::file_info_t info;
    util::filesys::FileInfoFromFindData(info, data);
    EXPECT_EQ(info.type.value, row.kind) << row.attributes;
    EXPECT_TRUE(info.type.present);
    EXPECT_EQ(info.meta.attributes.value.GetAttributes(), row.attributes & 0x31A7u) << row.attributes;
    EXPECT_EQ(info.size.value, 0x100000002u);
    EXPECT_EQ(info.name.value, "n\xc3\xa4me");
    EXPECT_EQ(info.meta.creation_time.GetTime(), 1705320000);
    EXPECT_EQ(info.meta.access_time.GetTime(), 1705320001);
    EXPECT_EQ(info.meta.modification_time.GetTime(), 1705320002);
  }
}

TEST(WinFileMeta, RealFilesAndFoldersAreDescribed) {
  temp_dir_t dir;
  const std::string file = MakeFile(dir, "f.bin", "12345");
  ASSERT_TRUE(SetFileAttributesW(util::utf8_to_wstr(file).c_str(), FILE_ATTRIBUTE_ARCHIVE));
  util::file_info_t info;
  util::filesys::GetFileInfo(info, file);
  EXPECT_EQ(info.type.value, util::file_type_t::file);
  EXPECT_EQ(info.name.value, "f.bin");
  EXPECT_EQ(info.size.value, 5u);
  EXPECT_TRUE(info.meta.IsValid());
  util::filesys::GetFileInfo(info, util::filesys::FixPath(dir.path()));
  EXPECT_EQ(info.type.value, util::file_type_t::directory);
}

TEST(WinFileMeta, AMissingPathIsFileNotFoundWithTheSystemsCode) {
  temp_dir_t dir;
  const std::string missing = util::filesys::FixPath(dir / "missing");
  try {
    util::file_info_t info;
    util::filesys::GetFileInfo(info, missing);
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    // Not found (2) or, through the long-path form, path not found (3).
    EXPECT_THAT(e.get_code(), testing::AnyOf(2, 3));
    EXPECT_THAT(e.what(), HasSubstr("File not found"));
    EXPECT_THAT(e.what(), HasSubstr("Can't get info for file [" + missing + "]."));
  }
}

// Times and attributes put onto another file come back exactly, in a zone
// with daylight saving and for a winter and a summer time.
TEST(WinFileMeta, AppliedTimesAndAttributesReadBackUnshiftedInBothSeasons) {
  zone_scope_t zone("CET-1CEST");
  temp_dir_t dir;
  const std::string source = MakeFile(dir, "source", "abc");
  const std::string target = MakeFile(dir, "target", "xyz");
  const FILETIME winter = util::CDateTime(1705320000).ToFileTime();
  const FILETIME summer = util::CDateTime(1721044800).ToFileTime();
  {
    const HANDLE handle = CreateFileW(util::utf8_to_wstr(source).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(handle, &winter, &summer, &winter));
    CloseHandle(handle);
  }
  ASSERT_TRUE(SetFileAttributesW(util::utf8_to_wstr(source).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  util::file_info_t info;
  util::filesys::GetFileInfo(info, source);
  EXPECT_EQ(info.meta.access_time.GetTime(), 1721044800);
  EXPECT_EQ(info.meta.modification_time.GetTime(), 1705320000);
  util::filesys::ApplyFileMeta(info, target);

  util::file_info_t applied;
  util::filesys::GetFileInfo(applied, target);
  EXPECT_EQ(applied.meta.creation_time, info.meta.creation_time);
  EXPECT_EQ(applied.meta.access_time, info.meta.access_time);
  EXPECT_EQ(applied.meta.modification_time, info.meta.modification_time);
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  ASSERT_TRUE(GetFileAttributesExW(util::utf8_to_wstr(target).c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(util::filetime_value(data.ftLastAccessTime), util::filetime_value(summer));
  EXPECT_EQ(util::filetime_value(data.ftLastWriteTime), util::filetime_value(winter));
  EXPECT_EQ(data.dwFileAttributes & 0x31A7u, static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
}

TEST(WinFileMeta, ARecordWithAnUnsetTimeChangesNothing) {
  temp_dir_t dir;
  const std::string target = MakeFile(dir, "target", "xyz");
  util::file_info_t before;
  util::filesys::GetFileInfo(before, target);
  util::file_info_t record = before;
  record.meta.access_time = util::CDateTime();
  record.meta.attributes.value = CFileAttributes(FILE_ATTRIBUTE_HIDDEN);
  const std::string text = what_of([&] { util::filesys::ApplyFileMeta(record, target); });
  EXPECT_THAT(text, HasSubstr("FileMeta is not valid."));
  EXPECT_THAT(text, HasSubstr("Can't apply meta for file [" + target + "]."));
  util::file_info_t after;
  util::filesys::GetFileInfo(after, target);
  EXPECT_EQ(after.meta.attributes.value.GetAttributes(), before.meta.attributes.value.GetAttributes());
  EXPECT_EQ(after.meta.modification_time, before.meta.modification_time);
}

}  // namespace
