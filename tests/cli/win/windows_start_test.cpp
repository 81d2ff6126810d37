// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows program's start-up installs the back-ends this build has: their
// paths reach their clients and connection pools, never the factory's
// "not available in this build" refusal.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cli/driver.h"
#include "core/exc/exceptions.h"
#include "core/util/registry.h"
#include "core/util/singleton_manager.h"
#include "disks/disk_path_dispatcher.h"
#include "fs/path_factory.h"
#include "io/throttling.h"
#include "restore/vhd_item_restore.h"
#include "tests/core/win/scoped_test_key.h"
#include "tests/support/exception_text.h"
#include "vsphere/nfc/nfc_path.h"

namespace {

// Opens paths of each kind through the file-system and disk factories after the program's start-up
// has run, and reads from the result which back-end was reached. Most paths name something that
// does not exist, so the call is meant to fail, and the error must carry a text that only the
// intended back-end or its client would give. Each test calls InstallRuntimeServices first, then
// holds the singletons and one throttling context until its end. Most failures are also searched
// for the refusal text below, which must not appear.
constexpr char kNotAvailable[] = "not available in this build";

TEST(WindowsStartUp, S3PathsReachTheClientRegistry) {
  InstallRuntimeServices();
  // Held for the whole test. Locals are destroyed in reverse order, so the context made after it
  // goes first.
  const util::CSingletonManagerHolder singletons;
  const auto context = std::make_shared<io::CNetworkTrottlingCtx>();
  // The client id is registered nowhere, so the lookup fails by naming it. The disk path below
  // uses a different id, which keeps the two messages apart.
  const std::string fsPath =
      "AmazonS3RestApiFs://<path client_id=\"{00000000-0000-0000-0000-0000000000cc}\" bucket=\"b\" object=\"o\" />";
  const auto fsCheck = [&] { fslib::GetFsOperations(fsPath, context)->IsFileExist(fsPath); };
  // The first message is compared exactly, while the refusal is searched for in the whole
  // exception text further down.
  EXPECT_EQ(testsupport::first_msg_of(fsCheck),
            "Unknown Amazon S3 Rest API client id: {00000000-0000-0000-0000-0000000000cc}");
  const std::string diskPath =
      "AmazonS3Disk://<AmazonS3Disk ClientId=\"{00000000-0000-0000-0000-0000000000dd}\" Bucket=\"b\" Object=\"o\"/>";
  // Opening for reading and for writing are both tried, so that neither way in is left without a
  // back-end.
  for (bool readOnly : {true, false}) {
    const auto open = [&] { disklib::CreateDiskByPath(diskPath, readOnly, context); };
    EXPECT_EQ(testsupport::first_msg_of(open),
              "Unknown Amazon S3 Rest API client id: {00000000-0000-0000-0000-0000000000dd}");
    EXPECT_EQ(testsupport::what_of(open).find(kNotAvailable), std::string::npos);
  }
  EXPECT_EQ(testsupport::what_of(fsCheck).find(kNotAvailable), std::string::npos);
}

TEST(WindowsStartUp, NfcPathsReachTheVsphereConnectionPool) {
  InstallRuntimeServices();
  const util::CSingletonManagerHolder singletons;
  const auto context = std::make_shared<io::CNetworkTrottlingCtx>();
  // The connection id in the path is unknown, and its appearance in the error shows that the path
  // was parsed and the connection looked up.
  const std::string nfcPath = "nfc://conn:nowhere,stg:datastore-7@folder/disk.vmdk";
  const std::string what = testsupport::what_of([&] { disklib::CreateDiskByPath(nfcPath, true, context); });
  EXPECT_NE(what.find("Connection ID: [nowhere]"), std::string::npos) << what;
  // The expected path is parsed and put together again as the back-end does it, because the
  // message shows the rebuilt form and not necessarily the text passed in.
  EXPECT_NE(what.find("Failed to open NFC disk: [" + nfc::make_nfc_path(nfc::nfc_path_spec_t(nfcPath)) + "]."),
            std::string::npos)
      << what;
  EXPECT_EQ(what.find(kNotAvailable), std::string::npos) << what;
  // Only the choice of the file operations is checked here; no file is opened and no host is
  // asked.
  EXPECT_NE(fslib::GetFsOperations("nfc://esx1/datastore1/job.ksf", context), nullptr);
}

TEST(WindowsStartUp, VddkAndHotAddPathsReachTheirBackEnds) {
  InstallRuntimeServices();
  const util::CSingletonManagerHolder singletons;
  const auto context = std::make_shared<io::CNetworkTrottlingCtx>();
  // Refused by the path parser, not by the dispatcher.
  const std::string vddk = testsupport::what_of([&] { disklib::CreateDiskByPath("vddk://", true, context); });
  // Without this check a call that throws nothing would also pass the next one, since its text
  // would not contain the refusal either.
  EXPECT_NE(vddk, testsupport::kNoException);
  EXPECT_EQ(vddk.find(kNotAvailable), std::string::npos) << vddk;
  // A drive this machine does not have: the device open itself fails.
  for (bool readOnly : {true, false}) {
    const std::string hotadd = testsupport::what_of(
        [&] { disklib::CreateDiskByPath("hotadd://\\\\.\\PhysicalDrive97", readOnly, context); });
    // The drive's name in the error shows that the prefix was taken off and the rest reached the
    // device open.
    EXPECT_NE(hotadd.find("PhysicalDrive97"), std::string::npos) << hotadd;
    EXPECT_EQ(hotadd.find(kNotAvailable), std::string::npos) << hotadd;
  }
}

// Drives, partitions and volumes of this machine open as disks and as
// sources of emulated disks, and disk items restore as images of their kind.
TEST(WindowsStartUp, DevicesOpenAndDiskItemsRestoreAsImages) {
  InstallRuntimeServices();
  const util::CSingletonManagerHolder singletons;
  const auto context = std::make_shared<io::CNetworkTrottlingCtx>();
  // A drive this machine does not have: the device open itself fails.
  const std::string drive = "\\\\.\\PhysicalDrive97";
  // The same drive is given as a bare device path and inside a harddiskdevice link, and both have
  // to end at the same device open.
  for (const std::string& path : {drive, "harddiskdevice://<harddisk path=\"" + drive + "\"/>"}) {
    const std::string what = testsupport::what_of([&] { disklib::CreateDiskByPath(path, true, context); });
    EXPECT_NE(what.find("PhysicalDrive97"), std::string::npos) << what;
    EXPECT_EQ(what.find(kNotAvailable), std::string::npos) << what;
  }
  // An MBR partition table has four entries, so three empty ones fill it up beside the single
  // partition in use.
  const std::string kEmptyPartition = R"(<Partition Offset="0" Length="0" Bootable="false" Type="0"/>)";
  const std::string emulated =
      "emulated://<EmulatedDiskSpec><Layout><Mbr DiskId=\"9\"><Partition Offset=\"1048576\" Length=\"1048576\" "
      "Bootable=\"true\" Type=\"7\"><UnderlyingDevice><Volume Path=\"\\\\?\\Volume{97}\"/></UnderlyingDevice>"
      "</Partition>" + kEmptyPartition + kEmptyPartition + kEmptyPartition + "</Mbr></Layout></EmulatedDiskSpec>";
  // The layout itself is accepted. The failure names the volume under the partition, which shows
  // that the emulated disk went on to open its source.
  const std::string what = testsupport::what_of([&] { disklib::CreateDiskByPath(emulated, true, context); });
  EXPECT_NE(what.find("Volume{97}"), std::string::npos) << what;
  EXPECT_EQ(what.find(kNotAvailable), std::string::npos) << what;
  EXPECT_TRUE(restore::IsVhdItemRestoreEnabled());
}

TEST(WindowsStartUp, NullVddkMultiAndViHttpPathsReachTheirBackEnds) {
  InstallRuntimeServices();
  const util::CSingletonManagerHolder singletons;
  const auto context = std::make_shared<io::CNetworkTrottlingCtx>();
  const auto sink = fslib::GetFsOperations("NullFs://job.ksf", context)->CreateNewFile("NullFs://job.ksf", 0, false);
  // The null file system takes the data and reports all 3 bytes as written.
  EXPECT_EQ(sink->Write("abc", 3), 3u);
  // A link list without entries reaches the multi-disk code, which fails when it looks for a first
  // disk to open.
  const std::string multi = "multi://<multilinks/>";
  const std::string what = testsupport::what_of([&] { fslib::GetFsOperations(multi, context)->OpenFile4Read(multi); });
  EXPECT_NE(what.find("No disk are found in CMultiDisk::OpenNextDisk()"), std::string::npos) << what;
  const std::string vddk = "vddk://<vddkConnSpec/>";
  // The answer is true although the connection element is empty, so no connection is needed for
  // it.
  EXPECT_TRUE(fslib::GetFsOperations(vddk, context)->IsFileExist(vddk));
  // The datastore back-end answers without a request.
  const std::string datastore = "viHttp://<urlSpec/>";
  EXPECT_TRUE(fslib::GetFsOperations(datastore, context)->IsFileExist(datastore));
}

TEST(WindowsStartUp, NfsPathsAndDisksReachTheNfsClient) {
  // The NFS client's options loader makes the product key when it is missing.
  const test::keys_as_found_t productKey(win::kProductKeyPath);
  InstallRuntimeServices();
  const util::CSingletonManagerHolder singletons;
  const auto context = std::make_shared<io::CNetworkTrottlingCtx>();
  // Texts the client itself refuses, before it asks any server.
  const std::string bad = "nfs://no-xml";
  // The client's message repeats the link, so the same line can be expected from the file, disk
  // and multi-path routes below.
  const std::string badLine = "Failed to parse NFS xml link " + bad + ".";
  const std::string fsWhat = testsupport::what_of([&] { fslib::GetFsOperations(bad, context)->IsFileExist(bad); });
  EXPECT_NE(fsWhat.find(badLine), std::string::npos) << fsWhat;
  EXPECT_EQ(fsWhat.find(kNotAvailable), std::string::npos) << fsWhat;
  // These two are well-formed and get further than the link above: they fail because no share root
  // has been registered for them.
  for (const std::string shared : {"nfs3://host:/export/job.ksf", "nfs41://host:/export/job.ksf"}) {
    const std::string what = testsupport::what_of([&] { fslib::GetFsOperations(shared, context)->IsFileExist(shared); });
    EXPECT_NE(what.find("Share root isn't registered."), std::string::npos) << what;
    EXPECT_EQ(what.find(kNotAvailable), std::string::npos) << what;
  }
  for (bool readOnly : {true, false}) {
    // The disk factory must pass the link to the same client, so the message is the one the file
    // operations gave.
    const std::string what = testsupport::what_of([&] { disklib::CreateDiskByPath(bad, readOnly, context); });
    EXPECT_NE(what.find(badLine), std::string::npos) << what;
    EXPECT_EQ(what.find(kNotAvailable), std::string::npos) << what;
  }
  // A multi-path link that is an NFS disk is opened by that row too.
  const std::string multi = "multi://<multilinks><speclink>" + bad + "</speclink></multilinks>";
  // The multi-path opener takes the inner link out and opens it as a disk, so the inner link's own
  // error comes through.
  const std::string what = testsupport::what_of([&] { fslib::GetFsOperations(multi, context)->OpenFile4Read(multi); });
  EXPECT_NE(what.find(badLine), std::string::npos) << what;
  EXPECT_EQ(what.find(kNotAvailable), std::string::npos) << what;
}

}  // namespace
