// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "fs/path_factory.h"
#include "fs/relative/relative_fs_operations.h"
#include "logging/context/common_lib_ctx.h"

// The path factory's routing with every back-end replaced by a tagged stand-in.
namespace path_factory_test {

using fslib::fs_backend_t;

// A back-end that only says which row of the table made it.
class tagged_fs_t : public fslib::fs_operations_t {
 public:
  explicit tagged_fs_t(std::string tag) : tag(std::move(tag)) {}
  const std::string tag;

  // Being noreturn, it lets the overrides below that return a value do without a return statement.
  // Routing that called an operation while choosing a back-end would show up as this exception.
  [[noreturn]] static void No() { throw exc::runtime_exc_t("tagged_fs_t"); }
  fslib::file_rstream_ptr_t OpenFile4Read(const std::string&) override { No(); }
  fslib::file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string&) override { No(); }
  fslib::file_rstream_ptr_t OpenDisk4Read(const std::string&) override { No(); }
  fslib::file_wstream_ptr_t OpenFile4Write(const std::string&, std::uint64_t) override { No(); }
  fslib::file_wstream_ptr_t CreateNewFile(const std::string&, std::uint64_t, bool) override { No(); }
  void CreateDir(const std::string&) override { No(); }
  bool IsFileExist(const std::string&) override { No(); }
  void DeleteFile(const std::string&) override { No(); }
  bool IsRenameSupported() override { No(); }
  void RenameFile(const std::string&, const std::string&) override { No(); }
  fslib::backup_media_ptr_t GetBackupMedia() override { No(); }
  util::file_info_t GetFileMetadata(const std::string&) override { No(); }
  fslib::metadata_status_t SetFileMetadata(const util::file_info_t&, const std::string&) override { No(); }
  bool TryGetSymLinkInfo(const std::string&, std::string&) override { No(); }
  bool CreateSymLink(const std::string&, const std::string&) override { No(); }
};

const std::vector<std::pair<fs_backend_t, std::string>> kBackends = {
    {fs_backend_t::flr, "flr"}, {fs_backend_t::nfc, "nfc"},         {fs_backend_t::memory, "memory"},
    {fs_backend_t::s3, "s3"},   {fs_backend_t::glacier, "glacier"}, {fs_backend_t::host, "host"},
};

// Every back-end replaced by a tagged stand-in for the test's life.
class PathFactoryRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [backend, tag] : kBackends) {
      // SetFsBackendMaker returns the maker it replaces, which is kept for TearDown. The tag is
      // copied by an init-capture because a structured binding cannot be captured plainly before
      // C++20. The captured this ties the maker to the fixture's life.
      m_saved[backend] = fslib::SetFsBackendMaker(backend, [tag = tag, this](const fslib::fs_operations_params_t& p) {
        lastParams = p;
        return std::make_shared<tagged_fs_t>(tag);
      });
    }
  }
  void TearDown() override {
    for (auto& [backend, maker] : m_saved) fslib::SetFsBackendMaker(backend, maker);
  }

  static std::string Tag(const fslib::fs_operations_ptr_t& fs) {
    if (auto* relative = dynamic_cast<fslib::relative::relative_fs_operations*>(fs.get()))
      return "relative(" + Tag(relative->GetInner()) + ")";
    if (auto* tagged = dynamic_cast<tagged_fs_t*>(fs.get())) return tagged->tag;
    return "?";
  }
  // Failures become text too, so one comparison covers both a route and a refusal.
  static std::string Route(const std::string& path) {
    try {
      return Tag(fslib::GetFsOperations(path, nullptr));
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  }

  fslib::fs_operations_params_t lastParams;

 private:
  // A row that had no maker is saved as an empty one, and restoring it leaves the row unavailable
  // again.
  std::map<fs_backend_t, fslib::fs_backend_maker_t> m_saved;
};

}  // namespace path_factory_test
