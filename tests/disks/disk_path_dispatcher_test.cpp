// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/disk_path_dispatcher.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs/path_factory.h"
#include "io/throttling.h"
#include "logging/context/common_lib_ctx.h"
#include "tests/disks/disk_fakes.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace {

using disklib::disk_backend_t;

constexpr std::array kAllRows = {
    disk_backend_t::vddk,          disk_backend_t::hotadd,       disk_backend_t::vmfssan,
    disk_backend_t::nfs,           disk_backend_t::harddiskdevice, disk_backend_t::windows_device,
    disk_backend_t::hosted,        disk_backend_t::multi,        disk_backend_t::emulated,
    disk_backend_t::consolidatedVhd, disk_backend_t::vhdx,       disk_backend_t::MonolithicVmdk,
    disk_backend_t::AmazonS3Disk,  disk_backend_t::nfc,
};

struct call_t {
  disk_backend_t row;
  std::string path;
  bool readOnly;
  const void* context;
};

// Puts a recording maker on every row for its lifetime and puts the old ones back.
class recording_rows_t {
 public:
  recording_rows_t() {
    for (auto row : kAllRows)
      m_previous.push_back(disklib::SetDiskBackendMaker(row, [this, row](const std::string& path, bool readOnly,
                                                                          const disklib::disk_open_context_t& ctx) {
        calls.push_back({row, path, readOnly, ctx.get()});
        return std::make_shared<disks_test::mem_disk_t>(512);
      }));
  }
  ~recording_rows_t() {
    for (std::size_t i = 0; i < kAllRows.size(); ++i) disklib::SetDiskBackendMaker(kAllRows[i], m_previous[i]);
  }
  std::vector<call_t> calls;

 private:
  std::vector<disklib::disk_backend_maker_t> m_previous;
};

struct text_case_t {
  std::string text;
  std::optional<disk_backend_t> row;
};

TEST(DiskPathDispatcher, EachTextReachesTheFirstRowItsPrefixMatches) {
  const text_case_t cases[] = {
      {"vddk://host/[ds] vm/vm.vmdk", disk_backend_t::vddk},
      {"VDDK://host/[ds] vm/vm.vmdk", disk_backend_t::vddk},
      {"HotAdd:///dev/sdb", disk_backend_t::hotadd},
      {"vmfsSAN://lun", disk_backend_t::vmfssan},
      {"NFS://server/share/disk-flat.vmdk", disk_backend_t::nfs},
      {"HardDiskDevice://0", disk_backend_t::harddiskdevice},
      {"\\\\.\\PhysicalDrive1", disk_backend_t::windows_device},
      {"\\\\?\\PhysicalDrive1", std::nullopt},
      {"hosted:///tmp/disk.img", disk_backend_t::hosted},
      {"HOSTED:///tmp/disk.img", disk_backend_t::hosted},
      {"Multi://<spec/>", disk_backend_t::multi},
      {"EMULATED://spec", disk_backend_t::emulated},
      {"CONSOLIDATEDvhd:///backups/disk.vhd", disk_backend_t::consolidatedVhd},
      {"vhdx:///tmp/disk.vhdx", disk_backend_t::vhdx},
      {"VHDX:///tmp/disk.vhdx", std::nullopt},
      {"Vhdx:///tmp/disk.vhdx", std::nullopt},
      {"monolithicvmdk:///tmp/disk.vmdk", disk_backend_t::MonolithicVmdk},
      {"MonolithicVmdk:///tmp/d\xC3\xA9.vmdk", disk_backend_t::MonolithicVmdk},
      {"amazons3disk://bucket/key", disk_backend_t::AmazonS3Disk},
      {"NFC://host/disk", disk_backend_t::nfc},
      // A prefix must be whole; a back-end's own prefix deeper in the text counts for nothing.
      {"vddk:/", std::nullopt},
      {"nfc:", std::nullopt},
      {"/tmp/disk.img", std::nullopt},
      {"x-hosted:///tmp/disk.img", std::nullopt},
      {"", std::nullopt},
  };
  recording_rows_t rows;
  const auto context = std::make_shared<io::CNetworkTrottlingCtx>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    rows.calls.clear();
    if (!c.row) {
      EXPECT_EQ(testsupport::first_msg_of([&] { disklib::CreateDiskByPath(c.text, true, context); }),
                "DiskLib: Unrecognized disk path: [" + c.text + "].");
      EXPECT_TRUE(rows.calls.empty());
      continue;
    }
    for (bool readOnly : {true, false}) {
      rows.calls.clear();
      const auto disk = disklib::CreateDiskByPath(c.text, readOnly, context);
      ASSERT_NE(disk, nullptr);
      ASSERT_EQ(rows.calls.size(), 1u);
      EXPECT_EQ(rows.calls[0].row, *c.row);
      EXPECT_EQ(rows.calls[0].path, c.text);
      EXPECT_EQ(rows.calls[0].readOnly, readOnly);
      EXPECT_EQ(rows.calls[0].context, context.get());
    }
  }
}

TEST(DiskPathDispatcher, RowsWithoutAMakerAreNotInThisBuild) {
  // The rows whose back-ends this folder does not build yet.
  const std::pair<const char*, const char*> cases[] = {
      {"vddk://host/disk", "vddk:// disks are not available in this build."},
      {"\\\\.\\PhysicalDrive0", "\\\\.\\ disks are not available in this build."},
      {"AMAZONS3DISK://b/k", "AmazonS3Disk:// disks are not available in this build."},
  };
  for (const auto& [text, failure] : cases) {
    SCOPED_TRACE(text);
    disk_backend_t row{};
    ASSERT_TRUE(disklib::MatchDiskPath(text, row));
    const auto previous = disklib::SetDiskBackendMaker(row, nullptr);
    EXPECT_EQ(testsupport::first_msg_of([&, text = text] { disklib::CreateDiskByPath(text, true, nullptr); }), failure);
    disklib::SetDiskBackendMaker(row, previous);
  }
  // A maker that answers empty is a row that is not there, not an empty disk.
  const auto previous = disklib::SetDiskBackendMaker(
      disk_backend_t::nfc, [](const std::string&, bool, const disklib::disk_open_context_t&) { return nullptr; });
  EXPECT_EQ(testsupport::first_msg_of([&] { disklib::CreateDiskByPath("nfc://h/d", true, nullptr); }),
            "nfc:// disks are not available in this build.");
  disklib::SetDiskBackendMaker(disk_backend_t::nfc, previous);
}

TEST(DiskPathDispatcher, ResolvedPathsAreDispatchedAndNamedInMessages) {
  auto ctx = CCommonLibCtx::Instance();
  ctx->SetPathForPrefix("dispatchtest-flat://", "hosted:///srv/images");
  ctx->SetPathForPrefix("dispatchtest-plain://", "/srv/plain");
  recording_rows_t rows;
  const std::string flat = "dispatchtest-flat://disk.img";
  const std::string resolvedFlat = ctx->ResolvePath(flat);
  ASSERT_NE(resolvedFlat, flat);
  {
    log_capture_t log;
    disklib::CreateDiskByPath(flat, false, nullptr);
    EXPECT_NE(log.text().find("Trying to open flat disk [" + resolvedFlat + "]."), std::string::npos) << log.text();
  }
  ASSERT_EQ(rows.calls.size(), 1u);
  EXPECT_EQ(rows.calls[0].row, disk_backend_t::hosted);
  EXPECT_EQ(rows.calls[0].path, resolvedFlat);
  const std::string plain = "dispatchtest-plain://disk.img";
  const std::string resolvedPlain = ctx->ResolvePath(plain);
  ASSERT_NE(resolvedPlain, plain);
  EXPECT_EQ(testsupport::first_msg_of([&] { disklib::CreateDiskByPath(plain, true, nullptr); }),
            "DiskLib: Unrecognized disk path: [" + resolvedPlain + "].");
}

TEST(DiskPathDispatcher, AnNfsPathNoMountMapsGoesOnOnlyWhileTheFileSystemHasItsBackEnd) {
  const std::string path = "nfs3://srv/share/disk.img";
  const auto dispatch = [&] {
    return testsupport::first_msg_of([&] { disklib::CreateDiskByPath(path, true, nullptr); });
  };
  EXPECT_EQ(dispatch(), "Failed to found native linux NFS mount path for: " + path);
  // Only the row's being filled counts; the path goes on to the disk rows, none of which takes it.
  const auto previous = fslib::SetFsBackendMaker(
      fslib::fs_backend_t::nfs3, [](const fslib::fs_operations_params_t&) -> fslib::fs_operations_ptr_t {
        throw exc::runtime_exc_t("the file-system back-end opens no disk");
      });
  EXPECT_EQ(dispatch(), "DiskLib: Unrecognized disk path: [" + path + "].");
  fslib::SetFsBackendMaker(fslib::fs_backend_t::nfs3, previous);
  EXPECT_EQ(dispatch(), "Failed to found native linux NFS mount path for: " + path);
}

TEST(DiskPathDispatcher, BackEndFailuresPassThroughUnchanged) {
  const auto previous = disklib::SetDiskBackendMaker(
      disk_backend_t::vhdx, [](const std::string&, bool, const disklib::disk_open_context_t&)
                                -> std::shared_ptr<io::disk::disk_t> { throw exc::runtime_exc_t("cannot open", 7); });
  try {
    disklib::CreateDiskByPath("vhdx:///a.vhdx", true, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_lines().size(), 1u);
    EXPECT_EQ(e.get_first_msg(), "cannot open");
    EXPECT_EQ(e.get_code(), 7);
  }
  disklib::SetDiskBackendMaker(disk_backend_t::vhdx, previous);
}

}  // namespace
