// SPDX-License-Identifier: GPL-3.0-or-later
// "viHttp://" paths: what the path names, which files come into memory and
// which stream, what the back-end refuses, and whole transfers through a
// connection registered in the vSphere connection pool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "fs/mem/mem_rstream.h"
#include "fs/path_factory.h"
#include "httpfs/http_streams.h"
#include "httpfs/vi_httpfs_operations.h"
#include "tests/httpfs/datastore_peer.h"
#include "tests/support/exception_text.h"
#include "vsphere/vim/vi_connections_pool.h"

namespace {

namespace ds = testsupport::datastore;
namespace http = fslib::httpfs;
using testing::HasSubstr;

const char kConnection[] = "vi-http-test";

void register_connection() {
  kolvavi::get_vi_connections_pool()->AllocateConnection(std::make_shared<kolvavi::vi_connection_spec_t>(
      kConnection, "127.0.0.1", ds::port("TLS"), ds::kUser, ds::kPassword, ds::openssl_sha1()));
}

std::string vi_path(const std::string& item, const std::string& connection = kConnection,
                    const std::string& prefix = "viHttp://") {
  return prefix + "<urlSpec viConnId=\"" + connection + "\" datastore=\"ds1\" datacenter=\"dc1\" path=\"/folder/" +
         item + "\"/>";
}

TEST(ViHttpFs, PathsAreRecognisedByTheirFirstNineCharactersInAnyCase) {
  EXPECT_TRUE(http::IsViHttpPath(vi_path("a.vmx", kConnection, "VIHTTP://")));
  EXPECT_TRUE(http::IsViHttpPath("vihttp://"));
  EXPECT_FALSE(http::IsViHttpPath("viHttp:/"));
  EXPECT_FALSE(http::IsViHttpPath("viHttp:/x<urlSpec/>"));
  const http::vi_http_url_spec_t spec(
      "viHttp://<urlSpec viConnId=\"c\" datastore=\"ds 1\" datacenter=\"d\xc3\xa9\" path=\"/dir/vm.vmx\"/>");
  EXPECT_EQ(spec.connectionName, "c");
  EXPECT_EQ(spec.datastore, L"ds 1");
  EXPECT_EQ(spec.datacenter, L"d\u00e9");
  EXPECT_EQ(spec.itemPath, L"/dir/vm.vmx");
  const std::string lacking = "viHttp://<urlSpec viConnId=\"c\" datastore=\"ds\" path=\"/a.vmx\"/>";
  EXPECT_THAT(testsupport::what_of([&] { http::vi_http_url_spec_t parsed(lacking); }),
              HasSubstr("Failed to parse viHttpFs path '" + lacking + "'."));
  EXPECT_THAT(testsupport::what_of([] { http::vi_http_url_spec_t parsed("viHttp:/"); }),
              HasSubstr("Invalid HTTPFS prefix."));
}

TEST(ViHttpFs, TheInstalledFactoryServesViHttpPathsInAnyCase) {
  fslib::httpfs::InstallViHttpFsBackend();
  for (const std::string prefix : {"viHttp://", "VIHTTP://"}) {
    const auto fs = fslib::GetFsOperations(vi_path("x.vmx", kConnection, prefix), nullptr);
    EXPECT_NE(dynamic_cast<http::vi_httpfs_operations_t*>(fs.get()), nullptr) << prefix;
  }
}

TEST(ViHttpFs, ConfigurationFilesComeIntoMemoryAndEverythingElseStreams) {
  register_connection();
  struct row_t {
    std::string item;
    bool inMemory;
  };
  const std::vector<row_t> rows = {
      {"vm.VMX", true},        {"disk-flat.vmdk", false}, {"disk.vmdk", true}, {"notes.txt", false},
      {"diskxvmdk", true},     {"vm.nvram", true},        {"a.flp", true},     {"t.vmtx", true},
      {"vm.vmxf", true},       {"OTHER-FLAT.VMDK", false},
  };
  for (const auto& row : rows) {
    ds::serve(row.item, "contents of " + row.item);
    fslib::file_rstream_ptr_t stream = http::vi_httpfs_operations_t().OpenFile4Read(vi_path(row.item));
    EXPECT_EQ(dynamic_cast<fslib::mem_rstream_t*>(stream.get()) != nullptr, row.inMemory) << row.item;
    EXPECT_EQ(dynamic_cast<http::http_download_stream_t*>(stream.get()) != nullptr, !row.inMemory) << row.item;
    const std::string expected = "contents of " + row.item;
    std::string read(expected.size(), '\0');
    EXPECT_EQ(stream->Read(read.data(), read.size()), read.size()) << row.item;
    EXPECT_EQ(read, expected);
    if (row.inMemory) {
      EXPECT_EQ(stream->GetPath(), vi_path(row.item));
    }
  }
}

TEST(ViHttpFs, WhatTheBackEndDoesNotOfferIsRefusedWithoutTraffic) {
  http::vi_httpfs_operations_t fs;
  const std::string path = vi_path("refused.bin", "no-such-connection");
  const std::string deleteText = "viHttpFs does not support 'deleteFile' operation, file path '" + path + "'.";
  struct row_t {
    const char* name;
    std::function<void()> call;
    std::string text;
  };
  const std::vector<row_t> rows = {
      {"CreateDir", [&] { fs.CreateDir(path); }, "VIHTTPFS doesn't support 'CreateDir'."},
      {"DeleteFile", [&] { fs.DeleteFile(path); }, deleteText},
      {"RemoveDir", [&] { fs.RemoveDir(path, true); }, deleteText},
      {"RenameFile", [&] { fs.RenameFile(path, path); }, "VIHTTPFS doesn't support 'RenameFile'."},
      {"GetBackupMedia", [&] { fs.GetBackupMedia(); }, "viHttpFs does not support backup media objects."},
      {"SetFileMetadata", [&] { (void)fs.SetFileMetadata(util::file_info_t(), path); },
       "VIHTTPFS doesn't support 'SetFileMetadata'."},
      {"CreateSymLink", [&] { fs.CreateSymLink(path, path); }, "VIHTTPFS doesn't support 'CreateSymLink'."},
      {"MergePath", [&] { fs.MergePath(path, "x"); }, "Method fs_operations_t::MergePath is not implemented."},
      {"OpenFile4Read, unknown connection", [&] { fs.OpenFile4Read(path); },
       "There is no specification for the specified VI connection. Connection name: [no-such-connection]."},
      {"CreateNewFile, unknown connection", [&] { fs.CreateNewFile(path, 10, false); },
       "There is no specification for the specified VI connection. Connection name: [no-such-connection]."},
  };
  for (const auto& row : rows) EXPECT_EQ(testsupport::first_msg_of(row.call), row.text) << row.name;
  EXPECT_THAT(testsupport::what_of([&] { fs.OpenFile4Read(path); }),
              HasSubstr("Failed to download file using HTTP datastore browser, file path '" + path + "'."));
  EXPECT_TRUE(fs.IsFileExist(path));
  EXPECT_TRUE(fs.IsDirExist(path));
  EXPECT_FALSE(fs.IsRenameSupported());
  std::string target;
  EXPECT_FALSE(fs.TryGetSymLinkInfo(path, target));
  EXPECT_TRUE(ds::requests_naming("refused.bin").empty());
}

TEST(ViHttpFs, FiveMebibytesGoDownAndUpThroughAPooledConnectionUnchanged) {
  register_connection();
  std::mt19937 engine(5);
  std::string bytes(5 << 20, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(engine());
  ds::serve("five-flat.vmdk", bytes);
  http::vi_httpfs_operations_t fs;
  auto down = fs.OpenDisk4Read(vi_path("five-flat.vmdk"));
  ASSERT_EQ(down->GetSize(), bytes.size());
  std::string read(bytes.size(), '\0');
  for (std::size_t done = 0; done < read.size(); done += 1 << 20) down->Read(read.data() + done, 1 << 20);
  down->Close();
  EXPECT_TRUE(read == bytes);

  auto up = fs.CreateNewFile(vi_path("five-up.bin"), bytes.size(), false);
  for (std::size_t done = 0; done < bytes.size(); done += 1 << 20) up->Write(bytes.data() + done, 1 << 20);
  up->Close(nullptr);
  EXPECT_TRUE(ds::served("five-up.bin") == bytes);
  // The blank of a datastore name goes out escaped twice.
  fs.OpenFile4Read("viHttp://<urlSpec viConnId=\"vi-http-test\" datastore=\"ds 1\" datacenter=\"dc1\" "
                   "path=\"/folder/tag=blank/five-up.bin\"/>")
      ->Close();
  const auto lines = ds::requests_naming("tag%3dblank");
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), HasSubstr("?dcPath=dc1&dsName=ds%25201 "));
}

}  // namespace
