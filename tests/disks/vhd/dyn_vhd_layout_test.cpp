// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disks/vhd/dyn_vhd_unit.h"
#include "tests/disks/vhd/vhd_test_support.h"
#include "tests/support/exception_text.h"

namespace dyn_vhd_layout_test {

using namespace disklib::vhd;
using vhd_test::DynamicSpec;
using vhd_test::ReadThrough;
using vhd_test::W;

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kMiB = 1ull << 20;

std::uint32_t Be32(const std::string& bytes, std::uint64_t at) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::shared_ptr<detail::vhd_scheme_t> Scheme(std::uint64_t capacity, std::vector<detail::vhd_scheme_t::run_t> runs) {
  auto scheme = std::make_shared<detail::vhd_scheme_t>();
  scheme->spec = DynamicSpec(capacity);
  scheme->runs = std::move(runs);
  return scheme;
}

std::shared_ptr<dyn::CDynVhdUnit> OpenDyn(const std::string& path) {
  return std::dynamic_pointer_cast<dyn::CDynVhdUnit>(OpenVhdUnitByFullPath(W(path)));
}

// A raw image of the size holding the pieces, holes left sparse.
void WriteSparseRaw(const std::string& path, std::uint64_t size, const std::map<std::uint64_t, std::string>& pieces) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  for (const auto& [at, bytes] : pieces)
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

std::string Compare(const std::string& image, const std::string& raw, int* status) {
  return vhd_test::run_tool("qemu-img compare -f vpc -F raw '" + image + "' '" + raw + "'", status);
}

// Random runs with a first byte that is not zero, so that the block is allocated.
std::string BlockData(std::uint32_t seed) {
  std::string bytes = vhd_test::random_runs(vhd_test::kBlock2MiB, seed);
  bytes[0] = '\x01';
  return bytes;
}

std::string MediaSize(const std::string& image) {
  int status = -1;
  const std::string out = vhd_test::run_tool(
      "/usr/bin/python3 -c \"import pyvhdi,sys\nf=pyvhdi.file(); f.open(sys.argv[1]); print(f.get_media_size())\" '" +
          image + "'",
      &status);
  EXPECT_EQ(status, 0) << out;
  return out.substr(0, out.find('\n'));
}

TEST(VhdDynamicLayout, SchemeBlocksFollowTheOldFooterInSchemeOrder) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "a.vhd";
  dyn::CreateDynamicVhd(W(path), DynamicSpec(kGiB));
  {
    auto unit = OpenDyn(path);
    unit->ChangeLayout(Scheme(kGiB, {{0, 2}, {5, 1}}));
  }
  const std::string bytes = testsupport::read_file(path);
  EXPECT_EQ(Be32(bytes, 1536 + 0 * 4), 7u);
  EXPECT_EQ(Be32(bytes, 1536 + 1 * 4), 4104u);
  EXPECT_EQ(Be32(bytes, 1536 + 2 * 4), 0xFFFFFFFFu);
  EXPECT_EQ(Be32(bytes, 1536 + 5 * 4), 8201u);
  EXPECT_EQ(bytes.size(), (8201u + 4097u) * 512 + 512);
  EXPECT_EQ(bytes.compare(bytes.size() - 512, 8, "conectix"), 0);
  EXPECT_EQ(bytes.substr(3584, 512), std::string(512, '\0')) << "the old footer is gone";

  auto unit = OpenDyn(path);
  EXPECT_FALSE(unit->IsFooterRepairPending());
  EXPECT_EQ(unit->GetBlockOffset(5), 8201u * 512);
  EXPECT_EQ(ReadThrough(*unit, 0, 6 * vhd_test::kBlock2MiB), std::string(6 * vhd_test::kBlock2MiB, '\0'));
  // Every block of the scheme is there now: a second change adds nothing.
  unit->ChangeLayout(Scheme(kGiB, {{0, 2}, {5, 1}}));
  EXPECT_EQ(testsupport::read_file(path), bytes);
}

TEST(VhdDynamicLayout, CompactionPutsTheFooterBehindTheBlocksOfALongFile) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "a.vhd";
  dyn::CreateDynamicVhd(W(path), DynamicSpec(8 * kMiB));
  const std::string data = vhd_test::random_runs(vhd_test::kBlock2MiB, 5);
  {
    auto unit = OpenDyn(path);
    unit->Write(2 * vhd_test::kBlock2MiB, data.data(), vhd_test::kBlock2MiB);
    unit->WriteBack();
  }
  const std::uint64_t end = testsupport::read_file(path).size() - 512;
  {
    // A tail of stale bytes: the terminal footer is not the last sector any more.
    std::string bytes = testsupport::read_file(path);
    bytes += std::string(3 * kMiB, '\x33');
    testsupport::write_file(path, bytes);
  }
  {
    auto unit = OpenDyn(path);
    EXPECT_TRUE(unit->IsFooterRepairPending());
    EXPECT_EQ(unit->Compact(), end);
  }
  EXPECT_EQ(testsupport::read_file(path).size(), end + 512);
  auto unit = OpenDyn(path);
  EXPECT_FALSE(unit->IsFooterRepairPending());
  EXPECT_TRUE(ReadThrough(*unit, 2 * vhd_test::kBlock2MiB, vhd_test::kBlock2MiB) == data);
}

TEST(VhdDynamicLayout, AFailingExpansionPutsTheFooterBackAtItsPlace) {
  testsupport::temp_dir_t dir;
  dyn::CreateDynamicVhd(W(dir / "a.vhd"), DynamicSpec(kGiB));
  const std::string fresh = testsupport::read_file(dir / "a.vhd");
  auto file = std::make_shared<vhd_test::mem_file_t>(fresh, "a.vhd");
  auto browser = std::make_shared<vhd_test::mem_browser_t>();
  browser->files[L"/m/a.vhd"] = file;
  auto unit = OpenVhdUnit(browser, L"/m/a.vhd");
  // The expansion writes the footer at the new end, zeros over the old
  // footer, then the BAT: the BAT fails.
  file->FailWrite(3);
  const std::string text = testsupport::what_of([&] { unit->ChangeLayout(Scheme(kGiB, {{0, 1}})); });
  EXPECT_NE(text.find("Failed to expand extent from current fin. footer position '3584' to '" +
                      std::to_string(3584 + 512 + vhd_test::kBlock2MiB) + "'."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Failed to change layout of the dynamic disk 'MemFile{a.vhd}'."), std::string::npos) << text;
  const std::string after = file->Bytes();
  EXPECT_EQ(after.substr(3584, 512), fresh.substr(3584, 512));
  EXPECT_EQ(after, fresh) << "the old BAT back, the file cut back to its old length";
}

// A block whose bitmap was cached before a resize moved its record is read
// and written at its new place afterwards.
TEST(VhdDynamicResize, ABlockCachedBeforeTheMoveIsWrittenAtItsNewPlace) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "a.vhd";
  constexpr std::uint64_t kBlock = 64 * 1024;
  // 128 entries fill the one BAT sector [3, 4); block 0's record starts at sector 4.
  dyn::CreateDynamicVhd(W(path), DynamicSpec(128 * kBlock, kBlock));
  const std::string first = vhd_test::random_runs(kBlock, 1);
  const std::string second(4096, '\x77');
  {
    auto unit = OpenDyn(path);
    unit->Write(0, first.data(), kBlock);
    EXPECT_EQ(unit->GetBlockOffset(0), 4u * 512);
    EXPECT_TRUE(ReadThrough(*unit, 0, kBlock) == first);
    unit->ResizeUnit(129 * kBlock);
    EXPECT_NE(unit->GetBlockOffset(0), 4u * 512) << "the block was in the way of the second BAT sector";
    unit->Write(8192, second.data(), 4096);
    unit->WriteBack();
  }
  std::string expected = first;
  expected.replace(8192, 4096, second);
  auto unit = OpenDyn(path);
  EXPECT_EQ(unit->GetSize(), 129 * kBlock);
  EXPECT_TRUE(ReadThrough(*unit, 0, kBlock) == expected);
  int status = -1;
  WriteSparseRaw(dir / "a.raw", 129 * kBlock, {{0, expected}});
  const std::string out = Compare(path, dir / "a.raw", &status);
  EXPECT_EQ(status, 0) << out;
}

std::uint64_t Be64(const std::string& bytes, std::uint64_t at) {
  return std::uint64_t{Be32(bytes, at)} << 32 | Be32(bytes, at + 4);
}

std::string Utf16(const std::string& ascii) {
  std::string bytes;
  for (const char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}

// A child's locators lie behind its table; growing the table over them moves
// their data to room no record takes and their entries with it, so that the
// child keeps its parent. The record of block 1 behind them moves first.
TEST(VhdDifferencingResize, AGrowingTableMovesTheParentLocatorsOutOfItsWay) {
  testsupport::temp_dir_t dir;
  const std::string absolute = "C:\\" + std::string(280, 'd') + "\\parent.vhd";
  // Table [3, 4), the absolute path's two sectors [4, 6), the relative one
  // [6, 7), block 1 [7, 16), block 2 [16, 25), the footer at 25.
  vhd_test::build_fixture(dir, R"([
    {"name":"parent.vhd","type":"dynamic","capacity":2129920,"block_size":4096,
     "blocks":[{"index":0,"sectors":"all","seed":1},{"index":500,"sectors":"all","seed":2}]},
    {"name":"a.vhd","type":"differencing","capacity":409600,"block_size":4096,
     "parent":{"image":"parent.vhd","locators":[["W2ku","C:\\)" +
                                   std::string(280, 'd') +
                                   R"(\\parent.vhd"],["W2ru",".\\parent.vhd"]]},
     "blocks":[{"index":1,"sectors":[0,1,6,7],"seed":3},{"index":2,"sectors":"all","seed":5}]}])");
  OpenDyn(dir / "a.vhd")->ResizeUnit(520 * 4096);

  // 520 entries take [3, 8): block 1 goes to 25, then the locators to 34
  // and 36, each to the first room behind what the file's table and header
  // pointed at.
  const std::string bytes = testsupport::read_file(dir / "a.vhd");
  EXPECT_EQ(Be32(bytes, 1536 + 4), 25u);
  EXPECT_EQ(Be32(bytes, 1536 + 8), 16u);
  EXPECT_EQ(bytes.compare(512 + 576, 4, "W2ku"), 0);
  EXPECT_EQ(Be32(bytes, 512 + 576 + 8), 2 * absolute.size());
  EXPECT_EQ(Be64(bytes, 512 + 576 + 16), 34u * 512);
  EXPECT_EQ(bytes.compare(512 + 600, 4, "W2ru"), 0);
  EXPECT_EQ(Be64(bytes, 512 + 600 + 16), 36u * 512);
  ASSERT_EQ(bytes.size(), 37u * 512 + 512);
  EXPECT_EQ(bytes.substr(34 * 512, 2 * absolute.size()), Utf16(absolute));
  EXPECT_EQ(bytes.substr(36 * 512, 24), Utf16(".\\parent.vhd"));

  const auto unit = OpenDyn(dir / "a.vhd");
  EXPECT_EQ(unit->GetSize(), 520u * 4096);
  EXPECT_EQ(unit->GetUnitInfo()->parentAbsolutePath, W(absolute));
  EXPECT_EQ(unit->GetUnitInfo()->parentRelativePath, L".\\parent.vhd");
  std::string expected = testsupport::read_file(dir / "a.vhd.raw").substr(0, 409600) +
                         testsupport::read_file(dir / "parent.vhd.raw").substr(409600);
  int status = -1;
  const std::string out = vhd_test::run_tool(
      "/usr/bin/python3 -c \"import pyvhdi,sys\n"
      "p=pyvhdi.file(); p.open(sys.argv[1]); c=pyvhdi.file(); c.open(sys.argv[2]); c.set_parent(p)\n"
      "open(sys.argv[3],'wb').write(b''.join(c.read_buffer(4096) for _ in range(c.get_media_size()//4096)))\" '" +
          (dir / "parent.vhd") + "' '" + (dir / "a.vhd") + "' '" + (dir / "a.out") + "'",
      &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(testsupport::read_file(dir / "a.out") == expected) << "libvhdi reads the grown child over its parent";
}

// A new dynamic image of 4 KiB blocks as "/m/a.vhd" in memory.
std::pair<std::shared_ptr<vhd_test::mem_file_t>, std::shared_ptr<vhd_test::mem_browser_t>> NewInMemory(
    std::uint64_t blocks) {
  testsupport::temp_dir_t dir;
  dyn::CreateDynamicVhd(W(dir / "a.vhd"), DynamicSpec(blocks * 4096, 4096));
  auto file = std::make_shared<vhd_test::mem_file_t>(testsupport::read_file(dir / "a.vhd"), "a.vhd");
  auto browser = std::make_shared<vhd_test::mem_browser_t>();
  browser->files[L"/m/a.vhd"] = file;
  return {file, browser};
}

// A unit that cannot read its state back after a failed growth refuses to
// go on, and writes nothing more into the file, not even when it closes.
TEST(VhdDynamicResize, AUnitThatCannotReadItsFileBackAfterAFailedGrowthRefusesToGoOn) {
  auto [file, browser] = NewInMemory(120);
  auto unit = OpenVhdUnit(browser, L"/m/a.vhd");
  const std::string data(4096, '\x5C');
  unit->Write(0, data.data(), 4096);
  unit->WriteBack();
  const std::string before = file->Bytes();
  // The table grows over block 0, whose record the resize reads to move it.
  file->FailReads(true);
  EXPECT_NE(testsupport::what_of([&] { unit->ResizeUnit(200 * 4096); }).find("mem file: reads fail"),
            std::string::npos);
  const std::string refusal =
      "Dynamic disk unit: \"/m/a.vhd\": the unit could not read its state back from the file after a failed change "
      "of its layout (";
  EXPECT_EQ(testsupport::first_msg_of([&] { unit->Write(4096, data.data(), 4096); }).rfind(refusal, 0), 0u);
  EXPECT_NE(testsupport::what_of([&] { unit->WriteBack(); }).find(refusal), std::string::npos);
  EXPECT_EQ(testsupport::first_msg_of([&] { ReadThrough(*unit, 0, 4096); }).rfind(refusal, 0), 0u);
  EXPECT_NE(testsupport::first_msg_of([&] {
              unit->Write(0, data.data(), 4096);
            }).find("); open the file again to go on with it."),
            std::string::npos);
  unit.reset();
  EXPECT_EQ(file->Bytes(), before) << "the file as it was before the growth";
  file->FailReads(false);
  unit = OpenVhdUnit(browser, L"/m/a.vhd");
  EXPECT_EQ(unit->GetSize(), 120u * 4096);
  EXPECT_EQ(ReadThrough(*unit, 0, 4096), data);
}

// A shrink cut after both footers told the smaller capacity leaves the
// dropped blocks' entries in the table: growing back brings none of them back.
TEST(VhdDynamicResize, AGrowthAfterAShrinkThatFailedPartWayBringsNoDroppedBlockBack) {
  auto [file, browser] = NewInMemory(200);
  auto unit = OpenVhdUnit(browser, L"/m/a.vhd");
  const std::string data(4096, '\x6B');
  unit->Write(0, data.data(), 4096);
  unit->Write(150 * 4096, data.data(), 4096);
  unit->WriteBack();
  // The footers at 0 and at the end go first, then the table, which fails.
  file->CutChange(3, vhd_test::write_cut_t::fails);
  EXPECT_NE(testsupport::what_of([&] { unit->ResizeUnit(120 * 4096); }).find("mem file: write number 3 fails"),
            std::string::npos);
  EXPECT_EQ(unit->GetSize(), 120u * 4096) << "the footers tell the smaller disk";
  unit->ResizeUnit(200 * 4096);
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(unit->GetSize(), 200u * 4096);
    EXPECT_EQ(ReadThrough(*unit, 0, 4096), data);
    EXPECT_EQ(ReadThrough(*unit, 150 * 4096, 4096), std::string(4096, '\0')) << "pass " << pass;
    unit.reset();
    unit = OpenVhdUnit(browser, L"/m/a.vhd");
  }
}

// A 4k-aligned child of 1152 blocks: the table [3, 12) is rounded up to
// [3, 16), over its locator's data [12, 13) and block 0's record at 15. A
// shrink to 100 blocks moves neither and fills no slot past the old table.
TEST(VhdDifferencingResize, AShrinkKeepsWhatLiesWhereTheOldTableWasRoundedUpTo4k) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, R"([
    {"name":"parent.vhd","type":"dynamic","capacity":4718592,"block_size":4096,
     "blocks":[{"index":0,"sectors":"all","seed":1},{"index":1,"sectors":"all","seed":2}]},
    {"name":"a.vhd","type":"differencing","capacity":4718592,"block_size":4096,"align_4k":true,
     "parent":{"image":"parent.vhd","locators":[["W2ru",".\\parent.vhd"]]},
     "blocks":[{"index":0,"sectors":[0,1,6],"seed":3},{"index":1,"sectors":"all","seed":4}]}])");
  const std::string before = testsupport::read_file(dir / "a.vhd");
  ASSERT_EQ(Be32(before, 1536), 15u);
  ASSERT_EQ(Be32(before, 1536 + 4), 31u);
  OpenDyn(dir / "a.vhd")->ResizeUnit(100 * 4096);

  const std::string bytes = testsupport::read_file(dir / "a.vhd");
  EXPECT_EQ(Be32(bytes, 1536), 15u);
  EXPECT_TRUE(bytes.substr(1536 + 100 * 4, 8 * 512 + 112) == std::string(8 * 512 + 112, '\xFF'))
      << "unallocated slots up to the end of the old table";
  EXPECT_TRUE(bytes.substr(12 * 512, 28 * 512) == before.substr(12 * 512, 28 * 512))
      << "the locator's data and both records as they were";
  const auto unit = OpenDyn(dir / "a.vhd");
  const auto parent = OpenDyn(dir / "parent.vhd");
  EXPECT_EQ(unit->GetUnitInfo()->parentRelativePath, L".\\parent.vhd");
  std::string got(2 * 4096, '\x5A');
  detail::vs_unit_vhd_io_t mask(16);
  unit->Read(0, got.data(), 2 * 4096, &mask);
  parent->Read(0, got.data(), 2 * 4096, &mask);
  EXPECT_TRUE(got == testsupport::read_file(dir / "a.vhd.raw").substr(0, 2 * 4096))
      << "the sectors block 0 does not hold read the parent's";
}

TEST(VhdDynamicResize, ASizeThatRoundsToTheCapacityChangesNothing) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "a.vhd";
  dyn::CreateDynamicVhd(W(path), DynamicSpec(8 * kMiB));
  const std::string before = testsupport::read_file(path);
  OpenDyn(path)->ResizeUnit(8 * kMiB - 4096);
  EXPECT_EQ(testsupport::read_file(path), before);
}

// The Part's 1 GiB examples, checked by qemu-img and pyvhdi before and after.
TEST(VhdDynamicResizeSlow, GrowingMovesTheBlockInTheBatsWayAndShrinkingCutsTheTable) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "a.vhd";
  dyn::CreateDynamicVhd(W(path), DynamicSpec(kGiB));
  const std::string block0 = BlockData(3);
  const std::string block3 = BlockData(4);
  {
    auto unit = OpenDyn(path);
    unit->Write(0, block0.data(), vhd_test::kBlock2MiB);
    unit->Write(3 * vhd_test::kBlock2MiB, block3.data(), vhd_test::kBlock2MiB);
    unit->WriteBack();
    EXPECT_EQ(unit->GetBlockOffset(0), 7u * 512);
  }
  const std::map<std::uint64_t, std::string> pieces = {{0, block0}, {3 * vhd_test::kBlock2MiB, block3}};
  int status = -1;
  WriteSparseRaw(dir / "before.raw", kGiB, pieces);
  std::string out = Compare(path, dir / "before.raw", &status);
  ASSERT_EQ(status, 0) << out;

  const std::uint64_t grown = kGiB + 2 * kMiB;
  OpenDyn(path)->ResizeUnit(grown);
  std::string bytes = testsupport::read_file(path);
  // Block 0 (sector 7) lay in the new BAT area [3, 8); block 3 (sector 4104)
  // keeps the first free run of 4097 sectors from 8 out, so block 0 goes behind it.
  EXPECT_EQ(Be32(bytes, 1536), 8201u);
  EXPECT_EQ(Be32(bytes, 1536 + 3 * 4), 4104u);
  EXPECT_EQ(Be32(bytes, 1536 + 512 * 4), 0xFFFFFFFFu) << "entry 513";
  EXPECT_EQ(bytes.substr(1536 + 513 * 4, 508), std::string(508, '\xFF'));
  WriteSparseRaw(dir / "grown.raw", grown, pieces);
  out = Compare(path, dir / "grown.raw", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(MediaSize(path), std::to_string(grown));

  OpenDyn(path)->ResizeUnit(512 * kMiB);
  bytes = testsupport::read_file(path);
  // Every slot up to the end of the grown table's fifth sector reads unallocated.
  EXPECT_EQ(bytes.substr(1536 + 256 * 4, 1536), std::string(1536, '\xFF'));
  WriteSparseRaw(dir / "shrunk.raw", 512 * kMiB, pieces);
  out = Compare(path, dir / "shrunk.raw", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(MediaSize(path), std::to_string(512 * kMiB));
  EXPECT_EQ(bytes.size(), 8201u * 512 + 512 + vhd_test::kBlock2MiB + 512) << "cut behind the last block";
}

// With every block's data on a 4 KiB boundary a moved block keeps it so:
// candidates 7, 15, 23, ..., past every record the file's table points at.
TEST(VhdDynamicResizeSlow, AFourKAlignedBlockMovesToTheNextAlignedCandidate) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "a.vhd";
  dyn::CreateDynamicVhd(W(path), DynamicSpec(kGiB));
  const std::string block0 = BlockData(6);
  {
    auto unit = OpenDyn(path);
    unit->Write(0, block0.data(), vhd_test::kBlock2MiB);
    unit->WriteBack();
  }
  const std::uint64_t grown = kGiB + 2 * kMiB;
  OpenDyn(path)->ResizeUnit(grown);
  const std::string bytes = testsupport::read_file(path);
  // The BAT area rounds up to [3, 8): candidate 7 is taken, and 15 to 4103
  // lie in the block's own record [7, 4104), which the file's table points
  // at until the new one is written: a cut must find it whole.
  EXPECT_EQ(Be32(bytes, 1536), 4111u);
  EXPECT_EQ(bytes.size(), 4111u * 512 + 512 + vhd_test::kBlock2MiB + 512);
  int status = -1;
  WriteSparseRaw(dir / "grown.raw", grown, {{0, block0}});
  const std::string out = Compare(path, dir / "grown.raw", &status);
  EXPECT_EQ(status, 0) << out;
}

}  // namespace dyn_vhd_layout_test
