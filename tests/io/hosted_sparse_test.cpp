// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/disk/hosted_sparse.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/str_helpers.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace hosted_sparse_test {

using io::disk::grain_directory_layout_t;
using io::disk::hosted_sparse_descriptor_t;
using io::disk::hosted_sparse_image_t;
using io::disk::hosted_sparse_layout_t;
using io::disk::hosted_sparse_sink_t;
using testing::HasSubstr;
using testsupport::read_file;
using testsupport::temp_dir_t;
using testsupport::what_of;
using testsupport::write_file;

// 1 GiB is 2,097,152 sectors of 512 bytes, or exactly 16,384 grains of 128 sectors. The expected
// values below build on these numbers.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
// In sectors this is 4,294,963,200, which is 4,096 short of 2^32, and it divides evenly into
// 4,194,300 grains of 1,024 sectors.
constexpr std::uint64_t kNfcExtentSize = 2199021158400ull;  // 2 TiB - 2 MiB

// Reads a little-endian value from the highest byte down, so the bytes 55 00 00 00 (hex) give 85.
// The cast to an unsigned byte stops sign extension from filling the upper bits, and at() throws
// when the offset runs past the end.
std::uint32_t U32At(std::string_view bytes, std::uint64_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
  return value;
}

// The iterator pair fixes the length, so zero bytes inside a binary image are kept.
std::string AsString(const std::shared_ptr<cnt::array_t<char>>& bytes) {
  return std::string(bytes->begin(), bytes->end());
}

// The CID changes with every serialisation; everything else must not.
std::string MaskCid(std::string image) {
  // The leading newline keeps "parentCID=" from matching. The mask is as long as the eight digits
  // it replaces, so later offsets stay valid, and an image without the field comes back unchanged.
  const std::size_t at = image.find("\nCID=");
  if (at != std::string::npos) image.replace(at + 5, 8, "????????");
  return image;
}

// Little-endian fields of a header written down from the format's table.
struct header_fixture_t {
  // Starting from zeros means that a byte no Put call sets is itself expected to be zero.
  std::string bytes = std::string(512, '\0');
  // Stores the low byte first, so Put(44, 512, 4) writes 00 02 00 00. Bits above the given width
  // are dropped.
  void Put(std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  }
};

// Sizes and offsets are passed in sectors, not bytes. Tests give them as literals instead of
// taking them from the layout, so the header is compared with independent values.
std::string ExpectedHeader(std::uint64_t capacity, std::uint64_t grain, std::uint64_t descriptorSectors,
                           std::uint64_t redundant, std::uint64_t primary, std::uint64_t overhead) {
  header_fixture_t h;
  h.bytes.replace(0, 4, "KDMV");
  h.Put(4, 1, 4);
  h.Put(8, 3, 4);
  // The fields are packed without alignment gaps: the 8-byte values start at 12, 20, 28 and 36, a
  // 4-byte one sits at 44, and 8-byte ones follow from 48 up to 72.
  h.Put(12, capacity, 8);
  h.Put(20, grain, 8);
  h.Put(28, 1, 8);
  h.Put(36, descriptorSectors, 8);
  h.Put(44, 512, 4);
  h.Put(48, redundant, 8);
  h.Put(56, primary, 8);
  h.Put(64, overhead, 8);
  // The explicit length of 5 is required because the first character is a NUL; without it the
  // string would be empty and the replace would remove bytes from the header.
  h.bytes.replace(72, 5, std::string("\0\n \r\n", 5));
  return h.bytes;
}

// Holds the CID already masked, so actual text has to go through MaskCid before the comparison.
// The geometry is passed in, not computed, which leaves the arithmetic of the code under test open
// to checking.
std::string ExpectedDescriptor(const std::string& name, std::uint64_t sectors, std::uint64_t cylinders,
                               std::uint64_t heads, std::uint64_t perTrack) {
  return "#Disk DescriptorFile\n"
         "version=1\n"
         "CID=????????\n"
         "parentCID=ffffffff\n"
         "createType=\"monolithicSparse\"\n"
         "\n"
         "# Extent description\n"
         "RW " +
         std::to_string(sectors) + " SPARSE \"" + name +
         "\"\n"
         "\n"
         "# The Disk Data Base\n"
         "#DDB\n"
         "\n"
         "ddb.virtualHWVersion = \"4\"\n"
         "ddb.geometry.cylinders = \"" +
         std::to_string(cylinders) +
         "\"\n"
         "ddb.geometry.heads = \"" +
         std::to_string(heads) +
         "\"\n"
         "ddb.geometry.sectors = \"" +
         std::to_string(perTrack) +
         "\"\n"
         "ddb.adapterType = \"lsilogic\"\n";
}

// 16,384 grains spread over 32 tables of 512 four-byte entries. Each table fills 4 sectors, so a
// directory with its tables takes 1 + 32 x 4 = 129 sectors. Two copies start at 21 and 150 and end
// at 279, and 105 sectors of padding lead to 384, which is 3 grains.
TEST(HostedSparseImage, OneGibWith128SectorGrainsIsLaidOutAsTheFormatSays) {
  const hosted_sparse_image_t image("disk-s001.vmdk", kGiB, 128, false);
  const hosted_sparse_layout_t layout = image.ComposeLayout();
  EXPECT_EQ(layout.descriptorOffset, 1u);
  EXPECT_EQ(layout.descriptorSectors, 20u);
  EXPECT_EQ(layout.directorySectors, 129u);
  EXPECT_EQ(layout.redundantDirectoryOffset, 21u);
  EXPECT_EQ(layout.directoryOffset, 150u);
  EXPECT_EQ(layout.metadataEnd, 279u);
  EXPECT_EQ(layout.grainPadding, 105u);
  EXPECT_EQ(layout.GetOverhead(), 384u);

  const std::string bytes = AsString(image.Serialize());
  ASSERT_EQ(bytes.size(), 384u * 512);
  EXPECT_EQ(bytes.substr(0, 4), "KDMV");
  EXPECT_EQ(bytes.substr(0, 512), ExpectedHeader(2097152, 128, 20, 21, 150, 384));

  // The geometry is rounded down: 2,097,152 / 63 gives 33,288 cylinders with one head, leaving 8
  // sectors outside it. The extent line still carries the full sector count.
  const std::string descriptor = ExpectedDescriptor("disk-s001.vmdk", 2097152, 33288, 1, 63);
  EXPECT_EQ(MaskCid(bytes.substr(512, descriptor.size())), descriptor);
  // The text is followed by zeros up to the end of its 20 sectors.
  EXPECT_EQ(bytes.substr(512 + descriptor.size(), 20 * 512 - descriptor.size()),
            std::string(20 * 512 - descriptor.size(), '\0'));

  // 32 grain tables behind each directory; every table entry 0.
  for (const auto& [directory, firstTable] : {std::pair<std::uint64_t, std::uint32_t>{21, 22}, {150, 151}}) {
    // Entries hold absolute sector numbers that grow by the 4 sectors of a table. In the first
    // copy the last entry is 22 + 4 x 31 = 146, and its table ends at 150, where the second copy
    // begins.
    for (std::uint64_t i = 0; i < 32; ++i) EXPECT_EQ(U32At(bytes, directory * 512 + 4 * i), firstTable + 4 * i) << i;
    // 32 entries use 128 bytes, so the other 384 bytes of the directory sector must be zero.
    EXPECT_EQ(bytes.substr(directory * 512 + 128, 384), std::string(384, '\0'));
    EXPECT_EQ(bytes.substr((directory + 1) * 512, 128 * 512), std::string(128 * 512, '\0'));
  }
  EXPECT_EQ(bytes.substr(279 * 512), std::string(105 * 512, '\0'));

  const grain_directory_layout_t directory(kGiB, 128);
  // Build takes the sector at which the directory will be placed, since its entries depend on it.
  // The two copies have the same shape but different contents.
  EXPECT_EQ(AsString(directory.Build(21)), bytes.substr(21 * 512, 129 * 512));
  EXPECT_EQ(AsString(directory.Build(150)), bytes.substr(150 * 512, 129 * 512));
}

// 4,194,300 grains need 8,192 tables, the last covering only 508 grains. Their entries take 32,768
// bytes or 64 sectors, so each copy is 64 + 8,192 x 4 = 32,832 sectors long. The metadata ends at
// 65,685 and is padded to 65 grains, 66,560 sectors.
TEST(HostedSparseImage, NfcExtentSizeWith1024SectorGrains) {
  const hosted_sparse_image_t image("extent", kNfcExtentSize, 1024, true);
  EXPECT_EQ(image.GetDiskSize(), kNfcExtentSize);  // already whole grains
  const grain_directory_layout_t directory(kNfcExtentSize, 1024);
  EXPECT_EQ(directory.GetGrains(), 4194300u);
  EXPECT_EQ(directory.GetGrainTables(), 8192u);
  EXPECT_EQ(directory.GetDirectorySectors(), 64u);
  EXPECT_EQ(directory.GetDirectoryWithTablesSectors(), 32832u);
  EXPECT_EQ(directory.GetDirectoryBytes(), 32832u * 512);

  const hosted_sparse_layout_t layout = image.ComposeLayout();
  EXPECT_EQ(layout.redundantDirectoryOffset, 21u);
  EXPECT_EQ(layout.directoryOffset, 32853u);
  EXPECT_EQ(layout.metadataEnd, 65685u);
  EXPECT_EQ(layout.grainPadding, 875u);
  EXPECT_EQ(layout.GetOverhead(), 66560u);

  const auto buffer = image.Serialize();
  // A view avoids a second copy of the 34 MB image; it stays valid because the buffer outlives it.
  const std::string_view bytes(buffer->data(), buffer->size());
  ASSERT_EQ(bytes.size(), 34078720u);
  EXPECT_EQ(bytes.substr(0, 512), ExpectedHeader(4294963200ull, 1024, 20, 21, 32853, 66560));
  // The first table starts behind the 64 directory sectors: 21 + 64 = 85.
  EXPECT_EQ(U32At(bytes, 21 * 512), 85u);
  EXPECT_EQ(U32At(bytes, 21 * 512 + 4), 89u);
  EXPECT_EQ(U32At(bytes, 21 * 512 + 4 * 8191), 85u + 4 * 8191);
  EXPECT_EQ(U32At(bytes, 32853ull * 512), 32917u);
  EXPECT_EQ(U32At(bytes, 32853ull * 512 + 4 * 8191), 32917u + 4 * 8191);

  // Every entry of both directories names its own table right behind the
  // directory; every other byte of the metadata after the descriptor is 0.
  for (const auto& [directory, firstTable] :
       {std::pair<std::uint64_t, std::uint64_t>{21, 85}, std::pair<std::uint64_t, std::uint64_t>{32853, 32917}}) {
    for (std::uint64_t i = 0; i < 8192; ++i) {
      // ASSERT ends the test at the first wrong entry, where EXPECT could report thousands of
      // them.
      ASSERT_EQ(U32At(bytes, directory * 512 + 4 * i), firstTable + 4 * i) << directory << " entry " << i;
    }
  }
  // Takes byte offsets and checks the half-open range from "from" up to but not including "to".
  const auto isZero = [&bytes](std::uint64_t from, std::uint64_t to) {
    return std::all_of(bytes.begin() + from, bytes.begin() + to, [](char c) { return c == 0; });
  };
  EXPECT_TRUE(isZero(85 * 512, 32853ull * 512));
  // Covers the tables of the second copy together with the grain padding behind them.
  EXPECT_TRUE(isZero(32917ull * 512, bytes.size()));
}

TEST(HostedSparseImage, DescriptorSectorsGrowPastTwentyOnlyWithTheText) {
  // The length of the text around the name, for the same disk size as below. Each character of the
  // name then adds one byte.
  const std::uint64_t base = hosted_sparse_descriptor_t("", kGiB).Compose()->size();
  // Fills the text to exactly 20 x 512 = 10,240 bytes, the largest that fits in 20 sectors.
  const std::string exact(10240 - base, 'n');
  const hosted_sparse_layout_t at20 = hosted_sparse_image_t(exact, kGiB, 128, false).ComposeLayout();
  EXPECT_EQ(at20.descriptor->size(), 10240u);
  EXPECT_EQ(at20.descriptorSectors, 20u);
  EXPECT_EQ(at20.redundantDirectoryOffset, 21u);

  // One more byte needs a 21st sector and moves both directories back by one. The overhead stays
  // at 384 because the padding shrinks from 105 to 104 sectors.
  const hosted_sparse_image_t longer(exact + "n", kGiB, 128, false);
  const hosted_sparse_layout_t at21 = longer.ComposeLayout();
  EXPECT_EQ(at21.descriptor->size(), 10241u);
  EXPECT_EQ(at21.descriptorSectors, 21u);
  EXPECT_EQ(at21.redundantDirectoryOffset, 22u);
  EXPECT_EQ(at21.directoryOffset, 151u);
  EXPECT_EQ(at21.metadataEnd, 280u);
  EXPECT_EQ(at21.GetOverhead(), 384u);
  const std::string bytes = AsString(longer.Serialize());
  EXPECT_EQ(U32At(bytes, 22 * 512), 23u);
  EXPECT_EQ(bytes.substr(0, 512), ExpectedHeader(2097152, 128, 21, 22, 151, 384));
}

TEST(HostedSparseImage, NoPaddingWhenTheMetadataEndsOnAGrainBoundary) {
  // One grain of 31 sectors: D = 1 + 4, metadata end 1 + 20 + 2 x 5 = 31.
  const hosted_sparse_image_t image("x", 31 * 512, 31, false);
  const hosted_sparse_layout_t layout = image.ComposeLayout();
  EXPECT_EQ(layout.metadataEnd, 31u);
  // An end that is already on a boundary gets no padding, not another whole grain.
  EXPECT_EQ(layout.grainPadding, 0u);
  EXPECT_EQ(layout.GetOverhead(), 31u);
  EXPECT_EQ(image.Serialize()->size(), 31u * 512);
}

// The size is 2,097,153 sectors: 16,384 full grains and one extra sector. That sector needs a
// grain of its own, and the 16,385th grain needs a 33rd table, while the capacity in the header
// keeps the exact size.
TEST(HostedSparseImage, DiskSizeOffTheGrainsRoundsOnlyTheGrainCount) {
  const hosted_sparse_image_t image("x", kGiB + 512, 128, false);
  EXPECT_EQ(image.GetDiskSize(), kGiB + 512);
  const grain_directory_layout_t directory(kGiB + 512, 128);
  EXPECT_EQ(directory.GetGrains(), 16385u);
  EXPECT_EQ(directory.GetGrainTables(), 33u);
  const std::string bytes = AsString(image.Serialize());
  EXPECT_EQ(bytes.substr(12, 8), std::string("\x01\x00\x20\x00\x00\x00\x00\x00", 8));  // 2097153 sectors
}

// With the flag set, a size of one byte becomes a full grain of 128 x 512 = 65,536 bytes, and a
// size that is already whole stays as it is.
TEST(HostedSparseImage, AlignFlagRoundsTheDiskUpToWholeGrains) {
  const hosted_sparse_image_t image("x", 1, 128, true);
  EXPECT_EQ(image.GetDiskSize(), 65536u);
  const grain_directory_layout_t directory(image.GetDiskSize(), 128);
  EXPECT_EQ(directory.GetGrains(), 1u);
  EXPECT_EQ(directory.GetGrainTables(), 1u);
  EXPECT_EQ(directory.GetDirectorySectors(), 1u);
  EXPECT_EQ(directory.GetDirectoryWithTablesSectors(), 5u);
  EXPECT_EQ(hosted_sparse_image_t("x", 65536, 128, true).GetDiskSize(), 65536u);

  std::uint64_t remainder = 0;
  // Works in bytes and returns the excess over the last whole grain through the second argument:
  // 65,537 leaves 1 and rounds up to 131,072.
  EXPECT_EQ(image.AlignToGrain(65537, remainder), 131072u);
  EXPECT_EQ(remainder, 1u);
  EXPECT_EQ(image.AlignToGrain(131072, remainder), 131072u);
  EXPECT_EQ(remainder, 0u);
  // Unlike AlignToGrain, this takes and returns sectors: 279 needs 105 more to reach 384.
  EXPECT_EQ(image.GetGrainPadding(279), 105u);
  EXPECT_EQ(image.GetGrainPadding(384), 0u);
}

TEST(HostedSparseImage, DiskSizeOffTheSectorsFailsBeforeAnythingIsWritten) {
  // The constructor accepts the odd size when alignment is off; the error appears once the
  // descriptor is composed.
  const hosted_sparse_image_t image("a.vmdk", 1000, 128, false);
  // Each level adds a line behind the cause, so the innermost message comes first.
  EXPECT_EQ(what_of([&] { image.Serialize(); }),
            "Specified disk size is not multiple of sector size. Disk size: [1000].\n"
            "Unable to compose hosted sparse VMDK descriptor. Sparse name: [a.vmdk]. Disk size: [1000].\n"
            "Unable to serialize hosted sparse image. Virtual disk size: [1000].");
  temp_dir_t dir;
  EXPECT_THAT(what_of([&] { image.CreateExtent(dir / "a.vmdk"); }),
              HasSubstr("\nFailed to create monosparse extent \"" + dir / "a.vmdk" + "\". Capacity: \"1,000\"."));
  EXPECT_EQ(read_file(dir / "a.vmdk"), "");
}

TEST(HostedSparseImage, ImpossibleSizesAreRefusedWithoutHugeAllocations) {
  // The grain size is checked in the constructor, before any division by it.
  EXPECT_THAT(what_of([] { hosted_sparse_image_t("x", kGiB, 0, false); }),
              HasSubstr("Grain size of hosted sparse image is out of range: [0] sectors."));
  EXPECT_THROW(hosted_sparse_image_t("x", kGiB, std::uint64_t{1} << 40, false), exc::runtime_exc_t);
  // The next multiple of 65,536 above this size is 2^64, which 64 bits cannot hold, so rounding
  // must fail instead of wrapping to a small disk.
  EXPECT_THAT(what_of([] { hosted_sparse_image_t("x", UINT64_MAX - 10, 128, true); }),
              HasSubstr("cannot be rounded up to whole grains"));
  // Grain tables hold 32-bit sector numbers: 2^60 bytes in 1-sector grains
  // would need 2^42 of them.
  const hosted_sparse_image_t huge("x", std::uint64_t{1} << 60, 1, false);
  EXPECT_THAT(what_of([&] { huge.Serialize(); }),
              HasSubstr("Metadata of hosted sparse image ends beyond the 32-bit sector range."));
}

// The sink appends to the buffer its caller shares with it, so the result is read from there.
// Write takes the length before the data.
TEST(HostedSparseSink, MemorySinkHasNoFile) {
  auto buffer = std::make_shared<cnt::array_t<char>>();
  hosted_sparse_sink_t sink(buffer);
  EXPECT_TRUE(sink.IsInMemory());
  sink.Write(3, "abc");
  sink.Write(2, "de");
  EXPECT_EQ(std::string(buffer->begin(), buffer->end()), "abcde");
  EXPECT_EQ(what_of([&] { sink.GetFile(); }), "[Monosparse] File writer for the specified image is not available.");
}

// A disk shorter than 63 sectors gets a track of its own length, so 10 sectors give 1/1/10. From
// 63 sectors on the track stays at 63, and 126 sectors make 2 cylinders.
TEST(HostedSparseDescriptor, SmallDisksFitOneTrack) {
  const std::string text = AsString(hosted_sparse_descriptor_t("s", 63 * 512).Compose());
  EXPECT_EQ(MaskCid(text), ExpectedDescriptor("s", 63, 1, 1, 63));
  EXPECT_EQ(MaskCid(AsString(hosted_sparse_descriptor_t("s", 10 * 512).Compose())),
            ExpectedDescriptor("s", 10, 1, 1, 10));
  EXPECT_EQ(MaskCid(AsString(hosted_sparse_descriptor_t("s", 126 * 512).Compose())),
            ExpectedDescriptor("s", 126, 2, 1, 63));
}

TEST(HostedSparseExtent, FileHoldsTheSameBytesAsTheMemoryImage) {
  temp_dir_t dir;
  const hosted_sparse_image_t image("disk.vmdk", kGiB, 128, false);
  image.CreateExtent(dir / "disk.vmdk");
  // Both sides are masked because the file and the memory image are serialised separately and get
  // different CIDs.
  EXPECT_EQ(MaskCid(read_file(dir / "disk.vmdk")), MaskCid(AsString(image.Serialize())));
}

// An existing file is overwritten from offset 0; whatever it held past the
// metadata would otherwise stay where the first grains go.
TEST(HostedSparseExtent, ExistingLongerFileEndsAfterTheMetadata) {
  temp_dir_t dir;
  const std::string path = dir / "old.vmdk";
  // The old content is 307,200 bytes against 196,608 bytes of metadata, so a plain overwrite would
  // leave a tail of X bytes.
  write_file(path, std::string(300 * 1024, 'X'));
  const hosted_sparse_image_t image("old.vmdk", kGiB, 128, false);
  image.CreateExtent(path);
  const std::string bytes = read_file(path);
  EXPECT_EQ(bytes.size(), 384u * 512);
  EXPECT_EQ(MaskCid(bytes), MaskCid(AsString(image.Serialize())));
}

TEST(HostedSparseExtent, UnwritablePathNamesTheExtentAndCapacity) {
  temp_dir_t dir;
  const hosted_sparse_image_t image("a", kGiB, 128, false);
  // The parent directory does not exist, so opening the file fails before any metadata can be
  // stored.
  const std::string what = what_of([&] { image.CreateExtent(dir / "missing/a.vmdk"); });
#ifdef _WIN32
  EXPECT_THAT(what, HasSubstr("Failed to create or open file [" + dir / "missing/a.vmdk" + "]."));
#else
  EXPECT_THAT(what, HasSubstr("POSIX: Failed to create or open file [" + dir / "missing/a.vmdk" + "]."));
#endif
  EXPECT_THAT(what, HasSubstr("\nFailed to create monosparse extent \"" + dir / "missing/a.vmdk" +
                              "\". Capacity: \"1,073,741,824\"."));
}

#ifndef _WIN32
// The image must be one that an independent reader of the format accepts
// as an empty 1 GiB disk.
class HostedSparseQemu : public testing::Test {
 protected:
  // A missing tool counts as a failure, not a skip. A fatal failure in SetUp also keeps the test
  // body from running.
  void SetUp() override {
    int status = -1;
    testsupport::run("qemu-img --version 2>&1", &status);
    if (status != 0) GTEST_FAIL() << "qemu-img is missing: scripts/setup installs qemu-utils";
  }
  temp_dir_t m_dir;
};

// Streams through the file and returns the offset of its first byte that is
// not zero, or -1. Holes read as zeros by definition, so only the regions
// that hold data are read: a 1 GiB file of holes costs almost nothing.
std::int64_t FirstNonZeroByte(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  // An unreadable file must not look empty, so this returns an offset instead of -1.
  if (fd == -1) return 0;
  std::vector<char> buffer(1 << 20);
  const off_t size = lseek(fd, 0, SEEK_END);
  off_t at = 0;
  std::int64_t found = -1;
  while (found == -1 && at < size) {
    const off_t data = lseek(fd, at, SEEK_DATA);
    if (data == -1) break;  // nothing but holes up to the end
    // The end of the file counts as a hole, so this finds an end even for data that runs up to it.
    const off_t hole = lseek(fd, data, SEEK_HOLE);
    for (off_t pos = data; found == -1 && pos < hole;) {
      const ssize_t count = pread(fd, buffer.data(), std::min<off_t>(buffer.size(), hole - pos), pos);
      // A read error or an early end is reported as a finding, which fails the caller's check and
      // also ends both loops.
      if (count <= 0) {
        found = pos;
        break;
      }
      for (ssize_t i = 0; i < count; ++i) {
        if (buffer[i] != 0) {
          found = pos + i;
          break;
        }
      }
      // Advances by what was really read, so a short read continues at the right offset.
      pos += count;
    }
    at = hole;
  }
  close(fd);
  return found;
}

// Runs the consistency check and the capacity query, and with convert set also expands the disk to
// a raw file to prove that it reads as zeros.
void ExpectQemuAcceptsEmptyGib(const std::string& path, bool convert) {
  int status = -1;
  const std::string check = testsupport::run("qemu-img check -f vmdk '" + path + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_THAT(check, HasSubstr("No errors were found"));

  const std::string info = testsupport::run("qemu-img info --output=json '" + path + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << info;
  EXPECT_THAT(info, HasSubstr("\"format\": \"vmdk\""));
  // The trailing comma pins the whole number; without it a longer one with the same leading digits
  // would match.
  EXPECT_THAT(info, HasSubstr("\"virtual-size\": 1073741824,"));
  if (!convert) return;

  const std::string raw = path + ".raw";
  const std::string out =
      testsupport::run("qemu-img convert -f vmdk -O raw '" + path + "' '" + raw + "' 2>&1", &status);
  // Stops here on failure, since the checks below need the raw file. In a helper, ASSERT leaves
  // only the helper and not the calling test.
  ASSERT_EQ(status, 0) << out;
  struct stat info_raw {};
  ASSERT_EQ(stat(raw.c_str(), &info_raw), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(info_raw.st_size), kGiB);
  EXPECT_EQ(FirstNonZeroByte(raw), -1);
}

TEST_F(HostedSparseQemu, ExtentFileIsAnEmptyOneGibDisk) {
  const std::string path = m_dir / "disk.vmdk";
  hosted_sparse_image_t("disk.vmdk", kGiB, 128, false).CreateExtent(path);
  EXPECT_EQ(read_file(path).substr(0, 4), "KDMV");
  ExpectQemuAcceptsEmptyGib(path, true);
}

// The NFC back-end's extent: 1,024-sector grains, 8,192 grain tables and
// a directory of 64 sectors; a layout mistake there would show only here.
TEST_F(HostedSparseQemu, NfcExtentImageIsAnEmptyDiskOfItsCapacity) {
  const std::string path = m_dir / "extent.vmdk";
  write_file(path, AsString(hosted_sparse_image_t("extent.vmdk", kNfcExtentSize, 1024, true).Serialize()));
  int status = -1;
  const std::string check = testsupport::run("qemu-img check -f vmdk '" + path + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_THAT(check, HasSubstr("No errors were found"));
  const std::string info = testsupport::run("qemu-img info --output=json '" + path + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << info;
  EXPECT_THAT(info, HasSubstr("\"virtual-size\": 2199021158400,"));
}

TEST_F(HostedSparseQemu, MemoryImageIsAnEmptyOneGibDisk) {
  const std::string path = m_dir / "memory.vmdk";
  // Alignment changes nothing here because 1 GiB is already whole grains, so the same capacity is
  // expected as for the extent file.
  write_file(path, AsString(hosted_sparse_image_t("memory.vmdk", kGiB, 128, true).Serialize()));
  ExpectQemuAcceptsEmptyGib(path, false);
}

#endif

}  // namespace hosted_sparse_test
