// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disks/vhd/dyn_vhd_unit.h"
#include "disks/vhd/vhd_async_task.h"
#include "tests/disks/vhd/vhd_test_support.h"
#include "tests/support/exception_text.h"

namespace {

using namespace disklib::vhd;
using vhd_test::ReadThrough;
using vhd_test::W;

// The chain child first, then its parent, filling one mask.
std::string ReadChain(const std::vector<vhd_unit_ptr_t>& chain, std::uint64_t offset, std::uint32_t size) {
  // The 0x5A fill marks bytes that no unit supplied, so a sector the whole chain leaves out shows
  // up as a mismatch instead of passing for zeroes.
  std::string bytes(size, '\x5A');
  // One bit per 512-byte sector, rounded up. The units share it, so a parent fills just the
  // sectors that the units before it left unset; with the parent first, its bytes would win over
  // the child's.
  detail::vs_unit_vhd_io_t mask((size + 511) / 512);
  for (const auto& unit : chain) unit->Read(offset, bytes.data(), size, &mask);
  return bytes;
}

std::string Qemu(const std::string& arguments, int* status) { return vhd_test::run_tool("qemu-img " + arguments, status); }

TEST(VhdDynamicUnit, ImageConvertedByQemuReadsEqualSectorBySectorAndAcrossBlocks) {
  testsupport::temp_dir_t dir;
  // 9 MiB is four and a half blocks of 2 MiB, so the last block reaches past the end of the disk.
  const std::uint64_t capacity = 9 << 20;
  const std::string raw = vhd_test::random_runs(capacity, 11);
  testsupport::write_file(dir / "a.raw", raw);
  int status = -1;
  // Without force_size qemu-img may round the capacity to a disk geometry, and the size check
  // below would then fail.
  const std::string out = Qemu("convert -f raw -O vpc -o subformat=dynamic,force_size=on '" + (dir / "a.raw") + "' '" +
                                   (dir / "a.vhd") + "'",
                               &status);
  ASSERT_EQ(status, 0) << out;
  auto unit = OpenVhdUnitByFullPath(W(dir / "a.vhd"));
  ASSERT_EQ(unit->GetSize(), capacity);
  ASSERT_EQ(unit->GetBlockSize(), vhd_test::kBlock2MiB);
  std::string bySector;
  for (std::uint64_t at = 0; at < capacity; at += 512) bySector += ReadThrough(*unit, at, 512);
  EXPECT_TRUE(bySector == raw);
  std::mt19937_64 random(5);
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t at = random() % (capacity / 512) * 512;
    // Up to 9000 sectors against 4096 in a block: one read can cross several block boundaries and
    // also run past the end of the disk.
    const auto size = static_cast<std::uint32_t>(512 * (1 + random() % 9000));
    std::uint32_t got = 0;
    const std::string bytes = ReadThrough(*unit, at, size, &got);
    // A read is cut at the capacity: 1024 bytes asked for at 9 MiB - 512 give 512. The rest of the
    // buffer must keep its 0x5A fill.
    const std::uint64_t inside = std::min<std::uint64_t>(size, capacity - at);
    ASSERT_EQ(got, inside) << at << " " << size;
    ASSERT_TRUE(bytes.substr(0, inside) == raw.substr(at, inside)) << at << " " << size;
    ASSERT_EQ(bytes.substr(inside), std::string(size - inside, '\x5A'));
  }
}

// Six blocks of 2 MiB, one case after another: block 0 has two runs of child sectors over a full
// base block, block 2 is partly present and in the base alone, block 3 is in the child alone, and
// block 4 has the child's last eight sectors over a full base block. Blocks 1 and 5 are in neither
// image and read as zeroes.
constexpr const char* kChain = R"([
  {"name":"base.vhd","type":"dynamic","capacity":12582912,"id":"aaaaaaaa-0000-0000-0000-000000000001",
   "blocks":[{"index":0,"sectors":"all","seed":1},{"index":2,"sectors":[0,1,2,3,4,5,6,7,40,41,42,43,44,45,46,47],"seed":2},
             {"index":4,"sectors":"all","seed":3}]},
  {"name":"child.vhd","type":"differencing","capacity":12582912,
   "parent":{"image":"base.vhd","name":"C:\\vms\\base.vhd",
             "locators":[["W2ku","C:\\vms\\base.vhd"],["W2ru",".\\base.vhd"]]},
   "blocks":[{"index":0,"sectors":[8,9,10,11,12,13,14,15,32,33,34,35,36,37,38,39],"seed":7},
             {"index":3,"sectors":"all","seed":8},
             {"index":4,"sectors":[4088,4089,4090,4091,4092,4093,4094,4095],"seed":9}]}
])";

TEST(VhdDifferencingUnit, ChildThenBaseSupplyTheChainsBytes) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, kChain);
  const std::string expected = testsupport::read_file(dir / "child.vhd.raw");
  // The fixture read by an outside reader of the format.
  int status = -1;
  const std::string proof = vhd_test::run_tool(
      "/usr/bin/python3 -c \"import pyvhdi,sys\nb=pyvhdi.file(); b.open(sys.argv[1])\nc=pyvhdi.file(); "
      "c.open(sys.argv[2]); c.set_parent(b)\nopen(sys.argv[3],'wb').write(c.read_buffer(c.get_media_size()))\" '" +
          (dir / "base.vhd") + "' '" + (dir / "child.vhd") + "' '" + (dir / "pyvhdi.raw") + "'",
      &status);
  // These are assertions because the comparisons below mean nothing if the fixture's expected
  // bytes are themselves wrong.
  ASSERT_EQ(status, 0) << proof;
  ASSERT_TRUE(testsupport::read_file(dir / "pyvhdi.raw") == expected);

  auto child = OpenVhdUnitByFullPath(W(dir / "child.vhd"));
  auto base = OpenVhdUnitByFullPath(W(dir / "base.vhd"));
  const auto info = child->GetUnitInfo();
  EXPECT_EQ(info->type, 4u);
  EXPECT_EQ(info->parentAbsolutePath, L"C:\\vms\\base.vhd");
  EXPECT_EQ(info->parentRelativePath, L".\\base.vhd");
  // The fixture gives the parent's name as the full path C:\vms\base.vhd, but the unit is expected
  // to report the last part alone.
  EXPECT_EQ(info->parentFileName, L"base.vhd");
  EXPECT_TRUE(base->GetUnitInfo()->parentAbsolutePath.empty());
  const std::vector<vhd_unit_ptr_t> chain = {child, base};
  EXPECT_TRUE(ReadChain(chain, 0, 12582912) == expected);
  // The offsets are picked for their edges: the start of the disk, sector 8 where the child's
  // first run begins, the last 4 KiB of block 0, the last sector of block 3, and the last 8 KiB of
  // the disk. From 8388608 - 512 a read of 8192 bytes goes on into block 4; from the last offset
  // the 2 MiB read is cut to 8192 bytes.
  for (const std::uint64_t at : {0ull, 4096ull, 2097152ull - 4096, 8388608ull - 512, 12582912ull - 8192})
    for (const std::uint32_t size : {512u, 8192u, 2097152u})
      EXPECT_TRUE(ReadChain(chain, at, size).substr(0, std::min<std::uint64_t>(size, 12582912 - at)) ==
                  expected.substr(at, size))
          << at << " " << size;
}

TEST(VhdDifferencingUnit, ChildLeavesAbsentSectorsAndUnallocatedBlocksUnmarked) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, R"([
    {"name":"base.vhd","type":"dynamic","capacity":8388608,"blocks":[]},
    {"name":"child.vhd","type":"differencing","capacity":8388608,"parent":{"image":"base.vhd","locators":[]},
     "blocks":[{"index":1,"sectors":[0,2],"seed":3}]}])");
  const std::string expected = testsupport::read_file(dir / "child.vhd.raw");
  auto child = OpenVhdUnitByFullPath(W(dir / "child.vhd"));
  std::string bytes(1536, '\x5A');
  detail::vs_unit_vhd_io_t mask(3);
  // The result counts the bytes supplied, not the bytes asked for: sectors 0 and 2 of the three
  // are present, which makes 1024.
  EXPECT_EQ(child->Read(vhd_test::kBlock2MiB, bytes.data(), 1536, &mask), 1024u);
  EXPECT_TRUE(mask.IsSet(0));
  EXPECT_FALSE(mask.IsSet(1));
  EXPECT_TRUE(mask.IsSet(2));
  EXPECT_EQ(bytes.substr(0, 512), expected.substr(vhd_test::kBlock2MiB, 512));
  EXPECT_EQ(bytes.substr(512, 512), std::string(512, '\x5A'));
  EXPECT_EQ(bytes.substr(1024), expected.substr(vhd_test::kBlock2MiB + 1024, 512));
  detail::vs_unit_vhd_io_t unallocated(16);
  std::string other(8192, '\x5A');
  EXPECT_EQ(child->Read(0, other.data(), 8192, &unallocated), 0u);
  for (std::uint32_t s = 0; s < 16; ++s) EXPECT_FALSE(unallocated.IsSet(s));
  // A dynamic unit answers both with zeroes.
  auto base = OpenVhdUnitByFullPath(W(dir / "base.vhd"));
  // The child left this mask clear, so the base has all 16 sectors to supply. Its zeroes replace
  // the 0x5A in the buffer, and they count in the result like stored data.
  EXPECT_EQ(base->Read(0, other.data(), 8192, &unallocated), 8192u);
  EXPECT_TRUE(unallocated.AllSet());
  EXPECT_EQ(other, std::string(8192, '\0'));
}

std::string MakeDynamic(const testsupport::temp_dir_t& dir, const std::string& name, std::uint64_t capacity) {
  SVhdSpec spec;
  spec.capacity = capacity;
  spec.blockSize = vhd_test::kBlock2MiB;
  spec.id = util::guid_t::create_new();
  spec.timeStamp = 1000;
  dyn::CreateDynamicVhd(W(dir / name), spec);
  return dir / name;
}

TEST(VhdDynamicUnit, FirstWriteAppendsTheBlockWhereTheFooterWas) {
  testsupport::temp_dir_t dir;
  const std::string path = MakeDynamic(dir, "a.vhd", 1ull << 30);
  // 1536 bytes are the footer copy (512) and the dynamic header (1024). The table has 512 entries
  // of 4 bytes for 1 GiB, so 2048 bytes, and the closing footer starts at 3584, which is sector 7.
  EXPECT_EQ(testsupport::read_file(path).size(), 1536u + 2048 + 512);
  {
    // The unit has to be gone before the file is read below, since it holds bitmaps and table
    // entries in memory and puts them into the file when it is released.
    auto unit = OpenVhdUnitByFullPath(W(path));
    const std::string data(4096, '\x11');
    EXPECT_EQ(unit->Write(8192, data.data(), 4096), 4096u);
    EXPECT_EQ(unit->GetBlockOffset(0), 3584u);
    // The block's bitmap comes before its data: 4096 sectors at one bit each fill exactly one
    // sector of 512 bytes.
    EXPECT_EQ(unit->GetBlockDataOffset(0), 3584u + 512);
  }
  const std::string bytes = testsupport::read_file(path);
  ASSERT_EQ(bytes.size(), 3584u + 512 + vhd_test::kBlock2MiB + 512);
  // The record took the old footer's place, so the footer must appear again behind it, equal to
  // the copy at the start of the file.
  EXPECT_EQ(bytes.substr(bytes.size() - 512), bytes.substr(0, 512));
  // The explicit length 4 is needed because the literal starts with null characters, which would
  // otherwise end the string at once.
  EXPECT_EQ(bytes.substr(1536, 4), std::string("\0\0\0\x07", 4)) << "BAT entry 0: sector 7";
  // The write at 8192 begins at sector 16 and covers 4096 / 512 = 8 sectors, which are the eight
  // bits of the bitmap's third byte.
  EXPECT_EQ(bytes.substr(3584, 4), std::string("\0\0\xFF\0", 4)) << "bitmap: sectors 16 to 23 present";
  EXPECT_EQ(bytes.substr(3584 + 512 + 8192, 4096), std::string(4096, '\x11'));
}

TEST(VhdDynamicUnit, RandomWritesReadBackAndAgreeWithOutsideReaders) {
  testsupport::temp_dir_t dir;
  const std::uint64_t capacity = 24 << 20;
  const std::string path = MakeDynamic(dir, "a.vhd", capacity);
  // The model starts as zeroes because blocks of a dynamic disk that were not written read as
  // zeroes.
  std::string model(capacity, '\0');
  std::mt19937_64 random(17);
  {
    auto unit = OpenVhdUnitByFullPath(W(path));
    const std::string zeroes(1 << 20, '\0');
    // Zeroes into an unallocated block of an unchained unit store nothing.
    EXPECT_EQ(unit->Write(5 * vhd_test::kBlock2MiB + 4096, zeroes.data(), 4096), 4096u);
    // GetBlockOffset multiplies the table entry by 512 even for the unallocated value 0xFFFFFFFF.
    // The ull suffix keeps the expected product from wrapping at 32 bits.
    EXPECT_EQ(unit->GetBlockOffset(5), 0xFFFFFFFFull * 512);
    for (int i = 0; i < 120; ++i) {
      const std::uint64_t at = random() % (capacity / 512) * 512;
      // The size is cut at the capacity, since the check below expects the full size to be
      // written.
      const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(512 * (1 + random() % 3000), capacity - at));
      // Every seventh write is zeroes, which may land on sectors that already hold data. The model
      // takes them like other writes, so a unit that dropped such zeroes would differ from it.
      const std::string data = i % 7 == 0 ? std::string(size, '\0') : vhd_test::random_runs(size, i);
      ASSERT_EQ(unit->Write(at, data.data(), size), size);
      model.replace(at, size, data);
    }
    // A write that starts at the capacity stores nothing and reports 0 bytes instead of throwing.
    EXPECT_EQ(unit->Write(capacity, zeroes.data(), 512), 0u);
    EXPECT_TRUE(ReadThrough(*unit, 0, static_cast<std::uint32_t>(capacity)) == model);
    // The outside readers open the file itself, so the bitmaps and the table have to be in it
    // first.
    unit->WriteBack();
  }
  testsupport::write_file(dir / "a.raw", model);
  int status = -1;
  std::string out = Qemu("compare -f vpc -F raw '" + path + "' '" + (dir / "a.raw") + "'", &status);
  EXPECT_EQ(status, 0) << out;
  out = vhd_test::run_tool("/usr/bin/python3 -c \"import pyvhdi,sys\nf=pyvhdi.file(); f.open(sys.argv[1]); "
                           "print(f.get_media_size())\" '" + path + "'",
                           &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, std::to_string(capacity) + "\n");
}

TEST(VhdDynamicUnit, ChainedUnitStoresZeroesThatHideItsParent) {
  testsupport::temp_dir_t dir;
  const std::string path = MakeDynamic(dir, "a.vhd", 8 << 20);
  auto unit = OpenVhdUnitByFullPath(W(path));
  // In a chain an unallocated block lets the parent show through, so zeroes written there have to
  // be stored. An unchained unit may skip them, because the block reads as zeroes anyway.
  unit->SetChained(true);
  const std::string zeroes(4096, '\0');
  EXPECT_EQ(unit->Write(vhd_test::kBlock2MiB, zeroes.data(), 4096), 4096u);
  EXPECT_NE(unit->GetBlockOffset(1), 0xFFFFFFFFull * 512);
  unit->WriteBack();
  // An image of four blocks without data is 2560 bytes long, so a size above 2 MiB shows that a
  // whole block record was added.
  EXPECT_GT(testsupport::read_file(path).size(), std::uint64_t{vhd_test::kBlock2MiB});
}

// Release writes back what the unit holds, but only a write-back reports a
// failure: a copy taken after it has every write, one taken before it may not.
TEST(VhdDynamicUnit, WriteBackPutsBitmapsAndTableIntoTheFileOrFails) {
  testsupport::temp_dir_t dir;
  const std::string path = MakeDynamic(dir, "a.vhd", 8 << 20);
  const std::string fresh = testsupport::read_file(path);
  std::string model(8 << 20, '\0');
  // The range starts at 512 and ends 1024 bytes into block 3, so one write touches four blocks and
  // leaves four bitmaps and their table entries to be written back.
  const std::string data = vhd_test::random_runs(3 * vhd_test::kBlock2MiB, 2) + std::string(512, '\x42');
  model.replace(512, data.size(), data);
  // Each call makes a browser of its own, so that several copies of the image can be open under
  // the same path.
  auto open = [](const std::shared_ptr<vhd_test::mem_file_t>& file) {
    auto browser = std::make_shared<vhd_test::mem_browser_t>();
    browser->files[L"/m/a.vhd"] = file;
    return OpenVhdUnit(browser, L"/m/a.vhd");
  };
  auto file = std::make_shared<vhd_test::mem_file_t>(fresh, "a.vhd");
  auto unit = open(file);
  ASSERT_EQ(unit->Write(512, data.data(), static_cast<std::uint32_t>(data.size())), data.size());
  const std::string before = file->Bytes();
  EXPECT_FALSE(ReadThrough(*open(std::make_shared<vhd_test::mem_file_t>(before)), 0, 8 << 20) == model)
      << "without a write-back the file does not hold the writes";
  // Round n lets the nth write of the write-back fail, starting again from the same bytes in a new
  // file. The first round without an exception has n one past the number of writes, which ends the
  // loop.
  for (std::uint64_t n = 1;; ++n) {
    auto failing = std::make_shared<vhd_test::mem_file_t>(before, "a.vhd");
    auto copy = open(failing);
    copy->Write(512, data.data(), static_cast<std::uint32_t>(data.size()));
    const std::uint64_t writesBefore = failing->Writes();
    // The failure is set after the data has gone in, so that n counts the writes of WriteBack and
    // not those of Write.
    failing->FailWrite(n);
    const std::string text = testsupport::what_of([&] { copy->WriteBack(); });
    if (text == testsupport::kNoException) {
      ASSERT_GT(n, 2u) << "bitmaps and table are at least two writes";
      break;
    }
    // The text has to name both the unit that failed and the underlying error of the file.
    EXPECT_NE(text.find("Failed to write back VHD unit 'a.vhd'."), std::string::npos) << text;
    EXPECT_NE(text.find("mem file: write number " + std::to_string(n) + " fails"), std::string::npos) << text;
    (void)writesBefore;
  }
  unit->WriteBack();
  const std::string after = file->Bytes();
  // A new unit on a copy of the bytes has none of the first unit's memory, so what it reads comes
  // from the file.
  EXPECT_TRUE(ReadThrough(*open(std::make_shared<vhd_test::mem_file_t>(after)), 0, 8 << 20) == model);
  EXPECT_GT(file->Flushes(), 0u);
}

TEST(VhdDynamicUnit, AsynchronousReadsCompletingOnOtherThreadsFillTheBuffer) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, kChain);
  const std::string expected = testsupport::read_file(dir / "child.vhd.raw");
  auto browser = std::make_shared<vhd_test::mem_browser_t>();
  for (const char* name : {"base.vhd", "child.vhd"}) {
    auto file = std::make_shared<vhd_test::mem_file_t>(testsupport::read_file(dir / name), name);
    file->CompleteLater(3);
    browser->files[W(std::string("/m/") + name)] = file;
  }
  const std::vector<vhd_unit_ptr_t> chain = {OpenVhdUnit(browser, L"/m/child.vhd"), OpenVhdUnit(browser, L"/m/base.vhd")};
  // The callbacks may run on other threads, so the lock guards both counters. told counts either
  // outcome, which lets the waiting test wake on a failure too.
  struct caller_t : io::disk::IAsyncIoTask {
    void OnCompleted() override {
      std::lock_guard<std::mutex> guard(lock);
      ++told;
      done.notify_all();
    }
    void OnFailed(const std::exception&) override {
      std::lock_guard<std::mutex> guard(lock);
      ++told;
      ++failed;
      done.notify_all();
    }
    std::mutex lock;
    std::condition_variable done;
    int told = 0;
    int failed = 0;
  };
  std::mt19937_64 random(3);
  for (int i = 0; i < 60; ++i) {
    const std::uint64_t at = random() % (12582912 / 512) * 512;
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(512 * (1 + random() % 6000), 12582912 - at));
    std::string bytes(size, '\x5A');
    auto caller = std::make_shared<caller_t>();
    auto task = std::make_shared<CVhdDiskAsyncIoTask>(at, size, bytes.data(), caller);
    detail::vs_unit_vhd_io_t mask((size + 511) / 512);
    // The base is asked right after the child, without waiting for the child's reads to complete.
    // Buffer and mask live until the end of the round, past the wait below.
    for (const auto& unit : chain) unit->ReadAsync(at, bytes.data(), size, &mask, task);
    // This comes after both units have submitted their reads. The test then drops its own
    // reference, so reads still running have to keep the task alive themselves.
    task->SubmitDone();
    task.reset();
    std::unique_lock<std::mutex> guard(caller->lock);
    // The predicate covers a completion that arrives before the wait begins, and the time limit
    // turns a lost completion into a failed test instead of a hang.
    ASSERT_TRUE(caller->done.wait_for(guard, std::chrono::seconds(20), [&] { return caller->told > 0; }));
    EXPECT_EQ(caller->failed, 0);
    EXPECT_TRUE(bytes == expected.substr(at, size)) << at << " " << size;
  }
  for (const auto& [name, file] : browser->files) file->StopWorkers();
}

TEST(VhdDynamicUnit, DumpLines) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, R"([{"name":"a.vhd","type":"dynamic","capacity":4194304,
                                    "blocks":[{"index":1,"sectors":[0],"seed":1}]}])");
  const std::string text = OpenVhdUnitByFullPath(W(dir / "a.vhd"))->Dump();
  const std::string dashes(79, '-');
  // The comparison stops before the disk ID and goes on behind the geometry line; the text in
  // between is not checked here.
  EXPECT_EQ(text.substr(0, text.find(" Disk ID")), dashes + "\n Info\n" + dashes +
                                                       "\n Disk type                : Dynamic\n"
                                                       " Disk block size          : 2097152\n"
                                                       " Disk data block count    : 2\n"
                                                       " Disk logical sector size : 512\n");
  const std::string dotted = "- - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - -";
  // The 20 skips the searched text itself, line break included. Block 1's offset 0x800 is 2048:
  // 1536 bytes of footer copy and header, then one sector of table. The absent block 0 is printed
  // with offset 0, not with its table value.
  EXPECT_EQ(text.substr(text.find(" sectors per track.\n") + 20),
            dashes + "\n Block Allocation Table (BAT) Region\n" + dotted + "\n Data blocks:\n" + dotted +
                "\n"
                "          0  0000000000000000  (not present)\n"
                "          1  0000000000000800  (fully present)\n");
}

}  // namespace

namespace {

// Writers of their own ranges and readers of anything, with small blocks so
// that the bitmap cache fills and is dropped while blocks are in use: the
// unit ends up holding every write.
TEST(VhdDynamicUnitStress, ConcurrentReadsAndWritesKeepEveryWrite) {
  testsupport::temp_dir_t dir;
  SVhdSpec spec;
  spec.capacity = 16 << 20;
  // 16 MiB in blocks of 4 KiB makes 4096 blocks of eight sectors each.
  spec.blockSize = 4096;
  dyn::CreateDynamicVhd(W(dir / "a.vhd"), spec);
  auto file = std::make_shared<vhd_test::mem_file_t>(testsupport::read_file(dir / "a.vhd"), "a.vhd");
  auto browser = std::make_shared<vhd_test::mem_browser_t>();
  browser->files[L"/m/a.vhd"] = file;
  auto unit = OpenVhdUnit(browser, L"/m/a.vhd");
  constexpr int kWriters = 4;
  // A share is 4 MiB, a whole number of blocks, so no two writers touch the same block.
  const std::uint64_t share = spec.capacity / kWriters;
  std::string model(spec.capacity, '\0');
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      std::mt19937_64 random(w);
      for (int i = 0; i < 300; ++i) {
        const std::uint64_t at = w * share + random() % (share / 512) * 512;
        // Up to 40 sectors, so a write can touch six blocks when it starts inside one. It is cut
        // at the end of the writer's own share, which keeps the ranges in the model apart.
        const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(512 * (1 + random() % 40), (w + 1) * share - at));
        // The fill runs from 1 to 250 and is not zero, so a lost write cannot pass for a block
        // that was not written.
        std::string data(size, static_cast<char>(1 + (i + w) % 250));
        unit->Write(at, data.data(), size);
        // Each writer owns its share of the model; the string itself is not touched.
        std::memcpy(model.data() + at, data.data(), size);
      }
    });
  std::atomic<bool> stop{false};
  for (int r = 0; r < 3; ++r)
    threads.emplace_back([&, r] {
      std::mt19937_64 random(100 + r);
      while (!stop) {
        const std::uint64_t at = random() % (spec.capacity / 512) * 512;
        // The bytes are not checked, since writers may be changing them at the same moment; these
        // reads are there to compete for the unit.
        ReadThrough(*unit, at, 512 * (1 + random() % 64));
      }
    });
  // The writers are the first kWriters threads. They are joined before stop is set, so the readers
  // keep running during all the writes; joining a reader before that would wait forever.
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  stop = true;
  for (std::size_t t = kWriters; t < threads.size(); ++t) threads[t].join();
  EXPECT_TRUE(ReadThrough(*unit, 0, static_cast<std::uint32_t>(spec.capacity)) == model);
  unit->WriteBack();
  // The second check opens a copy of the file in a new unit, so it tests what the write-back
  // stored and not what the first unit still holds in memory.
  auto copy = std::make_shared<vhd_test::mem_file_t>(file->Bytes(), "a.vhd");
  browser->files[L"/m/a.vhd"] = copy;
  EXPECT_TRUE(ReadThrough(*OpenVhdUnit(browser, L"/m/a.vhd"), 0, static_cast<std::uint32_t>(spec.capacity)) == model);
}

}  // namespace
