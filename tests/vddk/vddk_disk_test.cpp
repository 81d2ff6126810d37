// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/vddk_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "disks/disk_path_dispatcher.h"
#include "logging/context/common_lib_ctx.h"
#include "tests/disks/ctk/ctk_files.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/vddk/vddk_disk_fixture.h"
#include "vddk/fail/vddk_fails.h"
#include "vddk/fs/vddkfs_disk_rstream.h"

namespace disklib::vddk {
namespace {

using test::LoadOptions;
using testsupport::first_msg_of;
using testsupport::what_of;

std::vector<std::string> TextsOf(const std::vector<testsupport::vddk::recorded_call_t>& calls) {
  std::vector<std::string> texts;
  for (const auto& call : calls) texts.push_back(call.text);
  return texts;
}

class VddkDiskTest : public test::VddkDiskTestBase {};

TEST(VddkFailOver, AWordBeforeTheModeInUseOrListedWithoutItIsAFallBack) {
  const struct {
    std::vector<std::string> list;
    const char* word;
    const char* current;
    bool failed_over;
  } cases[] = {
      {{"san", "nbd"}, "san", "nbd", true},       {{"san", "nbd"}, "hotadd", "nbd", false},
      {{"SAN", "nbd"}, "san", "NBD", true},       {{"nbd", "san"}, "san", "nbd", false},
      {{"san", "nbd"}, "san", "SAN", false},      {{"san"}, "san", "nbdssl", true},
      {{}, "san", "nbd", false},                  {{"hotadd", "san", "hotadd", "nbd"}, "hotadd", "san", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " in " + c.current);
    EXPECT_EQ(IsFailedOverFrom(c.list, c.word, c.current), c.failed_over);
  }
}

TEST_F(VddkDiskTest, FallingBackToANetworkModeIsAnnouncedOncePerAdvancedMode) {
  const struct {
    std::vector<std::string> transports;
    std::vector<std::string> notices;
  } cases[] = {
      {{"san", "nbd"}, {"--asyncNtf:--wn:Direct SAN connection is not available, failing over to network mode..."}},
      {{"hotadd", "nbd"}, {"--asyncNtf:--wn:Unable to hot add this disk, failing over to network mode..."}},
      {{"nbd"}, {}},
  };
  MakeDisk("vm.vmdk", 1 << 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(JoinTransports(c.transports));
    m_control->Reset(m_dir.path());
    m_control->SetAvailableTransports("nbd");
    ctk_test::console_capture_t console(CCommonLibCtx::Instance()->GetCoutMultiplexor());
    vddk_disk_t disk(PathSpec(c.transports), true);
    EXPECT_EQ(console.lines(), c.notices);
    EXPECT_EQ(disk.IsFailedOver(), !c.notices.empty());
    EXPECT_EQ(disk.GetPath4Log(), "VDDK:[ds] vm.vmdk");
  }
}

TEST_F(VddkDiskTest, ALargeReadArrivesInPiecesOfTheNfcSectorLimit) {
  const std::string content = MakeDisk("big.vmdk", 10 << 20);
  vddk_disk_t disk(PathSpec({"nbd"}, "big.vmdk"), false);
  std::vector<char> buffer(content.size());
  disk.Read(0, buffer.size(), buffer.data());
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), content.begin()));
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) expected.push_back("VixDiskLib_Read " + std::to_string(i * 2048) + " 2048");
  EXPECT_EQ(TextsOf(m_control->CallsOf("VixDiskLib_Read")), expected);
  EXPECT_EQ(disk.GetDiskSize(), content.size());
  EXPECT_EQ(disk.GetLogicalSectorSize(), 512u);
  EXPECT_EQ(first_msg_of([&] { disk.Resize(0); }), "vddk_disk_t::Resize: Not supported");
}

TEST_F(VddkDiskTest, ARetryableFailureGetsThreeAttemptsAndARangeFailureOne) {
  MakeDisk("vm.vmdk", 1 << 20);
  for (int n = 1; n <= 3; ++n) {
    m_control->Fail("VixDiskLib_Read", n, 100 + n);
    m_control->SetErrorText(100 + n, "read refused " + std::to_string(n));
  }
  vddk_disk_t disk(PathSpec({"nbd"}), false);
  std::vector<char> buffer(4096);
  log_capture_t capture;
  const std::string what = what_of([&] { disk.Read(512, buffer.size(), buffer.data()); });
  EXPECT_NE(what.find("read refused 3"), std::string::npos) << what;
  EXPECT_EQ(what.find("read refused 2"), std::string::npos) << what;
  EXPECT_NE(what.find("Disk read operation has failed. Disk path: [[ds] vm.vmdk]. Read offset: [512]. Requested data "
                      "size: [4096]. Disk size: [1,048,576]"),
            std::string::npos)
      << what;
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_Read").size(), 3u);
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_ConnectEx").size(), 3u);
  EXPECT_EQ(Pauses(), (std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(30000))));
  EXPECT_NE(capture.text().find("Attempt to execute operation has failed. Next operation retry will be performed in "
                                "[30] seconds. Disk path: [[ds] vm.vmdk]. Operation type: [DiskRead]."),
            std::string::npos);

  EXPECT_THROW(disk.Write((1 << 20) - 512, 1024, buffer.data()), fail::vddk_disk_av_t);
  EXPECT_NE(what_of([&] { disk.Write((1 << 20) - 512, 1024, buffer.data()); })
                .find("Disk write operation has failed. Disk path: [[ds] vm.vmdk]. Write offset: [1,048,064]. Size of "
                      "the specified data: [1024]. Disk size: [1,048,576]"),
            std::string::npos);
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_Write").size(), 0u);
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_ConnectEx").size(), 3u);
}

TEST_F(VddkDiskTest, AWriteFailingInHotAddIsRetriedOverTheNetworkModesOnly) {
  const struct {
    std::vector<std::string> transports;
    bool retried;
  } cases[] = {{{"hotadd", "nbd"}, true}, {{"hotadd"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(JoinTransports(c.transports));
    const std::size_t pauses = Pauses().size();
    MakeDisk("vm.vmdk", 1 << 20);
    m_control->Reset(m_dir.path());
    m_control->SetAvailableTransports("hotadd:nbd");
    m_control->Fail("VixDiskLib_Write", 1, 1);
    // A hot-add connection of another disk of the VM, pooled.
    auto pooled = std::make_shared<session::spec::vm_logon_spec_t>();
    pooled->transports = {"hotadd"};
    pooled->params.vmxSpec = "moref=vm-other";
    session::OpenPooledVmConnection(pooled, false, CDiskLibContext::Get()->GetVddkApi(), true);
    ASSERT_EQ(session::GetVmConnectionPool()->Size(), 1u);

    ctk_test::console_capture_t console(CCommonLibCtx::Instance()->GetCoutMultiplexor());
    vddk_disk_t disk(PathSpec(c.transports), false);
    const std::vector<char> data(8192, 'w');
    if (c.retried) {
      disk.Write(4096, data.size(), data.data());
      EXPECT_EQ(console.lines(), (std::vector<std::string>{"--asyncNtf:--wn:Unable to execute write operation using "
                                                           "advanced transport, failing over to network mode..."}));
      const auto connects = m_control->CallsOf("VixDiskLib_ConnectEx");
      ASSERT_EQ(connects.size(), 3u);
      EXPECT_NE(connects[1].text.find("'hotadd:nbd'"), std::string::npos) << connects[1].text;
      EXPECT_NE(connects[2].text.find(" 'nbd'"), std::string::npos) << connects[2].text;
      EXPECT_EQ(session::GetVmConnectionPool()->Size(), 0u);
      EXPECT_EQ(DiskFile("vm.vmdk").substr(4096, data.size()), std::string(data.size(), 'w'));
      std::vector<std::vector<std::string>> left;
      const session::disk_logon_t logon = disk.GetLogon();
      for (const auto& spec : logon.GetSpecs()) left.push_back(spec->transports);
      EXPECT_EQ(left, (std::vector<std::vector<std::string>>{{"nbd"}}));
    } else {
      EXPECT_ANY_THROW(disk.Write(4096, data.size(), data.data()));
      EXPECT_TRUE(console.lines().empty());
      EXPECT_EQ(m_control->CallsOf("VixDiskLib_ConnectEx").size(), 2u);
      EXPECT_EQ(session::GetVmConnectionPool()->Size(), 1u);
      EXPECT_EQ(Pauses().size(), pauses);
    }
    EXPECT_EQ(m_control->CallsOf("VixDiskLib_Write").size(), c.retried ? 2u : 1u);
    session::GetVmConnectionPool()->RemoveAll();
  }
}

TEST_F(VddkDiskTest, LogonAttemptsFollowTheRetryLimit) {
  const struct {
    std::uint32_t limit;
    std::size_t logons;
  } cases[] = {{0, 1}, {5, 6}};
  MakeDisk("vm.vmdk", 1 << 20);
  std::size_t pauses = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    m_control->Reset(m_dir.path());
    LoadOptions({{"VddkLogonRetryLimit", c.limit}});
    for (int n = 1; n <= 10; ++n) m_control->Fail("VixDiskLib_ConnectEx", n, 1);
    EXPECT_ANY_THROW(vddk_disk_t(PathSpec({"nbd"}), true));
    EXPECT_EQ(m_control->CallsOf("VixDiskLib_ConnectEx").size(), c.logons);
    pauses += c.logons - 1;
    EXPECT_EQ(Pauses(), std::vector<std::chrono::milliseconds>(pauses, std::chrono::milliseconds(10000)));
  }
}

TEST_F(VddkDiskTest, ExtraFlagsJoinTheOpenFlagsWithAWarning) {
  MakeDisk("vm.vmdk", 1 << 20);
  LoadOptions({{"VddkExtraFlags", 0x300}});
  log_capture_t capture;
  vddk_disk_t disk(PathSpec({"nbd"}), true);
  EXPECT_EQ(TextsOf(m_control->CallsOf("VixDiskLib_Open")),
            (std::vector<std::string>{"VixDiskLib_Open '[ds] vm.vmdk' " + std::to_string(0x300 | 4)}));
  EXPECT_NE(capture.text().find("[debug] Additional VDDK flags: 768"), std::string::npos);
}

TEST_F(VddkDiskTest, AReconnectionWhoseLogonFailedLeavesNoSession) {
  MakeDisk("vm.vmdk", 1 << 20);
  LoadOptions({{"VddkLogonRetryLimit", 0}});
  vddk_disk_t disk(PathSpec({"nbd"}), false);
  m_control->Fail("VixDiskLib_Read", 1, 1);
  m_control->Fail("VixDiskLib_ConnectEx", 2, 1);
  std::vector<char> buffer(512);
  const std::string what = what_of([&] { disk.Read(0, 512, buffer.data()); });
  EXPECT_NE(what.find("Failed to open VDDK disk [[ds] vm.vmdk]"), std::string::npos) << what;
  EXPECT_NE(what.find("Read offset: [0]. Requested data size: [512]. Disk size: [18,446,744,073,709,551,615]"),
            std::string::npos)
      << what;
  EXPECT_EQ(first_msg_of([&] { disk.GetDiskSize(); }), "VDDK disk session is not open. Disk path: [[ds] vm.vmdk].");
  EXPECT_EQ(disk.SafeGetDiskSize4Log(), std::numeric_limits<std::uint64_t>::max());
  // The next operation logs on again.
  disk.Read(0, 512, buffer.data());
  EXPECT_EQ(disk.GetDiskSize(), 1u << 20);
}

TEST_F(VddkDiskTest, OnlyAReadOnlyDiskWithAsynchronousSessionsReadsAsynchronously) {
  const std::string content = MakeDisk("vm.vmdk", 1 << 20);
  for (const bool read_only : {true, false}) {
    SCOPED_TRACE(read_only);
    m_control->Reset(m_dir.path());
    vddk_disk_t disk(PathSpec({"nbd"}, "vm.vmdk", true), read_only);
    EXPECT_EQ(disk.IsAsyncIoEnabled(), read_only);
    std::vector<char> buffer(65536);
    disk.Read(65536, buffer.size(), buffer.data());
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), content.begin() + 65536));
    EXPECT_EQ(m_control->CallsOf("VixDiskLib_ReadAsync").size(), read_only ? 1u : 0u);
    EXPECT_EQ(m_control->CallsOf("VixDiskLib_Read").size(), read_only ? 0u : 1u);
    EXPECT_EQ(disk.GetPreReadQueueDepth(), 2u);
    EXPECT_EQ(disk.GetPreReadBufSize(), 1u << 20);
  }
}

TEST_F(VddkDiskTest, AllocatedBlocksComeFromTheLibraryOf67Only) {
  std::string content(1 << 20, '\0');
  content[128 * 512] = 1;
  content[129 * 512 + 7] = 2;
  content[512 * 512] = 3;
  std::ofstream(std::filesystem::path(m_dir / "ds") / "sparse.vmdk", std::ios::binary) << content;
  {
    vddk_disk_t disk(PathSpec({"nbd"}, "sparse.vmdk"), true);
    EXPECT_EQ(disk.QueryAllocatedBlocks(0, 2048, 128),
              (std::vector<api::vddk_extent_t>{{128, 128}, {512, 128}}));
  }
  UseRelease(6, 0);
  vddk_disk_t disk(PathSpec({"nbd"}, "sparse.vmdk"), true);
  EXPECT_NE(what_of([&] { disk.QueryAllocatedBlocks(0, 2048, 128); }).find("GetAllocatedBlocks is not supported for VDDK 6.0"),
            std::string::npos);
}

TEST_F(VddkDiskTest, ASanWriteAtAnUnalignedDiskEndIsWrittenUnpadded) {
  MakeDisk("san.vmdk", 3 << 19);
  m_control->SetTransport("san");
  vddk_path_spec_t path = PathSpec({"san"}, "san.vmdk");
  path.datastoreBlockSizeMb = 1;
  vddk_disk_t disk(path, false);
  const std::vector<char> tail(1 << 19, 't');
  disk.Write(1 << 20, tail.size(), tail.data());
  EXPECT_EQ(TextsOf(m_control->CallsOf("VixDiskLib_Write")), (std::vector<std::string>{"VixDiskLib_Write 2048 1024"}));
  const std::string after = DiskFile("san.vmdk");
  EXPECT_EQ(after.size(), 3u << 19);
  EXPECT_EQ(after.substr(1 << 20), std::string(tail.size(), 't'));
}

std::string PathText(const std::string& disk) {
  return std::string("vddk://<vddkConnSpec><viConn name=\"") + test::kConnectionName +
         "\" authdPort=\"902\" vicPort=\"443\" />"
         "<vmxPath datacenterRef=\"dc-1\" datacenterInventoryPath=\"/DC\" snapshotRef=\"\" datastoreName=\"ds\" "
         "path=\"vm.vmx\" vmRef=\"vm-42\" biosUuid=\"4211-aa\" />"
         "<vmdkPath datastoreName=\"ds\" path=\"" +
         disk + "\" /><transports seq=\"nbd\" /><readBuffer size=\"1048576\" /></vddkConnSpec>";
}

TEST_F(VddkDiskTest, AVddkTextOpensThroughTheDispatcherAndReadsThroughTheStream) {
  const std::string content = MakeDisk("stream.vmdk", (1 << 20) + 1536);
  const auto previous = SetDiskBackendMaker(disk_backend_t::vddk, nullptr);
  InstallVddkDiskBackend();
  const std::shared_ptr<io::disk::disk_t> disk = CreateDiskByPath(PathText("stream.vmdk"), true, nullptr);
  SetDiskBackendMaker(disk_backend_t::vddk, previous);
  ASSERT_NE(std::dynamic_pointer_cast<vddk_disk_t>(disk), nullptr);
  std::vector<char> start(4096);
  disk->Read(0, start.size(), start.data());
  EXPECT_TRUE(std::equal(start.begin(), start.end(), content.begin()));

  fslib::vddkfs::vddkfs_disk_rstream_t stream(PathText("stream.vmdk"));
  EXPECT_EQ(stream.GetPath(), "vddk://[ds] stream.vmdk");
  EXPECT_EQ(stream.GetSize(), content.size());
  std::string read;
  std::vector<char> buffer(1 << 18);
  std::vector<std::uint64_t> sizes;
  for (std::uint64_t n; (n = stream.Read(buffer.data(), buffer.size())) != 0;) {
    sizes.push_back(n);
    read.append(buffer.data(), n);
  }
  EXPECT_EQ(read, content);
  EXPECT_EQ(sizes.back(), 1536u);
  EXPECT_EQ(first_msg_of([&] { stream.SeekTo(0); }), "vddkfs_disk_rstream_t::SeekTo is not implemented.");
  stream.Close();
  stream.Close();
  EXPECT_EQ(first_msg_of([&] { stream.GetSize(); }),
            "VDDK disk pointer refers to disposed disk object. Disk path: [vddk://[ds] stream.vmdk].");
  const std::string what = what_of([] { fslib::vddkfs::vddkfs_disk_rstream_t missing(PathText("missing.vmdk")); });
  EXPECT_NE(what.find("Failed to open VDDK file. Disk: [vddk://[ds] missing.vmdk]."), std::string::npos) << what;
}

}  // namespace
}  // namespace disklib::vddk
