// SPDX-License-Identifier: GPL-3.0-or-later
// Which back-end the path factory hands out for the prefixes the install
// fills, before and after the install.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs/path_factory.h"
#include "winfs/nullfs/nullfs_operations.h"
#include "winfs/winfs_backends.h"

namespace winfs_backends_test {

using fslib::fs_backend_t;

std::string Route(const std::string& path) {
  try {
    const auto fs = fslib::GetFsOperations(path, nullptr);
    if (dynamic_cast<fslib::nullfs::nullfs_operations_t*>(fs.get())) return "null";
    return "other";
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(WinFsBackends, WithoutTheInstallEachPrefixIsNotAvailable) {
  struct row_t {
    fs_backend_t backend;
    const char* path;
    const char* text;
  };
  const std::vector<row_t> rows = {
      {fs_backend_t::null, "NullFs://sink", "error: Null file system is not available in this build."},
      {fs_backend_t::vihttp, "viHttp://<urlSpec/>",
       "error: vSphere datastore HTTP file system is not available in this build."},
      {fs_backend_t::vddk, "vddk://<vddk/>", "error: VDDK file system is not available in this build."},
      {fs_backend_t::multi, "multi://<multilinks/>", "error: Multi path file system is not available in this build."},
  };
  for (const auto& row : rows) {
    const auto saved = fslib::SetFsBackendMaker(row.backend, nullptr);
    EXPECT_EQ(Route(row.path), row.text) << row.path;
    fslib::SetFsBackendMaker(row.backend, saved);
  }
}

TEST(WinFsBackends, TheNullPrefixIsNineCharactersInAnyCase) {
  fslib::winfs::InstallWinFsBackends();
  const std::vector<std::pair<std::string, std::string>> table = {
      {"NullFs://a/b.ksf", "null"},
      {"nullfs://a", "null"},
      {"NULLFS://", "null"},
      // Eight characters or fewer never name the sink.
      {"NullFs:/", "other"},
      {"NullFs", "other"},
      {"xNullFs://a", "other"},
#ifdef _WIN32
      // The tape refusal follows the null test and keeps its exact case.
      {"TapeFs://a", "error: TapeFs not supported."},
      {"tapefs://a", "other"},
      {"TAPEFS://a", "other"},
#else
      {"TapeFs://a", "other"},
#endif
  };
  for (const auto& [path, expected] : table) EXPECT_EQ(Route(path), expected) << path;
}

}  // namespace winfs_backends_test
