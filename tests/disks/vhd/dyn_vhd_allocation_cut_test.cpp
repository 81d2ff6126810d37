// SPDX-License-Identifier: GPL-3.0-or-later
// Every write of a run of steps that allocates blocks, grows or shrinks the
// image is cut in turn (and, in a resize, every resize of the file too): the
// file must end with its footer, open at a capacity the steps gave it, take
// a new write, and hold every byte a write-back took, the old disk's bytes
// above a smaller capacity included while the old one stands.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "disks/vhd/dyn_vhd_unit.h"
#include "disks/vhd/fixed_vhd_unit.h"
#include "disks/vhd/vhd_structures.h"
#include "tests/disks/vhd/vhd_test_support.h"

namespace dyn_vhd_allocation_cut_test {

using namespace disklib::vhd;
using vhd_test::DynamicSpec;
using vhd_test::write_cut_t;
using scheme_run_t = detail::vhd_scheme_t::run_t;

// A write into a range no other step writes, a write-back, or a change of
// the capacity: a growth through the layout change (which lays out the
// runs' blocks too), or a growth or a shrink through the resize.
struct step_t {
  enum class kind_t { write, writeBack, changeLayout, resize };
  kind_t kind;
  // Writes: where; the others: the capacity asked for.
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::vector<scheme_run_t> runs = {};
};

step_t Write(std::uint64_t offset, std::uint32_t length) { return {step_t::kind_t::write, offset, length}; }
step_t WriteBack() { return {step_t::kind_t::writeBack}; }
step_t ChangeLayout(std::uint64_t capacity, std::vector<scheme_run_t> runs) {
  return {step_t::kind_t::changeLayout, capacity, 0, std::move(runs)};
}
step_t Resize(std::uint64_t capacity) { return {step_t::kind_t::resize, capacity}; }

bool Resizes(const step_t& step) {
  return step.kind == step_t::kind_t::changeLayout || step.kind == step_t::kind_t::resize;
}

std::string StepData(std::size_t step, std::uint32_t length) {
  std::string bytes(length, '\0');
  for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<char>((j * 7 + step * 31) % 251 + 1);
  return bytes;
}

struct image_t {
  std::string unit;
  // Differencing: the parent's file, never written.
  std::string parent;
  bool fixed = false;
  // What the chain reads before the steps, as far as the largest capacity
  // a step asks for (beyond a smaller parent: zeroes).
  std::string before;
  std::uint64_t capacity = 0;
  // It began without its footer at the end: a file of its length may still
  // lack one.
  bool noEndFooter = false;
  // Differencing: the parent paths its locators give.
  std::wstring parentAbsolute;
  std::wstring parentRelative;
};

struct plan_t {
  const char* name;
  image_t (*make)();
  std::vector<step_t> steps;
  // Writes and resizes of the whole run at the least.
  std::uint64_t changes;
  // The block size: a dynamic unit's capacity is a whole number of them.
  std::uint32_t block;
};

// The capacity a resizing step gives: a fixed unit's in whole sectors, a
// dynamic unit's in whole blocks.
std::uint64_t Given(const plan_t& plan, const image_t& image, const step_t& step) {
  const std::uint64_t unit = image.fixed ? 512 : plan.block;
  return (step.offset + unit - 1) / unit * unit;
}

// The capacities the steps from `first` on give, and the start's with all of them.
std::vector<std::uint64_t> Capacities(const plan_t& plan, const image_t& image, std::size_t first = 0) {
  std::vector<std::uint64_t> capacities;
  if (first == 0) capacities.push_back(image.capacity);
  for (std::size_t i = first; i < plan.steps.size(); ++i)
    if (Resizes(plan.steps[i])) capacities.push_back(Given(plan, image, plan.steps[i]));
  return capacities;
}

// The chain's bytes up to `capacity` with the steps' writes that `take` picks.
template <class Take>
std::string Apply(const plan_t& plan, const image_t& image, std::uint64_t capacity, Take&& take) {
  std::string bytes = image.before.substr(0, capacity);
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const step_t& step = plan.steps[i];
    if (step.kind != step_t::kind_t::write || !take(i) || step.offset >= bytes.size()) continue;
    const std::string data = StepData(i, step.length);
    bytes.replace(step.offset, std::min<std::uint64_t>(step.length, bytes.size() - step.offset),
                  data.substr(0, static_cast<std::size_t>(bytes.size() - step.offset)));
  }
  return bytes;
}

// Units: the allocation sweep's blocks, and the growth sweeps' small ones,
// which let a table outgrow its first sector at a few hundred blocks.
constexpr std::uint32_t kBlock = 64 * 1024;
constexpr std::uint32_t kSmall = 4096;

image_t NewDynamic(std::uint64_t capacity, std::uint32_t block, std::uint64_t largest) {
  testsupport::temp_dir_t dir;
  dyn::CreateDynamicVhd(vhd_test::W(dir / "unit.vhd"), DynamicSpec(capacity, block));
  image_t image;
  image.unit = testsupport::read_file(dir / "unit.vhd");
  image.before = std::string(largest, '\0');
  image.capacity = capacity;
  return image;
}

// A parent with data in blocks 0 and 2 and a child that holds parts of block 1.
image_t AllocationChild() {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, R"([
    {"name":"parent.vhd","type":"dynamic","capacity":262144,"block_size":65536,
     "blocks":[{"index":0,"sectors":"all","seed":1},{"index":2,"sectors":[0,1,2,3,4,5,6,7,8,9,10,11],"seed":2}]},
    {"name":"unit.vhd","type":"differencing","capacity":262144,"block_size":65536,
     "parent":{"image":"parent.vhd","locators":[["W2ru",".\\parent.vhd"]]},
     "blocks":[{"index":1,"sectors":[0,1,2,3,100,101,126,127],"seed":3}]}])");
  image_t image;
  image.parent = testsupport::read_file(dir / "parent.vhd");
  image.unit = testsupport::read_file(dir / "unit.vhd");
  image.before = testsupport::read_file(dir / "unit.vhd.raw");
  image.capacity = 4 * kBlock;
  image.parentAbsolute = L"parent.vhd";
  image.parentRelative = L".\\parent.vhd";
  return image;
}

// A child of 100 small blocks over a parent of 520: its table of one sector
// [3, 4) has the locators behind it, the absolute path's two sectors at
// [4, 6) and the relative one at [6, 7), then block 1 at [7, 16).
const std::string kParentFolder(280, 'd');

image_t GrowingChild() {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, R"([
    {"name":"parent.vhd","type":"dynamic","capacity":2129920,"block_size":4096,
     "blocks":[{"index":0,"sectors":"all","seed":1},{"index":150,"sectors":[0,1,2,3],"seed":2},
               {"index":300,"sectors":"all","seed":4},{"index":500,"sectors":"all","seed":6}]},
    {"name":"unit.vhd","type":"differencing","capacity":409600,"block_size":4096,
     "parent":{"image":"parent.vhd","locators":[["W2ku","C:\\)" +
                                   kParentFolder + R"(\\parent.vhd"],["W2ru",".\\parent.vhd"]]},
     "blocks":[{"index":1,"sectors":[0,1,6,7],"seed":3},{"index":2,"sectors":"all","seed":5}]}])");
  image_t image;
  image.parent = testsupport::read_file(dir / "parent.vhd");
  image.unit = testsupport::read_file(dir / "unit.vhd");
  image.capacity = 100 * kSmall;
  // Past the child's capacity it reads what the parent holds.
  image.before = testsupport::read_file(dir / "unit.vhd.raw").substr(0, image.capacity) +
                 testsupport::read_file(dir / "parent.vhd.raw").substr(image.capacity);
  image.parentAbsolute = vhd_test::W("C:\\" + kParentFolder + "\\parent.vhd");
  image.parentRelative = L".\\parent.vhd";
  return image;
}

image_t NewFixed(std::uint64_t capacity, std::uint64_t largest) {
  testsupport::temp_dir_t dir;
  SVhdSpec spec = DynamicSpec(capacity, kSmall);
  spec.isFixed = true;
  fixed::CreateFixedVhd(vhd_test::W(dir / "unit.vhd"), spec, nullptr);
  image_t image;
  image.unit = testsupport::read_file(dir / "unit.vhd");
  image.fixed = true;
  image.before = std::string(largest, '\0');
  image.capacity = capacity;
  return image;
}

// Blocks 0 (whole) and 5 (in part) written back; then `lost` bytes of the
// end footer go, as an earlier run may have left it.
image_t WithoutEndFooter(std::size_t lost) {
  image_t image = NewDynamic(120 * kSmall, kSmall, 300 * kSmall);
  auto file = std::make_shared<vhd_test::mem_file_t>(image.unit, "unit.vhd");
  {
    auto browser = std::make_shared<vhd_test::mem_browser_t>();
    browser->files[L"/m/unit.vhd"] = file;
    const vhd_unit_ptr_t unit = OpenVhdUnit(browser, L"/m/unit.vhd");
    const std::string whole = vhd_test::random_runs(kSmall, 7);
    const std::string part(1024, '\x3C');
    unit->Write(0, whole.data(), kSmall);
    unit->Write(5 * kSmall + 1024, part.data(), 1024);
    unit->WriteBack();
    image.before.replace(0, kSmall, whole);
    image.before.replace(5 * kSmall + 1024, 1024, part);
  }
  image.unit = file->Bytes();
  image.unit.resize(image.unit.size() - lost);
  image.noEndFooter = true;
  return image;
}

const std::vector<step_t> kAllocationSteps = {
    Write(4096, 8192),               // allocates block 0
    Write(2 * kBlock - 4096, 8192),  // the end of block 1 and the start of block 2
    WriteBack(),
    Write(3 * kBlock + 512, 4096),  // allocates block 3
    Write(32768, 4096),             // block 0 again
    WriteBack(),
};

// Into an image of small blocks that holds blocks 0 and 5 and lost its end
// footer.
const std::vector<step_t> kFooterlessAllocationSteps = {
    Write(7 * kSmall, kSmall),  // allocates a block
    WriteBack(),
    Write(kSmall + 512, 1024),  // and another
    Write(5 * kSmall + 3072, 512),
    WriteBack(),
};

const plan_t kAllocationPlans[] = {
    {"DynamicImage", [] { return NewDynamic(4 * kBlock, kBlock, 4 * kBlock); }, kAllocationSteps, 12, kBlock},
    {"DifferencingChild", AllocationChild, kAllocationSteps, 12, kBlock},
    {"ImageCutShortOfItsEndFooter", [] { return WithoutEndFooter(512); }, kFooterlessAllocationSteps, 7, kSmall},
    // Half a footer: the end of an allocation whose footer write came short.
    {"ImageWithATornEndFooter", [] { return WithoutEndFooter(256); }, kFooterlessAllocationSteps, 7, kSmall},
    // The write-back puts the footer at the end before anything else.
    {"ImageCutShortOfItsEndFooterWrittenBackFirst", [] { return WithoutEndFooter(512); },
     [] {
       std::vector<step_t> steps = {WriteBack()};
       steps.insert(steps.end(), kFooterlessAllocationSteps.begin(), kFooterlessAllocationSteps.end());
       return steps;
     }(),
     8, kSmall},
};

// The first growth finds the file without its footer.
const std::vector<step_t> kFooterlessGrowthSteps = {
    ChangeLayout(200 * kSmall, {{0, 2}}),  // the table takes [3, 5), over block 0
    Write(kSmall, kSmall),
    Write(7 * kSmall, kSmall),  // allocates a block
    WriteBack(),
    Resize(300 * kSmall),
    Write(2 * kSmall, 1024),
    WriteBack(),
};

// Each plan grows its image twice: the first time through the layout change
// a restore makes, the second through the resize; writes then go into blocks
// the growths moved or laid out and into the grown area.
const plan_t kGrowthPlans[] = {
    // 120 blocks: a table of one sector [3, 4), block 0 at [4, 13), the
    // footer behind it. 200 blocks take [3, 5), over block 0, which then
    // lies at [13, 22); 1300 take [3, 14), over it again.
    {"DynamicImage",
     [] { return NewDynamic(120 * kSmall, kSmall, 1300 * kSmall); },
     {
         Write(512, 1024),
         WriteBack(),
         ChangeLayout(200 * kSmall, {{0, 3}, {150, 2}}),
         Write(2048, 1024),  // block 0 at its second place
         Write(150 * kSmall + 1024, 2048),
         Write(180 * kSmall, kSmall),
         WriteBack(),
         Resize(1300 * kSmall),
         Write(3072, 1024),  // block 0 at its third place
         Write(1200 * kSmall, kSmall),
         WriteBack(),
     },
     25,
     kSmall},
    // The old footers' places are written after each growth.
    {"FixedImage",
     [] { return NewFixed(64 * kSmall, 100 * kSmall); },
     {
         Write(0, kSmall),
         Write(50 * kSmall, kSmall),
         WriteBack(),
         ChangeLayout(80 * kSmall, {}),
         Write(64 * kSmall, kSmall),
         Write(70 * kSmall, 2048),
         WriteBack(),
         Resize(100 * kSmall),
         Write(90 * kSmall, kSmall),
         Write(80 * kSmall, 512),
         WriteBack(),
     },
     10,
     kSmall},
    // 120 blocks keep the table in its sector; 520 take [3, 8), over both
    // locators and block 1.
    {"DifferencingChild",
     GrowingChild,
     {
         Write(kSmall + 1024, 2048),
         Write(3 * kSmall, kSmall),
         WriteBack(),
         ChangeLayout(120 * kSmall, {{3, 3}, {110, 1}}),
         Write(4 * kSmall, kSmall),
         Write(110 * kSmall + 512, 512),
         WriteBack(),
         Resize(520 * kSmall),
         Write(kSmall + 3072, 1024),  // block 1 at its new place
         Write(350 * kSmall, kSmall),
         // The last sector of a block the parent holds: libvhdi reads what
         // follows a sector the child holds in a block as zeroes.
         Write(500 * kSmall + 3584, 512),
         WriteBack(),
     },
     25,
     kSmall},
    {"ImageCutShortOfItsEndFooter", [] { return WithoutEndFooter(512); }, kFooterlessGrowthSteps, 14, kSmall},
    {"ImageWithATornEndFooter", [] { return WithoutEndFooter(256); }, kFooterlessGrowthSteps, 14, kSmall},
};

// A fixed image whose every byte is data, none of them zero.
image_t FullFixed() {
  image_t image = NewFixed(100 * kSmall, 100 * kSmall);
  for (std::size_t j = 0; j < image.before.size(); ++j)
    image.before[j] = static_cast<char>((j * 13 + j / 512) % 251 + 1);
  image.unit.replace(0, image.capacity, image.before);
  return image;
}

const std::vector<step_t> kFooterlessShrinkSteps = {
    Resize(4 * kSmall),
    Write(2 * kSmall, kSmall),
    WriteBack(),
};

// Each plan shrinks its image: after a cut the old capacity may stand, with
// every old byte, or the new one; writes then go below the new capacity and
// above it, where they land only while the old one stands.
const plan_t kShrinkPlans[] = {
    // By whole blocks, then to a capacity of whole sectors only.
    {"FixedImage",
     FullFixed,
     {
         Write(10 * kSmall, kSmall),
         Write(90 * kSmall, kSmall),
         WriteBack(),
         Resize(80 * kSmall),
         Write(85 * kSmall, kSmall),
         Write(20 * kSmall, 2048),
         WriteBack(),
         Resize(50 * kSmall + 1000),
         Write(50 * kSmall, 1024),  // the last two sectors
         Write(60 * kSmall, 512),
         WriteBack(),
     },
     8,
     kSmall},
    // 200 blocks: a table of two sectors [3, 5), then blocks 0, 150, 5, 110
    // and 190 in that order, 9 sectors each from 5 on. 120 blocks keep one
    // table sector and drop block 150 between the others and block 190 at
    // the end; 6 drop block 110 and the blocks written behind it.
    {"DynamicImage",
     [] { return NewDynamic(200 * kSmall, kSmall, 200 * kSmall); },
     {
         Write(0, kSmall),
         Write(150 * kSmall + 1024, 2048),
         Write(5 * kSmall, kSmall),
         Write(110 * kSmall, 2048),
         Write(190 * kSmall, kSmall),
         WriteBack(),
         Resize(120 * kSmall),
         Write(6 * kSmall, kSmall),
         Write(130 * kSmall, kSmall),
         Write(110 * kSmall + 2048, 512),
         WriteBack(),
         Resize(6 * kSmall - 1000),
         Write(4 * kSmall, 1024),
         WriteBack(),
     },
     20,
     kSmall},
    // Blocks 0 and 5: the shrink drops the last block of a file without its
    // end footer.
    {"ImageCutShortOfItsEndFooter", [] { return WithoutEndFooter(512); }, kFooterlessShrinkSteps, 3, kSmall},
    {"ImageWithATornEndFooter", [] { return WithoutEndFooter(256); }, kFooterlessShrinkSteps, 3, kSmall},
};

// A table of 17 sectors, its entries in three pages of the table in memory,
// shrinks to 9 sectors, the second page cut, then to one.
const plan_t kSlowShrinkPlans[] = {
    {"DynamicImageOfManyBlocks",
     [] { return NewDynamic(2100 * kSmall, kSmall, 2100 * kSmall); },
     {
         Write(0, kSmall),
         Write(2050 * kSmall, kSmall),
         Write(1030 * kSmall, 1024),
         Write(1500 * kSmall, kSmall),
         WriteBack(),
         Resize(1100 * kSmall),
         Write(1099 * kSmall + 512, 512),
         Write(1200 * kSmall, kSmall),
         Write(30 * kSmall, kSmall),
         WriteBack(),
         Resize(60 * kSmall),
         Write(59 * kSmall, kSmall),
         WriteBack(),
     },
     20,
     kSmall},
};

// Four growths in turn: 100 blocks, a table [3, 4), block 0 at [4, 13) and
// block 3 at [13, 22); the table takes [3, 5), over block 0, then grows
// twice into the room block 0 left, and at last takes [3, 14), over block 3.
const plan_t kSlowGrowthPlans[] = {
    {"DynamicImageGrownFourTimes",
     [] { return NewDynamic(100 * kSmall, kSmall, 1300 * kSmall); },
     {
         Write(0, 2048),
         Write(3 * kSmall + 1024, 1024),
         WriteBack(),
         Resize(130 * kSmall),
         Write(2048, 1024),
         Write(129 * kSmall, kSmall),
         WriteBack(),
         ChangeLayout(260 * kSmall, {{5, 10}}),
         Write(6 * kSmall, kSmall),
         Write(250 * kSmall, 512),
         WriteBack(),
         Resize(520 * kSmall),
         Write(14 * kSmall + 512, 512),
         WriteBack(),
         ChangeLayout(1300 * kSmall, {{600, 4}}),
         Write(3 * kSmall + 3072, 512),
         Write(601 * kSmall, kSmall),
         Write(1299 * kSmall, kSmall),
         WriteBack(),
     },
     40,
     kSmall},
};

const image_t& ImageOf(const plan_t& plan) {
  static std::map<const plan_t*, image_t> images;
  auto it = images.find(&plan);
  if (it == images.end()) it = images.emplace(&plan, plan.make()).first;
  return it->second;
}

struct opened_t {
  vhd_unit_ptr_t unit;
  vhd_unit_ptr_t parent;

  std::string ReadAll() const {
    const std::uint64_t capacity = unit->GetSize();
    std::string bytes(capacity, '\x5A');
    detail::vs_unit_vhd_io_t mask(static_cast<std::uint32_t>(capacity / 512));
    unit->Read(0, bytes.data(), static_cast<std::uint32_t>(capacity), &mask);
    if (!parent) return bytes;
    parent->Read(0, bytes.data(), static_cast<std::uint32_t>(capacity), &mask);
    // Past a smaller parent the chain reads zeroes.
    for (std::uint32_t s = 0; s < capacity / 512; ++s)
      if (!mask.IsSet(s)) std::fill_n(bytes.begin() + s * 512, 512, '\0');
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

std::shared_ptr<detail::vhd_scheme_t> Scheme(const image_t& image, const step_t& step, std::uint32_t block) {
  auto scheme = std::make_shared<detail::vhd_scheme_t>();
  scheme->spec = DynamicSpec(step.offset, block);
  scheme->spec.isFixed = image.fixed;
  scheme->runs = step.runs;
  return scheme;
}

// The file at one moment, and which steps a write-back had taken by then.
struct snapshot_t {
  std::string bytes;
  std::vector<bool> held;
  const char* when;
};

struct outcome_t {
  std::vector<snapshot_t> snapshots;
  std::uint64_t changes = 0;
};

// Cuts the file's write (or resize) number `cutAt` (none past the last);
// without `goOn` the unit is closed right after the step that met the cut.
outcome_t Run(const plan_t& plan, std::uint64_t cutAt, write_cut_t cut, bool goOn) {
  const image_t& image = ImageOf(plan);
  auto file = std::make_shared<vhd_test::mem_file_t>(image.unit, "unit.vhd");
  file->CutChange(cutAt, cut);
  outcome_t outcome;
  const std::size_t count = plan.steps.size();
  std::vector<bool> done(count), held(count);
  bool cutMet = false;
  {
    const opened_t opened = Open(image, file);
    for (std::size_t i = 0; i < count; ++i) {
      const step_t& step = plan.steps[i];
      bool ok = true;
      try {
        if (step.kind == step_t::kind_t::write) {
          const std::string data = StepData(i, step.length);
          // A write past the capacity a failed growth left writes nothing.
          ok = opened.unit->Write(step.offset, data.data(), step.length) == step.length;
        } else if (step.kind == step_t::kind_t::writeBack) {
          opened.unit->WriteBack();
        } else if (step.kind == step_t::kind_t::changeLayout) {
          opened.unit->ChangeLayout(Scheme(image, step, plan.block));
        } else {
          opened.unit->ResizeUnit(step.offset);
        }
      } catch (const std::exception&) {
        ok = false;
      }
      const bool met = file->Changes() >= cutAt;
      // After a power cut the steps report success, but nothing they wrote is kept.
      if (cut == write_cut_t::powerCut && met) ok = false;
      if (step.kind != step_t::kind_t::writeBack) done[i] = ok;
      if (step.kind == step_t::kind_t::writeBack && ok)
        for (std::size_t j = 0; j < i; ++j) held[j] = held[j] || done[j];
      if (met && !cutMet) {
        cutMet = true;
        outcome.snapshots.push_back({file->Bytes(), held, "at the cut"});
        if (!goOn) break;
      } else if (met && step.kind == step_t::kind_t::writeBack) {
        outcome.snapshots.push_back({file->Bytes(), held, "at a write-back after the cut"});
      }
    }
  }
  outcome.snapshots.push_back({file->Bytes(), held, "after the close"});
  outcome.changes = file->Changes();
  return outcome;
}

// Where `got` reads a byte other than before or as the steps wrote it, or
// other than as they wrote it when a write-back took it, or reads a capacity
// no step gave or one older than a resize a write-back took; "" when nowhere.
std::string Misread(const plan_t& plan, const std::vector<bool>& held, const std::string& got) {
  const image_t& image = ImageOf(plan);
  const auto gives = [&](std::size_t first) {
    const std::vector<std::uint64_t> capacities = Capacities(plan, image, first);
    return std::find(capacities.begin(), capacities.end(), got.size()) != capacities.end();
  };
  if (!gives(0)) return "reads " + std::to_string(got.size()) + " bytes";
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const step_t& step = plan.steps[i];
    if (held[i] && Resizes(step) && !gives(i))
      return "reads " + std::to_string(got.size()) + " bytes, not the " + std::to_string(Given(plan, image, step)) +
             " a written-back resize gave, nor a later one";
    // Unless a later shrink cut it off.
    if (held[i] && step.kind == step_t::kind_t::write && step.offset >= got.size() && !gives(i + 1))
      return "reads " + std::to_string(got.size()) + " bytes, short of a written-back write at " +
             std::to_string(step.offset);
  }
  const std::string oldest = Apply(plan, image, got.size(), [&](std::size_t i) { return held[i]; });
  const std::string newest = Apply(plan, image, got.size(), [](std::size_t) { return true; });
  for (std::size_t at = 0; at < got.size(); ++at)
    if (got[at] != oldest[at] && got[at] != newest[at])
      return "byte " + std::to_string(at) + " reads " + std::to_string(static_cast<unsigned char>(got[at])) + ", not " +
             std::to_string(static_cast<unsigned char>(oldest[at]));
  return "";
}

// A power cut may leave an old footer's bytes where a fixed image grew over
// it, or a new one's where it was to shrink to; elsewhere a footer's bytes
// in the disk's area are a fault.
std::string AllowFootersOfACut(const plan_t& plan, const image_t& image, const std::vector<bool>& held,
                               std::string got) {
  if (!image.fixed) return got;
  const std::string oldest = Apply(plan, image, got.size(), [&](std::size_t i) { return held[i]; });
  for (const std::uint64_t at : Capacities(plan, image))
    if (at + kVhdFooterSize <= got.size() && got.compare(at, 8, "conectix") == 0)
      got.replace(at, kVhdFooterSize, oldest, at, kVhdFooterSize);
  return got;
}

std::string Utf8(const std::wstring& text) { return util::wstr_to_utf8_safe(text); }

// What is wrong with the file, or "" when it ends with its footer (or, from
// an image that began without one, still has the image's length), opens at a
// capacity the steps gave, reads every byte a write-back took, keeps its
// parent, and takes a new write that a write-back puts in a file ending with
// its footer.
std::string Fault(const plan_t& plan, const snapshot_t& snapshot, bool powerCut) {
  const image_t& image = ImageOf(plan);
  const std::string& bytes = snapshot.bytes;
  if (bytes.size() < 2 * kVhdFooterSize) return "the file is " + std::to_string(bytes.size()) + " bytes";
  const auto endFooter = [](const std::string& file) -> std::string {
    try {
      std::uint32_t size = 0;
      detail::LoadFooter(std::make_shared<vhd_test::mem_file_t>(file), size, false);
      return "";
    } catch (const std::exception& e) {
      return std::string("no footer at the end: ") + e.what();
    }
  };
  const std::string missing = endFooter(bytes);
  if (!missing.empty() && !(image.noEndFooter && bytes.size() == image.unit.size())) return missing;
  // Only a power cut may leave the two copies apart.
  if (missing.empty() && !image.fixed && !powerCut &&
      bytes.compare(bytes.size() - kVhdFooterSize, kVhdFooterSize, bytes, 0, kVhdFooterSize) != 0)
    return "the last sector is not the footer copy of offset 0";
  std::string got;
  auto file = std::make_shared<vhd_test::mem_file_t>(bytes, "unit.vhd");
  std::string written;
  try {
    const opened_t opened = Open(image, file);
    got = opened.ReadAll();
    if (!image.parent.empty()) {
      const auto info = opened.unit->GetUnitInfo();
      if (info->parentAbsolutePath != image.parentAbsolute || info->parentRelativePath != image.parentRelative)
        return "the parent locators give '" + Utf8(info->parentAbsolutePath) + "' and '" +
               Utf8(info->parentRelativePath) + "'";
    }
    const std::string misread =
        Misread(plan, snapshot.held, powerCut ? AllowFootersOfACut(plan, image, snapshot.held, got) : got);
    if (!misread.empty()) return misread;
    // Into the last block, allocated or not.
    written = std::string(1024, '\xC3');
    const std::uint64_t at = got.size() - plan.block + 512;
    if (opened.unit->Write(at, written.data(), 1024) != 1024) return "a new write at " + std::to_string(at) + " fails";
    opened.unit->WriteBack();
    got.replace(at, 1024, written);
  } catch (const std::exception& e) {
    return std::string("does not open or take a new write: ") + e.what();
  }
  const std::string after = file->Bytes();
  const std::string missingAfter = endFooter(after);
  if (!missingAfter.empty()) return "after a new write, " + missingAfter;
  try {
    const std::string reread = Open(image, std::make_shared<vhd_test::mem_file_t>(after, "unit.vhd")).ReadAll();
    if (reread != got) return "a new write changes other bytes, or is not read back";
  } catch (const std::exception& e) {
    return std::string("does not open after a new write: ") + e.what();
  }
  return "";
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
// set of steps it must hold, and whether a power cut made it.
template <class F>
void Sweep(const plan_t& plan, F&& check) {
  outcome_t whole;
  try {
    whole = Run(plan, ~0ull, write_cut_t::fails, true);
  } catch (const std::exception& e) {
    FAIL() << "the run without a cut fails: " << e.what();
  }
  ASSERT_EQ(whole.snapshots.size(), 1u);
  // A write above the capacity of its time writes nothing.
  std::vector<bool> everything(plan.steps.size());
  std::uint64_t capacity = ImageOf(plan).capacity;
  for (std::size_t i = 0; i + 1 < plan.steps.size(); ++i) {
    const step_t& step = plan.steps[i];
    if (Resizes(step)) capacity = Given(plan, ImageOf(plan), step);
    everything[i] =
        step.kind != step_t::kind_t::writeBack && (step.kind != step_t::kind_t::write || step.offset < capacity);
  }
  ASSERT_EQ(whole.snapshots[0].held, everything) << "every step before the last write-back holds";
  const std::string fault = Fault(plan, whole.snapshots[0], false);
  ASSERT_EQ(fault, "") << "the run without a cut";
  ASSERT_GE(whole.changes, plan.changes) << "the writes and resizes of the steps";
  std::set<std::string> seen;
  for (const cut_case_t& c : kCuts)
    for (std::uint64_t cutAt = 1; cutAt <= whole.changes + 1; ++cutAt)
      for (const snapshot_t& snapshot : Run(plan, cutAt, c.cut, c.goOn).snapshots)
        if (seen.insert(snapshot.bytes + std::string(snapshot.held.begin(), snapshot.held.end())).second)
          check(snapshot, c.cut == write_cut_t::powerCut,
                std::string(c.name) + " at change " + std::to_string(cutAt) + ", " + snapshot.when);
}

void CheckEveryCut(const plan_t& plan) {
  Sweep(plan, [&](const snapshot_t& snapshot, bool powerCut, const std::string& where) {
    const std::string fault = Fault(plan, snapshot, powerCut);
    if (!fault.empty()) ADD_FAILURE() << where << ": " << fault;
  });
}

// The same files through outside readers: qemu-img for images without a
// parent, libvhdi for all. libvhdi refuses a file without its footer at the
// end, where qemu-img takes the copy at offset 0; qemu-img reads an
// allocated block's data whatever its bitmap says, so it may read bytes a
// write-back has not taken yet.
void CheckOutsideReaders(const plan_t& plan) {
  int status = -1;
  const std::string probe = vhd_test::run_tool("/usr/bin/python3 -c 'import pyvhdi'", &status);
  const bool libvhdi = status == 0;
  const image_t& image = ImageOf(plan);
  const bool qemu = image.parent.empty();
  if (!libvhdi && !qemu) GTEST_SKIP() << "python3-libvhdi is missing (scripts/setup installs it): " << probe;
  testsupport::temp_dir_t dir;
  struct file_t {
    std::string where;
    std::vector<bool> held;
    bool powerCut;
    bool endFooter;
  };
  std::vector<file_t> files;
  Sweep(plan, [&](const snapshot_t& snapshot, bool powerCut, const std::string& where) {
    testsupport::write_file(dir / (std::to_string(files.size()) + ".vhd"), snapshot.bytes);
    bool endFooter = true;
    try {
      std::uint32_t size = 0;
      detail::LoadFooter(std::make_shared<vhd_test::mem_file_t>(snapshot.bytes), size, false);
    } catch (const std::exception&) {
      endFooter = false;
    }
    files.push_back({where, snapshot.held, powerCut, endFooter});
  });
  ASSERT_GT(files.size(), 10u);
  const std::string last = std::to_string(files.size() - 1);
  const std::string d = "'" + dir.path() + "'";
  // Each tool reads N.vhd into N.<tool> or tells why not; qemu-img's info
  // gives N.info.
  std::string command;
  if (qemu)
    command += "for i in $(seq 0 " + last + "); do qemu-img info -f vpc --output=json " + d + "/$i.vhd > " + d +
               "/$i.info && qemu-img convert -f vpc -O raw " + d + "/$i.vhd " + d +
               "/$i.qemu || echo \"file $i: qemu-img: not read\"; done; ";
  if (libvhdi) {
    if (!image.parent.empty()) testsupport::write_file(dir / "parent.vhd", image.parent);
    // In 4 KiB reads, which no block boundary crosses, and the rest of an odd
    // capacity: libvhdi reads a block as zeroes when the read comes into it
    // from another block.
    command +=
        "/usr/bin/python3 -c \"import pyvhdi,sys,os\n"
        "p=None\n"
        "if os.path.exists(sys.argv[1]): p=pyvhdi.file(); p.open(sys.argv[1])\n"
        "for i in range(int(sys.argv[3])):\n"
        "  n=sys.argv[2]+'/'+str(i)\n"
        "  try:\n"
        "    c=pyvhdi.file(); c.open(n+'.vhd')\n"
        "    if p: c.set_parent(p)\n"
        "    s=c.get_media_size(); out=b''.join(c.read_buffer(min(4096,s-o)) for o in range(0,s,4096))\n"
        "    open(n+'.libvhdi','wb').write(out)\n"
        "  except Exception as e: print('file %d: libvhdi: %s' % (i, e))\n"
        "\" '" +
        (dir / "parent.vhd") + "' " + d + " " + std::to_string(files.size());
  }
  const std::string out = vhd_test::run_tool(command, &status);
  EXPECT_EQ(status, 0) << out;
  const std::vector<std::uint64_t> capacities = Capacities(plan, image);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const file_t& file = files[i];
    const auto why = [&](const std::string& tool) {
      const std::size_t line = out.find("file " + std::to_string(i) + ": " + tool);
      return line == std::string::npos ? std::string("no output") : out.substr(line, out.find('\n', line) - line);
    };
    const auto check = [&](const std::string& tool, bool expected) {
      const std::string raw = dir / (std::to_string(i) + "." + tool);
      if (!testsupport::exists(raw)) {
        if (expected) ADD_FAILURE() << file.where << ": " << why(tool);
        return;
      }
      std::string got = testsupport::read_file(raw);
      if (file.powerCut) got = AllowFootersOfACut(plan, image, file.held, got);
      const std::string misread = Misread(plan, file.held, got);
      if (!misread.empty()) ADD_FAILURE() << file.where << ": " << tool << " " << misread;
    };
    if (qemu) {
      check("qemu", true);
      const std::string info = testsupport::exists(dir / (std::to_string(i) + ".info"))
                                   ? testsupport::read_file(dir / (std::to_string(i) + ".info"))
                                   : std::string();
      const std::size_t at = info.find("\"virtual-size\": ");
      const std::uint64_t size = at == std::string::npos ? 0 : std::stoull(info.substr(at + 16));
      if (std::find(capacities.begin(), capacities.end(), size) == capacities.end())
        ADD_FAILURE() << file.where << ": qemu-img info gives no capacity a step gave: " << info;
    }
    // Without its end footer a file is libvhdi's to refuse.
    if (libvhdi) check("libvhdi", file.endFooter);
  }
}

class VhdAllocationCut : public testing::TestWithParam<const plan_t*> {};

TEST_P(VhdAllocationCut, EveryCutLeavesTheFooterAtTheEndAndEveryWrittenBackByte) { CheckEveryCut(*GetParam()); }

TEST_P(VhdAllocationCut, OutsideReadersReadEveryWrittenBackByteOfEveryCutFile) { CheckOutsideReaders(*GetParam()); }

class VhdGrowthCut : public testing::TestWithParam<const plan_t*> {};

TEST_P(VhdGrowthCut, EveryCutLeavesAFooterAtTheEndAnOpeningCapacityAndEveryWrittenBackByte) {
  CheckEveryCut(*GetParam());
}

TEST_P(VhdGrowthCut, OutsideReadersReadEveryWrittenBackByteOfEveryCutFile) { CheckOutsideReaders(*GetParam()); }

class VhdShrinkCut : public testing::TestWithParam<const plan_t*> {};

TEST_P(VhdShrinkCut, EveryCutLeavesTheOldOrTheNewDiskWholeWithAFooterAtTheEnd) { CheckEveryCut(*GetParam()); }

TEST_P(VhdShrinkCut, OutsideReadersReadTheOldOrTheNewDiskWholeInEveryCutFile) { CheckOutsideReaders(*GetParam()); }

class VhdShrinkCutSlow : public testing::TestWithParam<const plan_t*> {};

TEST_P(VhdShrinkCutSlow, EveryCutLeavesTheOldOrTheNewDiskWholeWithAFooterAtTheEnd) { CheckEveryCut(*GetParam()); }

TEST_P(VhdShrinkCutSlow, OutsideReadersReadTheOldOrTheNewDiskWholeInEveryCutFile) { CheckOutsideReaders(*GetParam()); }

class VhdGrowthCutSlow : public testing::TestWithParam<const plan_t*> {};

TEST_P(VhdGrowthCutSlow, EveryCutLeavesAFooterAtTheEndAnOpeningCapacityAndEveryWrittenBackByte) {
  CheckEveryCut(*GetParam());
}

TEST_P(VhdGrowthCutSlow, OutsideReadersReadEveryWrittenBackByteOfEveryCutFile) { CheckOutsideReaders(*GetParam()); }

std::string PlanName(const testing::TestParamInfo<const plan_t*>& info) { return info.param->name; }
void PrintTo(const plan_t* plan, std::ostream* out) { *out << plan->name; }

template <std::size_t N>
std::vector<const plan_t*> Each(const plan_t (&plans)[N]) {
  std::vector<const plan_t*> each;
  for (const plan_t& plan : plans) each.push_back(&plan);
  return each;
}

INSTANTIATE_TEST_SUITE_P(, VhdAllocationCut, testing::ValuesIn(Each(kAllocationPlans)), PlanName);
INSTANTIATE_TEST_SUITE_P(, VhdGrowthCut, testing::ValuesIn(Each(kGrowthPlans)), PlanName);
INSTANTIATE_TEST_SUITE_P(, VhdShrinkCut, testing::ValuesIn(Each(kShrinkPlans)), PlanName);
INSTANTIATE_TEST_SUITE_P(, VhdShrinkCutSlow, testing::ValuesIn(Each(kSlowShrinkPlans)), PlanName);
INSTANTIATE_TEST_SUITE_P(, VhdGrowthCutSlow, testing::ValuesIn(Each(kSlowGrowthPlans)), PlanName);

}  // namespace dyn_vhd_allocation_cut_test
