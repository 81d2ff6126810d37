// SPDX-License-Identifier: GPL-3.0-or-later
// The "emulated://" text: what it parses to, which layout and sources it
// opens, and how each mistake in it is refused; the fake source against a
// clock the test moves; an LVM disk over two flat files read by pvck.
#include "disks/emulation/emulated_disk_spec.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/le_coding.h"
#include "disks/devices/corrupted_block_tracker.h"
#include "disks/disk_path_dispatcher.h"
#include "disks/emulation/fake_data_source.h"
#include "io/disk/disk.h"
#include "tests/disks/disk_fakes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_run.h"

namespace emulated_disk_spec_test {
namespace {

using disklib::emulation::CFakeDataSource;
using disklib::emulation::OpenEmulatedDisk;
using disklib::emulation::ParseEmulatedDiskSpec;
using disklib::emulation::SWindowsSourceRequest;
using disklib::emulation::windows_source_t;
using testing::HasSubstr;
using testsupport::first_msg_of;
using testsupport::what_of;
using bytes_t = std::vector<std::uint8_t>;

constexpr std::uint64_t kMiB = 1 << 20;

// The attributes are glued straight onto the element name, so a non-empty string has to begin with
// a space.
std::string Spec(const std::string& attributes, const std::string& layout) {
  return "emulated://<EmulatedDiskSpec" + attributes + "><Layout>" + layout + "</Layout></EmulatedDiskSpec>";
}

std::string Source(const std::string& source) { return "<UnderlyingDevice>" + source + "</UnderlyingDevice>"; }
// A ReadSpeed of 0 means no throttling, so disks built on this source can be read in tests without
// sleeping.
std::string Fake(std::uint64_t length) {
  return Source("<FakeDataSource Length=\"" + std::to_string(length) + "\" ReadSpeed=\"0\"/>");
}

// The partition covers 1 MiB from offset 1 MiB, so a disk holding nothing else ends at 2 MiB. Type
// 387 is 0x183, which does not fit the one-byte type field of an MBR entry; the tests expect its
// low byte, 0x83, in sector 0. An empty device string gives a partition without an underlying
// device.
std::string MbrPartition(const std::string& device, const std::string& name = "Partition") {
  return "<" + name + " Offset=\"1048576\" Length=\"1048576\" Bootable=\"true\" Type=\"387\">" + device + "</" + name +
         ">";
}
// An unused table entry. Mbr() adds three of them to the given partition to fill the four entries
// of an MBR.
const std::string kEmpty = R"(<Partition Offset="0" Length="0" Bootable="false" Type="0"/>)";
std::string Mbr(const std::string& first) { return "<Mbr DiskId=\"9\">" + first + kEmpty + kEmpty + kEmpty + "</Mbr>"; }
// One partition without a device, covering 1 MiB from offset 1 MiB. The disk is expected to be 2
// MiB + 33 * 512 bytes, since a GPT keeps a backup after the last partition: 32 sectors of entries
// and one header sector.
const std::string kGpt =
    R"(<Gpt DiskGuid="{11111111-2222-3333-4444-555555555555}"><Partition Offset="1048576" Length="1048576" )"
    R"(TypeGuid="{0fc63daf-8483-4772-8e79-3d69d8477de4}" Guid="{66666666-2222-3333-4444-555555555555}"/></Gpt>)";
// 32 characters, the length of an LVM UUID without dashes. The usual 6-4-4-4-4-4-6 grouping adds
// six dashes and makes it 38.
const std::string kUuid = "0123456789abcdefghijklmnopqrstuv";
// Extents are 4 MiB, and a volume takes up whole extents. A single 1 MiB volume therefore gives a
// disk of 5 MiB: 1 MiB ahead of the first extent and one extent of 4 MiB.
std::string Lvm(const std::string& volumes, const std::string& name = "vg0") {
  return "<Lvm VgName=\"" + name + "\" VgUUID=\"" + kUuid + "\" PeSizeBytes=\"4194304\">" + volumes + "</Lvm>";
}
// The default device is as long as the volume. Passing an empty device leaves the volume without
// one, which opening refuses.
std::string Volume(const std::string& uuid, const std::string& device = Fake(kMiB)) {
  return "<LogicalVolumes><Lv Length=\"1048576\" LvName=\"lv0\" LvUUID=\"" + uuid + "\">" + device +
         "</Lv></LogicalVolumes>";
}

TEST(EmulatedDiskSpec, ThePathParsesToItsLayoutSectorSizeAndIoMode) {
  // The partition has no device, which is enough here because nothing is opened.
  const std::string layout = Mbr(MbrPartition(""));
  struct {
    const char* name;
    std::string path;
    std::uint32_t sectorSize;
    bool async;
  } const cases[] = {
      {"defaults", Spec("", layout), 512, true},
      {"the prefix in capitals", "EMULATED://" + Spec("", layout).substr(11), 512, true},
      {"4096-byte sectors", Spec(" LogicalSectorSize=\"4096\"", layout), 4096, true},
      {"a sector size that is no number", Spec(" LogicalSectorSize=\"big\"", layout), 512, true},
      {"AsyncIoEnabled yes", Spec(" AsyncIoEnabled=\"yes\"", layout), 512, true},
      {"AsyncIoEnabled FALSE", Spec(" AsyncIoEnabled=\"FALSE\"", layout), 512, false},
      {"AsyncIoEnabled 0", Spec(" AsyncIoEnabled=\"0\"", layout), 512, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto spec = ParseEmulatedDiskSpec(c.path);
    // The path is kept exactly as given, capitals in the prefix included.
    EXPECT_EQ(spec.path, c.path);
    EXPECT_EQ(spec.logicalSectorSize, c.sectorSize);
    EXPECT_EQ(spec.asyncIoEnabled, c.async);
    EXPECT_EQ(spec.layout.get_name(), "Layout");
  }
}

TEST(EmulatedDiskSpec, APathThatIsNoSpecificationFailsTheParse) {
  struct {
    std::string path;
    std::string error;
  } const cases[] = {
      {"emulated:/<EmulatedDiskSpec/>", "Invalid path: 'emulated:/<EmulatedDiskSpec/>'."},
      {"emulated://<Other/>", "There is no node with the specified name: [EmulatedDiskSpec]."},
      {"emulated://<EmulatedDiskSpec/>", "There is no node with the specified name: [Layout]."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The parse runs twice because each helper catches one exception: the first gives the specific
    // reason, the second the whole text, which must also name the path.
    EXPECT_EQ(first_msg_of([&] { ParseEmulatedDiskSpec(c.path); }), c.error);
    EXPECT_THAT(what_of([&] { ParseEmulatedDiskSpec(c.path); }),
                HasSubstr("Failed to parse emulated disk path '" + c.path + "'."));
  }
  // The element is never closed. Just a fragment of the message is compared, not the XML parser's
  // full wording.
  EXPECT_THAT(what_of([] { ParseEmulatedDiskSpec("emulated://<EmulatedDiskSpec"); }), HasSubstr("XML error"));
}

// Sector 0's first entry type and the disk size, for the layouts that open.
struct opened_t {
  std::uint8_t firstType;
  std::uint64_t size;
};

TEST(EmulatedDiskSpec, EachLayoutOpensOrFailsWithItsReason) {
  // Some cases pin choices that are easy to miss. An Mbr element wins even when Gpt stands before
  // it, as type 0x83 rather than 0xEE shows. Any element among the MBR partitions is read as a
  // partition, so Note fails for its missing Offset. A comment inside LogicalVolumes is an error
  // and is not skipped.
  struct {
    const char* name;
    std::string path;
    std::string error;  // empty: it opens
    // Read just for cases whose error is empty; the failing ones leave it unset.
    std::optional<opened_t> opened;
  } const cases[] = {
      {"an MBR over a fake source", Spec("", Mbr(MbrPartition(Fake(kMiB)))), "", opened_t{0x83, 2 * kMiB}},
      {"an MBR partition without a device", Spec("", Mbr(MbrPartition(""))), "", opened_t{0x83, 2 * kMiB}},
      {"Gpt before Mbr opens the MBR", Spec("", kGpt + Mbr(MbrPartition(""))), "", opened_t{0x83, 2 * kMiB}},
      {"a GPT", Spec("", kGpt), "", opened_t{0xEE, 2 * kMiB + 33 * 512}},
      {"an LVM UUID of 38 characters", Spec("", Lvm(Volume("012345-6789-abcd-efgh-ijkl-mnop-qrstuv"))), "",
       opened_t{0, 5 * kMiB}},
      {"sectors of 1024 bytes", Spec(" LogicalSectorSize=\"1024\"", kGpt), "Logical sector size 1024 is not supported",
       {}},
      {"no layout", Spec("", "<Other/>"), "Layout node not found.", {}},
      {"an element after the first partition is a partition",
       Spec("", "<Mbr DiskId=\"9\">" + MbrPartition("") + "<Note/>" + kEmpty + kEmpty + "</Mbr>"),
       "Attribute value is not specified. Attribute: [Offset].", {}},
      {"an MBR partition without Bootable",
       Spec("", "<Mbr DiskId=\"9\"><Partition Offset=\"0\" Length=\"0\" Type=\"0\"/></Mbr>"),
       "Value of the XML attribute 'Bootable' is not defined.", {}},
      {"a logical volume without a device", Spec("", Lvm(Volume(kUuid, ""))), "Device not found.", {}},
      {"an LVM UUID of 3 characters", Spec("", Lvm(Volume("abc"))), "Invalid UUID string: [abc].", {}},
      {"no logical volumes", Spec("", Lvm("")), "Invalid logical volumes specification.", {}},
      {"a comment among the logical volumes", Spec("", Lvm("<LogicalVolumes><!-- lv --></LogicalVolumes>")),
       "Not an XML element.", {}},
      {"a group name LVM would not read", Spec("", Lvm(Volume(kUuid), "vg 0")),
       "Invalid LVM name [vg 0]: 1 to 127 letters, digits and '+', '_', '.', '-' expected, not starting with '-'.",
       {}},
      // Until the Windows program installs its devices, neither build opens these.
      {"a Volume", Spec("", Mbr(MbrPartition(Source("<Volume Path=\"\\\\?\\Volume{1}\"/>")))),
       "Volume sources are not available in this build.", {}},
      {"a Partition", Spec("", Mbr(MbrPartition(Source("<Partition Path=\"p\"/>")))),
       "Partition sources are not available in this build.", {}},
      {"a DiskExtent",
       Spec("", Mbr(MbrPartition(Source(R"(<DiskExtent Path="\\.\PhysicalDrive0" Offset="0" Length="512"/>)")))),
       "DiskExtent sources are not available in this build.", {}},
      {"a device of no known kind", Spec("", Mbr(MbrPartition(Source("<Tape/>")))),
       "Unable to open underlying device.", {}},
      {"a fake source without ReadSpeed", Spec("", Mbr(MbrPartition(Source("<FakeDataSource Length=\"512\"/>")))),
       "Attribute value is not specified. Attribute: [ReadSpeed].", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsing stands outside the error checks, so even the faulty layouts must parse. Their
    // mistakes are to be found on opening, which then wraps the reason in its own message.
    const auto spec = ParseEmulatedDiskSpec(c.path);
    if (!c.error.empty()) {
      EXPECT_EQ(first_msg_of([&] { OpenEmulatedDisk(spec, true); }), c.error);
      EXPECT_THAT(what_of([&] { OpenEmulatedDisk(spec, true); }), HasSubstr("Failed to open emulated disk."));
      continue;
    }
    const auto disk = OpenEmulatedDisk(spec, true);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->GetDiskSize(), c.opened->size);
    bytes_t sector(512);
    disk->Read(0, sector.size(), sector.data());
    // The partition table starts at byte 446 of sector 0 and the type is byte 4 of an entry, so
    // this reads byte 450. A GPT disk shows 0xEE there, the type of a protective MBR, and the LVM
    // disk shows 0.
    EXPECT_EQ(sector[446 + 4], c.opened->firstType);
  }
}

// Opens every Windows-only source kind with the given opener while it lives.
class recording_openers_t {
 public:
  // Setting an opener returns the one it replaces, and these are stored in kKinds order so that
  // the destructor can put them back by index. The new openers capture this, so the object must
  // stay at its address for as long as they are installed.
  recording_openers_t() {
    for (auto kind : kKinds)
      m_previous.push_back(disklib::emulation::SetWindowsSourceOpener(kind, [this, kind](const SWindowsSourceRequest& r) {
        // Requests are recorded in the order the sources are opened, and the test relies on that
        // order. The returned disk of 4 MiB is large enough for each partition in that test.
        requests.push_back({kind, r});
        return std::make_shared<disks_test::mem_disk_t>(4 * kMiB);
      }));
  }
  // Without this, later opens would call lambdas that point to a dead object, and the cases that
  // expect "not available in this build" would depend on the order of the tests.
  ~recording_openers_t() {
    for (std::size_t i = 0; i < kKinds.size(); ++i) disklib::emulation::SetWindowsSourceOpener(kKinds[i], m_previous[i]);
  }
  std::vector<std::pair<windows_source_t, SWindowsSourceRequest>> requests;

 private:
  static constexpr std::array<windows_source_t, 3> kKinds = {windows_source_t::volume, windows_source_t::partition,
                                                              windows_source_t::disk_extent};
  std::vector<disklib::emulation::windows_source_opener_t> m_previous;
};

TEST(EmulatedDiskSpec, WindowsSourcesGoToTheirOpenersAndADriveIsOnlyEverRead) {
  // Declared before the disk, so the replacement openers are installed before it opens and stay
  // until it is gone.
  recording_openers_t openers;
  const std::string skip = "<UnderlyingDevice SkipBadBlocks=\"true\">";
  const std::string path = Spec(
      " AsyncIoEnabled=\"false\"",
      "<Mbr DiskId=\"1\">"
      "<Partition Offset=\"1048576\" Length=\"1048576\" Bootable=\"false\" Type=\"7\">" +
          skip +
          R"(<DiskExtent Path="\\.\PhysicalDrive3" Offset="1048576" Length="1048576"/></UnderlyingDevice></Partition>)"
          R"(<Partition Offset="3145728" Length="4194304" Bootable="false" Type="7">)" +
          skip + R"(<Volume Path="V:" Lock="true"/></UnderlyingDevice></Partition>)"
                 R"(<Partition Offset="8388608" Length="4194304" Bootable="false" Type="7">)" +
          Source(R"(<Partition Path="P:"/>)") + "</Partition>" + kEmpty + "</Mbr>");
  // Opened with false, so the volume and the partition are requested as writable. The drive extent
  // must still come out read-only.
  const auto disk = OpenEmulatedDisk(ParseEmulatedDiskSpec(path), false);
  // The checks below index three requests, so a shorter list has to stop the test here.
  ASSERT_EQ(openers.requests.size(), 3u);
  const auto& [extentKind, extent] = openers.requests[0];
  EXPECT_EQ(extentKind, windows_source_t::disk_extent);
  EXPECT_EQ(extent.path, "\\\\.\\PhysicalDrive3");
  EXPECT_TRUE(extent.readOnly);
  EXPECT_FALSE(extent.asyncIoEnabled);
  // SkipBadBlocks is what brings a tracker. The extent and the volume both set it and must share
  // one object, while the partition does not set it and gets none.
  EXPECT_TRUE(extent.badBlockTracker);
  const auto& [volumeKind, volume] = openers.requests[1];
  EXPECT_EQ(volumeKind, windows_source_t::volume);
  EXPECT_FALSE(volume.readOnly);
  EXPECT_TRUE(volume.lock);
  EXPECT_EQ(volume.badBlockTracker, extent.badBlockTracker);
  const auto& [partitionKind, partition] = openers.requests[2];
  EXPECT_EQ(partitionKind, windows_source_t::partition);
  EXPECT_FALSE(partition.readOnly);
  EXPECT_FALSE(partition.lock);
  EXPECT_FALSE(partition.badBlockTracker);
  // The last partition starts at 8 MiB and is 4 MiB long, so the disk ends at 12 MiB.
  EXPECT_EQ(disk->GetDiskSize(), 12 * kMiB);
}

// Time moves only when the source asks: each reading adds `step`, a sleep adds its length.
class test_clock_t : public disklib::emulation::IFakeSourceClock {
 public:
  explicit test_clock_t(std::uint32_t start, std::uint32_t step = 0) : now(start), step(step) {}
  // Returns the value from before the step, so the first reading equals the start and the second
  // lies one step later.
  std::uint32_t GetTickMs() override {
    const std::uint32_t reading = now;
    now += step;
    return reading;
  }
  void SleepMs(std::uint32_t ms) override {
    sleeps.push_back(ms);
    now += ms;
  }
  // Unsigned 32-bit, so adding to a high start value wraps round as a tick counter does.
  std::uint32_t now, step;
  std::vector<std::uint32_t> sleeps;
};

TEST(FakeDataSource, ReadsZerosWithinItsLengthAtItsSpeed) {
  // The wait is size * 1000 / speed milliseconds less the time between two clock readings: 4096
  // bytes at 1024 per second take 4000 ms, and a step of 1500 leaves 2500. At 1000000 per second,
  // 100 bytes need 0.1 ms, which rounds to no sleep. 2^23 bytes at one per second need 8388608000
  // ms, more than 32 bits hold, so the sleep is capped at the maximum. When the second reading is
  // below the first, 0x100 after 0xFFFFFF00, no sleep is expected.
  struct {
    const char* name;
    std::uint64_t length, speed, size;
    std::uint32_t start, step;
    std::vector<std::uint32_t> sleeps;
  } const cases[] = {
      {"4096 bytes at 1024 per second", 4096, 1024, 4096, 1000, 0, {4000}},
      {"part of the time already passed", 4096, 1024, 4096, 1000, 1500, {2500}},
      {"more than the time passed", 4096, 1024, 4096, 1000, 5000, {}},
      {"the tick count wrapped", 4096, 1024, 4096, 0xFFFFFF00u, 0x200, {}},
      {"no speed means no wait", 4096, 0, 4096, 1000, 0, {}},
      {"less than a millisecond", 4096, 1000000, 100, 1000, 0, {}},
      {"a wait past 32 bits is the longest one", std::uint64_t{1} << 40, 1, std::uint64_t{1} << 23, 7, 0,
       {std::numeric_limits<std::uint32_t>::max()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<test_clock_t>(c.start, c.step);
    CFakeDataSource source(c.length, c.speed, clock);
    // Filled with a non-zero value so that the zeros checked below must have been written by Read.
    bytes_t out(c.size, 0xEE);
    source.Read(0, out.size(), out.data());
    EXPECT_EQ(out, bytes_t(c.size, 0));
    EXPECT_EQ(clock->sleeps, c.sleeps);
  }

  CFakeDataSource source(4096, 0);
  bytes_t out(100);
  // 4000 + 100 = 4100 lies 4 bytes past the end.
  EXPECT_EQ(first_msg_of([&] { source.Read(4000, 100, out.data()); }),
            "Attempt to read fake data source beyond the specified length");
  // The offset plus 100 wraps round to 89, so a check on the plain sum would let this read
  // through.
  EXPECT_EQ(first_msg_of([&] { source.Read(~std::uint64_t{0} - 10, 100, out.data()); }),
            "Attempt to read fake data source beyond the specified length");
  source.Read(3996, 100, out.data());  // ends at the length
  EXPECT_EQ(first_msg_of([&] { source.Write(0, 1, out.data()); }), "Attempt to modify fake data source");
  EXPECT_EQ(first_msg_of([&] { source.Resize(8192); }), "Attempt to resize fake data source");
  // The refused Resize must leave the length as it was.
  EXPECT_EQ(source.GetDiskSize(), 4096u);
  EXPECT_EQ(source.GetPath4Log(), "Fake data source");
  EXPECT_EQ(source.GetLogicalSectorSize(), 512u);
  EXPECT_TRUE(source.IsManualExpandRequired());
  EXPECT_TRUE(source.TryCreateUnaccountedChangesMatrix(nullptr)->empty());
}

bytes_t ReadAll(io::disk::disk_t& disk) {
  bytes_t out(disk.GetDiskSize());
  disk.Read(0, out.size(), out.data());
  return out;
}

// The content follows from the seed, so a test can generate the same bytes again for comparison
// instead of reading the file back. Returns the full path for use in a source.
std::string WriteFile(testsupport::temp_dir_t& dir, const std::string& name, std::uint64_t size, std::uint64_t seed) {
  const auto bytes = disks_test::pattern(seed, size);
  testsupport::write_file(dir / name, std::string(bytes.begin(), bytes.end()));
  return dir / name;
}

// The path goes into the attribute without escaping, so it must not contain characters that are
// special in XML, such as quotes or ampersands.
std::string FileExtent(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  return Source("<FileExtent Path=\"" + path + "\" Offset=\"" + std::to_string(offset) + "\" Length=\"" +
                std::to_string(length) + "\"/>");
}

TEST(EmulatedDiskSpec, TheDispatcherOpensAGptOverAWindowOfAFlatFile) {
  testsupport::temp_dir_t dir;
  const std::string file = WriteFile(dir, "image.img", 3 * kMiB, 3);
  const std::string path = Spec(
      "", "<Gpt DiskGuid=\"{11111111-2222-3333-4444-555555555555}\"><Partition Offset=\"2097152\" Length=\"1048576\" "
          "TypeGuid=\"{0fc63daf-8483-4772-8e79-3d69d8477de4}\" Guid=\"{66666666-2222-3333-4444-555555555555}\">" +
              FileExtent(file, kMiB, kMiB) + "</Partition></Gpt>");
  const auto disk = disklib::CreateDiskByPath(path, true, nullptr);
  const auto image = ReadAll(*disk);
  ASSERT_EQ(image.size(), 3 * kMiB + 33 * 512);
  // The window starts 1 MiB into a file written with seed 3. The test relies on the pattern
  // depending on seed plus position, so seed 3 + 1 MiB yields the bytes of the window.
  const auto expected = disks_test::pattern(3 + kMiB, kMiB);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.begin() + 2 * kMiB));
  // The GPT header lies in sector 1 and opens with this signature.
  EXPECT_EQ(std::string(image.begin() + 512, image.begin() + 520), "EFI PART");
}

#ifndef _WIN32
// pvck is a Linux program: the Windows leg leaves this check to the Linux one.
std::string Pvck(const std::string& what, const std::string& file, int* status) {
  // The variable stops LVM from warning about file descriptors inherited from the test process,
  // which would otherwise mix into the output.
  return testsupport::run_tool("LVM_SUPPRESS_FD_WARNINGS=1 pvck --dump " + what + " '" + file + "'", status, 60);
}

// Returns the first capture group of the first match, or all ones if nothing matches.
std::uint64_t Number(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return ~std::uint64_t{0};
  return std::stoull(m[1]);
}

TEST(EmulatedDiskSpecPeer, AnLvmDiskOverTwoFlatFilesIsAPhysicalVolumeToPvck) {
  if (geteuid() != 0) GTEST_SKIP() << "pvck needs root; run as root to check physical volumes against it";
  if (testsupport::run("command -v pvck").empty()) GTEST_SKIP() << "pvck is missing (scripts/setup installs lvm2)";
  testsupport::temp_dir_t dir;
  const std::string first = WriteFile(dir, "first.img", 10 * kMiB, 1);
  const std::string second = WriteFile(dir, "second.img", 3 * kMiB, 2);
  // The two UUIDs are written with and without dashes, so both spellings pass through the whole
  // chain.
  const std::string volumes =
      "<LogicalVolumes>"
      "<Lv Length=\"10485760\" LvName=\"lv_first\" LvUUID=\"aaaaaa-bbbb-cccc-dddd-eeee-ffff-gggggg\">" +
      FileExtent(first, 0, 10 * kMiB) +
      "</Lv><Lv Length=\"3145728\" LvName=\"lv_second\" LvUUID=\"hhhhhhiiiijjjjkkkkllllmmmmnnnnnn\">" +
      FileExtent(second, 0, 3 * kMiB) + "</Lv></LogicalVolumes>";
  const auto disk = disklib::CreateDiskByPath(Spec("", Lvm(volumes, "vg_files")), true, nullptr);
  EXPECT_EQ(disk->GetPath4Log(), "vg_files");
  const auto image = ReadAll(*disk);
  // With 4 MiB extents, 10 MiB takes three and 3 MiB takes one: 1 MiB + 12 MiB + 4 MiB = 17 MiB.
  ASSERT_EQ(image.size(), 17 * kMiB);
  const std::string file = dir / "lvm.img";
  testsupport::write_file(file, std::string(image.begin(), image.end()));

  int status = -1;
  auto out = Pvck("headers", file, &status);
  EXPECT_EQ(status, 0) << out;
  // pvck marks what fails its checks with "CHECK:", so the output is searched as well as the
  // status.
  EXPECT_THAT(out, testing::Not(HasSubstr("CHECK:")));
  out = Pvck("metadata", file, &status);
  EXPECT_EQ(status, 0) << out;
  // The metadata area starts at byte 4096 and its header takes 512 bytes, so the text begins at
  // 4608. It runs to the first zero byte.
  const auto textEnd = std::find(image.begin() + 4608, image.end(), 0);
  const std::string text(image.begin() + 4608, textEnd);
  EXPECT_THAT(out, HasSubstr(text));
  EXPECT_THAT(text, HasSubstr("id = \"aaaaaa-bbbb-cccc-dddd-eeee-ffff-gggggg\""));

  // Where the dump puts each volume, its file's bytes lie.
  const std::uint64_t peStart = Number(out, R"(pe_start = (\d+))") * 512;
  const std::uint64_t extentSize = Number(out, R"(extent_size = (\d+))") * 512;
  ASSERT_EQ(extentSize, 4 * kMiB);
  // The captured number is the extent at which the volume starts. [\s\S] is used because a dot
  // does not match line breaks, and the lazy repeat stops at the first stripes entry after the
  // volume's name.
  const std::uint64_t firstAt = peStart + Number(out, R"(lv_first \{[\s\S]*?stripes = \["pv_emulated", (\d+)\])") * extentSize;
  const std::uint64_t secondAt =
      peStart + Number(out, R"(lv_second \{[\s\S]*?stripes = \["pv_emulated", (\d+)\])") * extentSize;
  const auto firstBytes = disks_test::pattern(1, 10 * kMiB);
  const auto secondBytes = disks_test::pattern(2, 3 * kMiB);
  // These bounds come before the comparisons because std::equal with one end iterator does not
  // check the length of the image.
  ASSERT_LE(firstAt + firstBytes.size(), image.size());
  ASSERT_LE(secondAt + secondBytes.size(), image.size());
  EXPECT_TRUE(std::equal(firstBytes.begin(), firstBytes.end(), image.begin() + firstAt));
  EXPECT_TRUE(std::equal(secondBytes.begin(), secondBytes.end(), image.begin() + secondAt));
  // The rest of the first volume's last extent holds no data.
  EXPECT_EQ(bytes_t(image.begin() + firstAt + 10 * kMiB, image.begin() + firstAt + 12 * kMiB), bytes_t(2 * kMiB, 0));

  // The checker reads our checksums: one byte of the text flipped is damage.
  auto damaged = image;
  // Works on a copy and changes one bit in the fourth byte of the text, leaving the stored
  // checksums as they were.
  damaged[4608 + 3] ^= 0x01;
  testsupport::write_file(file, std::string(damaged.begin(), damaged.end()));
  out = Pvck("headers", file, &status);
  // The damage must show in both places that were clear for the intact image: the exit status and
  // a "CHECK:" line.
  EXPECT_EQ(status, 5) << out;
  EXPECT_THAT(out, HasSubstr("CHECK:"));
}
#endif

}  // namespace
}  // namespace emulated_disk_spec_test
