// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/volume_info.h"

#include <cstring>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/win_sys_exc.h"
#include "core/util/text_conv.h"
#include "core/win/filesys.h"
#include "core/win/win_file.h"
#include "core/win/windows_api.h"
#include "tests/core/core_log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using testing::HasSubstr;
using testsupport::temp_dir_t;
using testsupport::what_of;

int g_calls = 0;
const wchar_t* g_answer = nullptr;

int CountingVolumePath(const wchar_t*, wchar_t* buffer, std::uint32_t size) {
  ++g_calls;
  if (!g_answer) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  wcsncpy(buffer, g_answer, size);
  return 1;
}

class volume_path_seam_t {
 public:
  explicit volume_path_seam_t(const wchar_t* answer) : m_previous(win::set_volume_path_call(&CountingVolumePath)) {
    g_calls = 0;
    g_answer = answer;
  }
  ~volume_path_seam_t() { win::set_volume_path_call(m_previous); }

 private:
  win::volume_path_call_t m_previous;
};

TEST(WinVolumeInfo, ADriveRootIsItsOwnMountPointWithoutASystemCall) {
  volume_path_seam_t seam(L"C:\\");
  struct row_t {
    const wchar_t* path;
    int calls;
  };
  for (const row_t& row : {row_t{L"C:\\", 0}, row_t{L"c:\\", 0}, row_t{L"Z:\\", 0}, row_t{L"C:", 1},
                           row_t{L"C:\\dir\\file", 1}, row_t{L"1:\\", 1}, row_t{L"C:/", 1}}) {
    g_calls = 0;
    const std::wstring mountPoint = win::GetVolumeMountPoint(row.path);
    EXPECT_EQ(g_calls, row.calls) << util::wstr_to_utf8(row.path);
    EXPECT_EQ(mountPoint, row.calls == 0 ? std::wstring(row.path) : std::wstring(L"C:\\"));
  }
}

TEST(WinVolumeInfo, TheSystemsVolumeFacts) {
  EXPECT_EQ(win::GetVolumeMountPoint(L"C:\\windows\\system32"), L"C:\\");
  EXPECT_EQ(win::GetFileSystemName(L"C:\\"), L"NTFS");
  EXPECT_FALSE(win::IsBlockCloningAvailable(L"C:\\windows"));
  EXPECT_THAT(what_of([] { win::GetFileSystemName(L"Q:\\"); }),
              HasSubstr("Failed to retrieve volume information. Path: Q:\\"));
}

TEST(WinVolumeInfo, AVolumeThatCannotBeQueriedHasNoBlockCloningAndOneErrorLine) {
  for (const wchar_t* answer : {static_cast<const wchar_t*>(nullptr), L"Q:\\"}) {
    volume_path_seam_t seam(answer);
    test::core_log_capture_t log;
    EXPECT_FALSE(win::IsBlockCloningAvailable(L"C:\\some\\file"));
    int errors = 0;
    for (const std::string& line : log.lines()) {
      if (line.find("Failed to check block cloning availability") != std::string::npos) ++errors;
    }
    EXPECT_EQ(errors, 1) << log.text();
  }
}

// A file stands in for a volume: the size query answers for its volume,
// the retrieval-pointer base request is refused (50).
class volume_file_t {
 public:
  explicit volume_file_t(const char* oemName) {
    std::string sector(4096, '\0');
    std::memcpy(&sector[3], oemName, 8);
    const std::string path = m_dir / "volume";
    std::ofstream(path, std::ios::binary) << sector;
    m_file = win::OpenExisting(util::filesys::FixPath(path));
  }
  win::handle_t handle() const { return m_file->GetHandle(); }

 private:
  temp_dir_t m_dir;
  win::win_file_ptr_t m_file;
};

TEST(WinVolumeInfo, ClusterGeometryAndTheFirstClusterOffset) {
  volume_file_t ntfs("NTFS    ");
  // From 6.1 on a refused base request is an error, NTFS or not.
  try {
    win::GetVolumeInfo(ntfs.handle(), 610);
    FAIL() << "no exception";
  } catch (const exc::win_sys_exc_t& e) {
    EXPECT_EQ(e.get_code(), ERROR_NOT_SUPPORTED);
    EXPECT_THAT(e.what(), HasSubstr("Failed to retrieve offset to the first logical cluster."));
  }
  // Before 6.1 the boot sector decides.
  const win::volume_info_t info = win::GetVolumeInfo(ntfs.handle(), 601);
  EXPECT_EQ(info.bytes_per_cluster, 4096u);
  EXPECT_GT(info.total_clusters, 0u);
  EXPECT_EQ(info.first_cluster_offset, 0u);
  volume_file_t fat("MSDOS5.0");
  EXPECT_THAT(what_of([&] { win::GetVolumeInfo(fat.handle(), 601); }),
              HasSubstr("Failed to retrieve offset to the first logical cluster."));
}

}  // namespace
