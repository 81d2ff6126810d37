// SPDX-License-Identifier: GPL-3.0-or-later
// Every write of a run of steps that allocates blocks is cut in turn, in a
// dynamic image and in a differencing child over a dynamic parent: the file
// must end with its footer, open, and hold every byte a write-back took.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disks/vhd/dyn_vhd_unit.h"
#include "disks/vhd/vhd_structures.h"
#include "tests/disks/vhd/vhd_test_support.h"

namespace dyn_vhd_allocation_cut_test {

using namespace disklib::vhd;
using vhd_test::write_cut_t;

constexpr std::uint32_t kBlock = 64 * 1024;
constexpr std::uint64_t kCapacity = 4 * kBlock;

// A write into a range no other step writes, or (length 0) a write-back.
struct step_t {
  std::uint64_t offset;
  std::uint32_t length;
};

const std::vector<step_t> kSteps = {
    {4096, 8192},               // allocates block 0
    {2 * kBlock - 4096, 8192},  // the end of block 1 and the start of block 2
    {0, 0},
    {3 * kBlock + 512, 4096},  // allocates block 3
    {32768, 4096},             // block 0 again
    {0, 0},
};

std::string StepData(std::size_t step) {
  std::string bytes(kSteps[step].length, '\0');
  for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<char>((j * 7 + step * 31) % 251 + 1);
  return bytes;
}

struct image_t {
  std::string unit;
  // Differencing: the parent's file, never written.
  std::string parent;
  // What the chain reads before the steps and after all of them.
  std::string before;
  std::string after;
};

image_t MakeImage(bool differencing) {
  testsupport::temp_dir_t dir;
  image_t image;
  if (differencing) {
    vhd_test::build_fixture(dir, R"([
      {"name":"parent.vhd","type":"dynamic","capacity":262144,"block_size":65536,
       "blocks":[{"index":0,"sectors":"all","seed":1},{"index":2,"sectors":[0,1,2,3,4,5,6,7,8,9,10,11],"seed":2}]},
      {"name":"unit.vhd","type":"differencing","capacity":262144,"block_size":65536,
       "parent":{"image":"parent.vhd","locators":[["W2ru",".\\parent.vhd"]]},
       "blocks":[{"index":1,"sectors":[0,1,2,3,100,101,126,127],"seed":3}]}])");
    image.parent = testsupport::read_file(dir / "parent.vhd");
    image.before = testsupport::read_file(dir / "unit.vhd.raw");
  } else {
    SVhdSpec spec;
    spec.capacity = kCapacity;
    spec.blockSize = kBlock;
    spec.id = util::guid_t::create_new();
    spec.timeStamp = 1000;
    dyn::CreateDynamicVhd(vhd_test::W(dir / "unit.vhd"), spec);
    image.before = std::string(kCapacity, '\0');
  }
  image.unit = testsupport::read_file(dir / "unit.vhd");
  image.after = image.before;
  for (std::size_t i = 0; i < kSteps.size(); ++i)
    if (kSteps[i].length != 0) image.after.replace(kSteps[i].offset, kSteps[i].length, StepData(i));
  return image;
}

const image_t& Image(bool differencing) {
  static const image_t kImages[2] = {MakeImage(false), MakeImage(true)};
  return kImages[differencing ? 1 : 0];
}

struct opened_t {
  vhd_unit_ptr_t unit;
  vhd_unit_ptr_t parent;

  std::string ReadAll() const {
    std::string bytes(kCapacity, '\x5A');
    detail::vs_unit_vhd_io_t mask(kCapacity / 512);
    unit->Read(0, bytes.data(), kCapacity, &mask);
    if (parent) parent->Read(0, bytes.data(), kCapacity, &mask);
    return bytes;
  }
};

opened_t Open(const image_t& image, const std::shared_ptr<vhd_test::mem_file_t>& file) {
  auto browser = std::make_shared<vhd_test::mem_browser_t>();
  browser->files[L"/m/unit.vhd"] = file;
  opened_t opened;
  opened.unit = OpenVhdUnit(browser, L"/m/unit.vhd");
  if (!image.parent.empty()) {
    browser->files[L"/m/parent.vhd"] = std::make_shared<vhd_test::mem_file_t>(image.parent, "parent.vhd");
    opened.parent = OpenVhdUnit(browser, L"/m/parent.vhd");
    opened.unit->SetChained(true);
  }
  return opened;
}

// The file at one moment, and which write steps a write-back had taken by then.
struct snapshot_t {
  std::string bytes;
  std::vector<bool> held;
  const char* when;
};

struct run_t {
  std::vector<snapshot_t> snapshots;
  std::uint64_t writes = 0;
};

// Cuts the file's write number `cutAt` (none past the last); without
// `goOn` the unit is closed right after the step that met the cut.
run_t Run(const image_t& image, std::uint64_t cutAt, write_cut_t cut, bool goOn) {
  auto file = std::make_shared<vhd_test::mem_file_t>(image.unit, "unit.vhd");
  file->CutWrite(cutAt, cut);
  run_t run;
  std::vector<bool> written(kSteps.size()), held(kSteps.size());
  bool cutMet = false;
  {
    const opened_t opened = Open(image, file);
    for (std::size_t i = 0; i < kSteps.size(); ++i) {
      bool ok = true;
      try {
        if (kSteps[i].length == 0) {
          opened.unit->WriteBack();
        } else {
          const std::string data = StepData(i);
          opened.unit->Write(kSteps[i].offset, data.data(), kSteps[i].length);
        }
      } catch (const std::exception&) {
        ok = false;
      }
      const bool met = file->Writes() >= cutAt;
      // After a power cut the steps report success, but nothing they wrote is kept.
      if (cut == write_cut_t::powerCut && met) ok = false;
      if (kSteps[i].length != 0) written[i] = ok;
      if (kSteps[i].length == 0 && ok)
        for (std::size_t j = 0; j < i; ++j) held[j] = held[j] || written[j];
      if (met && !cutMet) {
        cutMet = true;
        run.snapshots.push_back({file->Bytes(), held, "at the cut"});
        if (!goOn) break;
      } else if (met && kSteps[i].length == 0) {
        run.snapshots.push_back({file->Bytes(), held, "at a write-back after the cut"});
      }
    }
  }
  run.snapshots.push_back({file->Bytes(), held, "after the close"});
  run.writes = file->Writes();
  return run;
}

// Where `got` reads a byte other than before or as the steps wrote it, or
// other than as they wrote it when a write-back took it; "" when nowhere.
std::string Misread(const image_t& image, const std::vector<bool>& held, const std::string& got) {
  if (got.size() != kCapacity) return "reads " + std::to_string(got.size()) + " bytes";
  std::string oldest = image.before;
  for (std::size_t i = 0; i < kSteps.size(); ++i)
    if (held[i]) oldest.replace(kSteps[i].offset, kSteps[i].length, StepData(i));
  for (std::size_t at = 0; at < got.size(); ++at)
    if (got[at] != oldest[at] && got[at] != image.after[at])
      return "byte " + std::to_string(at) + " reads " + std::to_string(static_cast<unsigned char>(got[at])) + ", not " +
             std::to_string(static_cast<unsigned char>(oldest[at]));
  return "";
}

// What is wrong with the file, or "" when it ends with its footer, opens,
// and reads every byte a write-back took.
std::string Fault(const image_t& image, const snapshot_t& snapshot) {
  const std::string& bytes = snapshot.bytes;
  if (bytes.size() < 2 * kVhdFooterSize) return "the file is " + std::to_string(bytes.size()) + " bytes";
  try {
    std::uint32_t size = 0;
    detail::LoadFooter(std::make_shared<vhd_test::mem_file_t>(bytes), size, false);
  } catch (const std::exception& e) {
    return std::string("no footer at the end: ") + e.what();
  }
  if (bytes.compare(bytes.size() - kVhdFooterSize, kVhdFooterSize, bytes, 0, kVhdFooterSize) != 0)
    return "the last sector is not the footer copy of offset 0";
  std::string got;
  try {
    got = Open(image, std::make_shared<vhd_test::mem_file_t>(bytes, "unit.vhd")).ReadAll();
  } catch (const std::exception& e) {
    return std::string("does not open: ") + e.what();
  }
  return Misread(image, snapshot.held, got);
}

struct cut_case_t {
  const char* name;
  write_cut_t cut;
  bool goOn;
};

// A power cut loses every later write: going on or closing leaves the same file.
const cut_case_t kCuts[] = {
    {"a failed write, then the close", write_cut_t::fails, false},
    {"a failed write, then the other steps and the close", write_cut_t::fails, true},
    {"a short write, then the close", write_cut_t::shortens, false},
    {"a short write, then the other steps and the close", write_cut_t::shortens, true},
    {"a power cut", write_cut_t::powerCut, true},
};

// Calls `check` with every file the sweep leaves, once for each file and
// set of steps it must hold.
template <class F>
void Sweep(const image_t& image, F&& check) {
  const run_t whole = Run(image, ~0ull, write_cut_t::fails, true);
  ASSERT_EQ(whole.snapshots.size(), 1u);
  ASSERT_EQ(whole.snapshots[0].held, std::vector<bool>({true, true, false, true, true, false}));
  ASSERT_EQ(Fault(image, whole.snapshots[0]), "");
  ASSERT_GE(whole.writes, 12u) << "three or four allocations of two writes each, their data, bitmaps and tables";
  std::set<std::string> seen;
  for (const cut_case_t& c : kCuts)
    for (std::uint64_t cutAt = 1; cutAt <= whole.writes + 1; ++cutAt)
      for (const snapshot_t& snapshot : Run(image, cutAt, c.cut, c.goOn).snapshots)
        if (seen.insert(snapshot.bytes + std::string(snapshot.held.begin(), snapshot.held.end())).second)
          check(snapshot, std::string(c.name) + " at write " + std::to_string(cutAt) + ", " + snapshot.when);
}

class VhdAllocationCut : public testing::TestWithParam<bool> {};

TEST_P(VhdAllocationCut, EveryCutLeavesTheFooterAtTheEndAndEveryWrittenBackByte) {
  const image_t& image = Image(GetParam());
  Sweep(image, [&](const snapshot_t& snapshot, const std::string& where) {
    const std::string fault = Fault(image, snapshot);
    if (!fault.empty()) ADD_FAILURE() << where << ": " << fault;
  });
}

// The same files through outside readers: qemu-img for the dynamic image,
// libvhdi for the differencing child. libvhdi refuses a file without its
// footer at the end, where qemu-img takes the copy at offset 0; qemu-img
// reads an allocated block's data whatever its bitmap says, so it may read
// bytes a write-back has not taken yet.
TEST_P(VhdAllocationCut, OutsideReadersReadEveryWrittenBackByteOfEveryCutFile) {
  const bool differencing = GetParam();
  int status = -1;
  if (differencing) {
    const std::string out = vhd_test::run_tool("/usr/bin/python3 -c 'import pyvhdi'", &status);
    if (status != 0) GTEST_SKIP() << "python3-libvhdi is missing (scripts/setup installs it): " << out;
  }
  const image_t& image = Image(differencing);
  testsupport::temp_dir_t dir;
  std::vector<std::pair<std::string, std::vector<bool>>> files;
  Sweep(image, [&](const snapshot_t& snapshot, const std::string& where) {
    testsupport::write_file(dir / (std::to_string(files.size()) + ".vhd"), snapshot.bytes);
    files.emplace_back(where, snapshot.held);
  });
  ASSERT_GT(files.size(), 10u);
  // Each reads N.vhd into N.raw or tells why not.
  std::string command = "for i in $(seq 0 " + std::to_string(files.size() - 1) +
                        "); do qemu-img convert -f vpc -O raw '" + dir.path() + "'/$i.vhd '" + dir.path() +
                        "'/$i.raw || echo \"file $i: not read\"; done";
  if (differencing) {
    testsupport::write_file(dir / "parent.vhd", image.parent);
    // One read a block: libvhdi reads a block the child holds as zeroes
    // when the read comes into it from one the child leaves to the parent.
    command =
        "/usr/bin/python3 -c \"import pyvhdi,sys\n"
        "p=pyvhdi.file(); p.open(sys.argv[1])\n"
        "for i in range(int(sys.argv[3])):\n"
        "  n=sys.argv[2]+'/'+str(i)\n"
        "  try:\n"
        "    c=pyvhdi.file(); c.open(n+'.vhd'); c.set_parent(p)\n"
        "    b=int(sys.argv[4]); out=b''.join(c.read_buffer(b) for _ in range(c.get_media_size()//b))\n"
        "    open(n+'.raw','wb').write(out)\n"
        "  except Exception as e: print('file %d: %s' % (i, e))\n"
        "\" '" +
        (dir / "parent.vhd") + "' '" + dir.path() + "' " + std::to_string(files.size()) + " " + std::to_string(kBlock);
  }
  const std::string out = vhd_test::run_tool(command, &status);
  EXPECT_EQ(status, 0) << out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string raw = dir / (std::to_string(i) + ".raw");
    if (!testsupport::exists(raw)) {
      const std::size_t line = out.find("file " + std::to_string(i) + ":");
      ADD_FAILURE() << files[i].first << ": "
                    << (line == std::string::npos ? "no output" : out.substr(line, out.find('\n', line) - line));
      continue;
    }
    const std::string misread = Misread(image, files[i].second, testsupport::read_file(raw));
    if (!misread.empty()) ADD_FAILURE() << files[i].first << ": " << misread;
  }
}

INSTANTIATE_TEST_SUITE_P(, VhdAllocationCut, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return info.param ? "DifferencingChild" : "DynamicImage";
});

}  // namespace dyn_vhd_allocation_cut_test
