// SPDX-License-Identifier: GPL-3.0-or-later
// A resize cut at each of its changes in turn: the change throws, stores
// half its bytes, or the power goes (keeping what was written, or only what
// was flushed). After a thrown or short change the disk is closed at once,
// or the caller goes on with a write below the smaller size and a flush.
// Every file left must open, its log replayed, at the old size with every
// old byte or at the new size with every byte below the smaller one (and
// the grown range as the chain reads it): for the disk, for qemu-img after
// its own replay, and for pyvhdi.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/util/text_conv.h"
#include "disks/vhdx/vhdx_disk.h"
#include "tests/disks/vhdx/vhdx_image_support.h"
#include "tests/disks/vhdx/vhdx_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_run.h"

namespace vhdx_resize_cut_test {

using namespace disklib::vhdx;
namespace vx_detail = disklib::vhdx::detail;
using vhdx_image::kMiB;

enum class cut_t {
  // The change throws and changes nothing.
  fails,
  // A write stores the first half of its bytes and reports that count; a
  // resize goes half the way and throws.
  shortens,
  // The power goes before the change: it and every later one report
  // success and change nothing.
  powerCut,
  // The same, and every write since the last flush is lost too.
  powerCutLosingUnflushed,
};

bool PowerCut(cut_t cut) { return cut == cut_t::powerCut || cut == cut_t::powerCutLosingUnflushed; }

// A file in memory that counts its writes and resizes from the moment it is
// armed and cuts the n-th. For a power cut that loses what was not flushed
// it keeps what each change since the last flush overwrote.
class cut_file_t : public filesys::filesys_object_t {
 public:
  explicit cut_file_t(std::string bytes, std::string name = "image.vhdx")
      : m_bytes(std::move(bytes)), m_name(std::move(name)) {}

  std::uint64_t GetSize() override {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bytes.size();
  }
  std::int32_t ReadAt(std::uint64_t offset, void* buffer, std::int32_t length) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (offset >= m_bytes.size() || length <= 0) return 0;
    const auto n = static_cast<std::int32_t>(std::min<std::uint64_t>(length, m_bytes.size() - offset));
    std::memcpy(buffer, m_bytes.data() + offset, static_cast<std::size_t>(n));
    return n;
  }
  std::int32_t WriteAt(std::uint64_t offset, const void* buffer, std::int32_t length) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (Cut()) {
      if (m_cut == cut_t::fails) throw exc::runtime_exc_t("cut file: change %1 fails", m_changes);
      if (m_cut == cut_t::shortens) length /= 2;
    }
    if (m_down || length <= 0) return length;
    if (offset + length > m_bytes.size()) Grow(offset + length);
    Keep(offset, static_cast<std::uint64_t>(length));
    std::memcpy(m_bytes.data() + offset, buffer, static_cast<std::size_t>(length));
    return length;
  }
  void Resize(std::uint64_t size) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (Cut()) {
      if (m_cut == cut_t::fails) throw exc::runtime_exc_t("cut file: change %1 (a resize) fails", m_changes);
      if (m_cut == cut_t::shortens) {
        SetLength((m_bytes.size() + size) / 2);
        throw exc::runtime_exc_t("cut file: change %1 (a resize) stops half-way", m_changes);
      }
    }
    if (!m_down) SetLength(size);
  }
  void Flush() override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_down) m_overwritten.clear();
  }
  void ReadAsync(std::uint64_t offset, void* buffer, std::int32_t length,
                 const std::shared_ptr<io::io_async_task_t>& task) override {
    task->OnComplete(static_cast<std::uint64_t>(ReadAt(offset, buffer, length)));
  }
  bool Close() override { return true; }
  std::string ToString() const override { return "CutFile{" + m_name + "}"; }

  // Counts the changes from here; the n-th is cut (none for 0).
  void Arm(std::uint64_t n, cut_t cut) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_cutAt = n;
    m_cut = cut;
    m_changes = 0;
    m_keep = cut == cut_t::powerCutLosingUnflushed;
    m_overwritten.clear();
  }
  std::uint64_t Changes() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_changes;
  }
  bool Met() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_cutAt != 0 && m_changes >= m_cutAt;
  }
  // What the next open finds: after a power cut, what the disk kept.
  std::string Left() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_down ? m_left : m_bytes;
  }
  // The same, leaving the file empty.
  std::string TakeLeft() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::move(m_down ? m_left : m_bytes);
  }

 private:
  // Counts one change; whether it is the one to cut. A power cut takes
  // its picture of the file here.
  bool Cut() {
    ++m_changes;
    if (m_cutAt == 0 || m_changes != m_cutAt) return false;
    if (PowerCut(m_cut)) {
      m_down = true;
      m_left = m_bytes;
      if (m_cut == cut_t::powerCutLosingUnflushed)
        for (auto it = m_overwritten.rbegin(); it != m_overwritten.rend(); ++it) {
          if (it->first + it->second.size() > m_left.size()) m_left.resize(it->first + it->second.size(), '\0');
          m_left.replace(it->first, it->second.size(), it->second);
          if (it->length != 0) m_left.resize(it->length);
        }
    }
    return true;
  }
  // What [offset, +length) held before it is overwritten, and the length
  // before the file grows or shrinks.
  void Keep(std::uint64_t offset, std::uint64_t length) {
    if (m_keep) m_overwritten.push_back({offset, m_bytes.substr(offset, length), 0});
  }
  void Grow(std::uint64_t length) {
    if (m_keep) m_overwritten.push_back({0, std::string(), m_bytes.size()});
    m_bytes.resize(static_cast<std::size_t>(length), '\0');
  }
  void SetLength(std::uint64_t length) {
    if (m_keep && length < m_bytes.size()) m_overwritten.push_back({length, m_bytes.substr(length), 0});
    if (m_keep) m_overwritten.push_back({0, std::string(), m_bytes.size()});
    m_bytes.resize(static_cast<std::size_t>(length), '\0');
  }

  struct overwritten_t {
    std::uint64_t first;
    std::string second;
    // A change of the file's length: the length before it, else 0.
    std::uint64_t length;
  };

  std::mutex m_lock;
  std::string m_bytes;
  std::vector<overwritten_t> m_overwritten;
  bool m_keep = false;
  std::string m_left;
  std::string m_name;
  std::uint64_t m_changes = 0;
  std::uint64_t m_cutAt = 0;
  cut_t m_cut = cut_t::fails;
  bool m_down = false;
};

// Files by the last part of the path asked for, so a child finds its parent
// however its locator spells the folder.
class files_browser_t : public filesys::filesys_browser_t {
 public:
  files_browser_t(std::map<std::wstring, std::shared_ptr<cut_file_t>> files, bool readOnly)
      : m_files(std::move(files)), m_readOnly(readOnly) {}
  std::int32_t GetItemKind(const std::wstring& name) override { return Find(name) ? 2 : 0; }
  filesys::filesys_object_ptr_t OpenFile(const std::wstring& name) override { return Find(name); }
  filesys::filesys_object_ptr_t OpenFileByFullPath(const std::wstring& path) override { return Find(path); }
  std::wstring GetName() override { return L"Cut file browser"; }
  bool IsReadOnly() override { return m_readOnly; }
  std::shared_ptr<filesys::filesys_browser_i> CloneReadOnly() override {
    return std::make_shared<files_browser_t>(m_files, true);
  }

 private:
  std::shared_ptr<cut_file_t> Find(const std::wstring& path) const {
    const std::size_t slash = path.find_last_of(L"/\\");
    const auto it = m_files.find(slash == std::wstring::npos ? path : path.substr(slash + 1));
    return it == m_files.end() ? nullptr : it->second;
  }

  std::map<std::wstring, std::shared_ptr<cut_file_t>> m_files;
  bool m_readOnly;
};

// The disk's view beyond this size is checked in samples, not whole.
constexpr std::uint64_t kWholeUpTo = 128 * kMiB;
constexpr std::uint32_t kWrite = 4096;

struct image_t {
  std::string file;
  // A differencing child's parent; empty for a base.
  std::string parent;
  std::uint64_t size = 0;
  // What the chain reads from 0 on, at least up to the old size; past its
  // end, zeroes.
  std::string before;
};

struct case_t {
  const char* name;
  image_t (*make)();
  std::uint64_t newSize;
  // The 4 KiB written after a failed resize, below the smaller size.
  std::uint64_t writeAt;
};

std::string Pattern(std::uint64_t size, std::uint32_t seed) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((seed * 31 + i * 7 + i / 4096) % 255 + 1);
  return bytes;
}

const std::string& Written() {
  static const std::string bytes = Pattern(kWrite, 99);
  return bytes;
}

std::shared_ptr<files_browser_t> BrowserOver(const std::shared_ptr<cut_file_t>& file, const image_t& image,
                                             bool readOnly) {
  std::map<std::wstring, std::shared_ptr<cut_file_t>> files{{L"image.vhdx", file}};
  if (!image.parent.empty()) files[L"parent.vhdx"] = std::make_shared<cut_file_t>(image.parent, "parent.vhdx");
  return std::make_shared<files_browser_t>(files, readOnly);
}

using pieces_t = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The image holding `bytes` of `size` zeroes with the pieces written through
// the disk, each a pattern of its own.
image_t WrittenThrough(std::string bytes, std::uint64_t size, const pieces_t& pieces, std::uint32_t seed = 1) {
  image_t image;
  image.size = size;
  image.before = std::string(size, '\0');
  auto file = std::make_shared<cut_file_t>(std::move(bytes));
  {
    CVhdxDisk disk;
    disk.DiskOpen(BrowserOver(file, image, false), L"/m/image.vhdx");
    for (const auto& [at, length] : pieces) {
      const std::string pattern = Pattern(length, seed++);
      disk.DiskWrite(at, pattern.data(), static_cast<std::uint32_t>(length));
      image.before.replace(at, length, pattern);
    }
    disk.DiskClose();
  }
  image.file = file->Left();
  return image;
}

// A newly formatted image with the pieces written through the disk.
image_t Formatted(vx_detail::EVhdxDiskType type, std::uint64_t size, const pieces_t& pieces) {
  testsupport::temp_dir_t dir;
  const std::vector<std::uint8_t> map(size / kMiB, type == vx_detail::EVhdxDiskType::fixed ? 1 : 0);
  vhdx_image::format_file(dir / "image.vhdx",
                          vx_detail::CVhdxScheme(map, kMiB, size, 512, 4096, vhdx_guid_t::Generate(), type));
  return WrittenThrough(testsupport::read_file(dir / "image.vhdx"), size, pieces);
}

// 12 MiB of 1 MiB blocks: data in blocks 0, 2, 4 and 5 (which the new end
// at 5 MiB + 4 KiB cuts), 7 and 11.
image_t DynamicWithBlocksAboveTheCut() {
  return Formatted(vx_detail::EVhdxDiskType::dynamic, 12 * kMiB,
                   {{512, 300000}, {2 * kMiB, kMiB}, {4 * kMiB + 4096, 8192}, {5 * kMiB, 8192},
                    {7 * kMiB, kMiB}, {11 * kMiB + 4096, 100000}});
}

image_t FixedWithData() {
  return Formatted(vx_detail::EVhdxDiskType::fixed, 10 * kMiB,
                   {{0, 65536}, {kMiB + 512, 8192}, {3 * kMiB, kMiB + 4096}, {6 * kMiB, kMiB}, {9 * kMiB, kMiB}});
}

image_t SmallFixed() {
  return Formatted(vx_detail::EVhdxDiskType::fixed, 4 * kMiB, {{0, 65536}, {3 * kMiB + 512, 8192}});
}

// 16 MiB with the log at 1 MiB, the table at [3, 4) and the metadata moved
// right after it, to [4, 5), then block 1 at [5, 6): the table of 260,000
// blocks takes [3, 6) and moves both.
image_t MetadataAfterTheTable() {
  testsupport::temp_dir_t dir;
  vhdx_image::format_file(dir / "image.vhdx",
                          vx_detail::CVhdxScheme(std::vector<std::uint8_t>(16, 0), kMiB, 16 * kMiB, 512, 4096,
                                                 vhdx_guid_t::Generate(), vx_detail::EVhdxDiskType::dynamic));
  auto file = std::make_shared<cut_file_t>(testsupport::read_file(dir / "image.vhdx"));
  {
    const auto partition = std::make_shared<base::CVhdxFilePartition>(file);
    const auto image = vhdx_image::open_image(partition);
    region::CVhdxRegion metadata(partition, image.table->FindEntry(guids::kMetadataRegion), image.table);
    metadata.Relocate(4 * kMiB);
    image.table->write();
    partition->Flush();
  }
  return WrittenThrough(file->Left(), 16 * kMiB, {{0, kMiB}, {kMiB, kMiB}, {9 * kMiB, kMiB}});
}

// 16 MiB with the log right after the table, at 4 MiB: the table of
// 204,800 blocks takes [3, 5) and moves it.
image_t LogAfterTheTable() {
  testsupport::temp_dir_t dir;
  const std::vector<std::uint8_t> bytes = vhdx_image::log_after_table_image(dir, 16 * kMiB);
  return WrittenThrough(std::string(bytes.begin(), bytes.end()), 16 * kMiB, {{0, kMiB + 4096}}, 4);
}

// A child of 8 MiB, with partially and fully present blocks, over a parent
// of 16 MiB: grown to 12 MiB it reads the parent's bytes above 8 MiB.
image_t Child() {
  testsupport::temp_dir_t dir;
  testsupport::write_file(dir / "chain.json", R"({"images": [
    {"name": "parent.vhdx", "size": 16777216, "writes": [[0, 4096, 1], [10000, 3000, 2], [20000, 2000, 3]]},
    {"name": "image.vhdx", "size": 8388608, "parent": "parent.vhdx",
     "writes": [[100, 50, 4], [4100, 3000, 5], [16000, 300, 6]], "full_blocks": [3]}]})");
  int status = -1;
  const std::string output =
      vhdx_image::tool("/usr/bin/python3 '" + std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/vhdx_builder.py' '" +
                           (dir / "chain.json") + "' '" + dir.path() + "'",
                       &status);
  EXPECT_EQ(status, 0) << output;
  image_t image;
  image.file = testsupport::read_file(dir / "image.vhdx");
  image.parent = testsupport::read_file(dir / "parent.vhdx");
  image.size = 8 * kMiB;
  image.before = testsupport::read_file(dir / "image.vhdx.raw") + testsupport::read_file(dir / "parent.vhdx.raw").substr(8 * kMiB);
  return image;
}

const case_t kCases[] = {
    {"DynamicShrunkBelowBlocksWithData", DynamicWithBlocksAboveTheCut, 5 * kMiB + 4096, kMiB + 512},
    {"DynamicGrownInPlace", DynamicWithBlocksAboveTheCut, 20 * kMiB, kMiB + 512},
    {"FixedShrunk", FixedWithData, 4 * kMiB, kMiB},
    {"FixedGrown", SmallFixed, 10 * kMiB, 2 * kMiB},
    {"ChildGrown", Child, 12 * kMiB, 6 * kMiB + 1024},
};

// Growths whose larger table moves what lies after it, over tables of a few
// MiB: the slow run's.
const case_t kMovingCases[] = {
    {"DynamicGrownOverTheMetadataAndABlock", MetadataAfterTheTable, 260000 * kMiB, 2 * kMiB},
    {"DynamicGrownOverTheLog", LogAfterTheTable, 200ull * 1024 * kMiB, 3 * kMiB},
};

const image_t& ImageOf(const case_t& c) {
  static std::map<const case_t*, image_t> images;
  auto it = images.find(&c);
  if (it == images.end()) it = images.emplace(&c, c.make()).first;
  return it->second;
}

// The byte ranges a view of a disk of that size holds, concatenated: all of
// it when small, else the old disk, the first MiB above it and the last.
std::vector<std::pair<std::uint64_t, std::uint64_t>> Ranges(const image_t& image, std::uint64_t size) {
  if (size <= kWholeUpTo) return {{0, size}};
  const std::uint64_t old = std::min(image.size, size);
  return {{0, old}, {old, kMiB}, {size - kMiB, kMiB}};
}

std::string MakeExpected(const image_t& image, std::uint64_t size) {
  std::string bytes;
  for (const auto& [at, length] : Ranges(image, size)) {
    std::string piece(static_cast<std::size_t>(length), '\0');
    if (at < image.before.size())
      piece.replace(0, std::min<std::uint64_t>(length, image.before.size() - at), image.before, at, length);
    bytes += piece;
  }
  return bytes;
}

const std::string& Expected(const image_t& image, std::uint64_t size) {
  static std::map<std::pair<const image_t*, std::uint64_t>, std::string> made;
  auto it = made.find({&image, size});
  if (it == made.end()) it = made.emplace(std::make_pair(&image, size), MakeExpected(image, size)).first;
  return it->second;
}

// The file left, and what its run did after the cut.
struct left_t {
  std::string file;
  // The 4 KiB write went in, and a flush after it succeeded: the file must hold it.
  bool written = false;
  bool held = false;
  // The size the disk told right after the failed resize; 0 when it did not fail.
  std::uint64_t toldAfterFailure = 0;
  cut_t cut = cut_t::fails;
  std::string where;
};

// What is wrong with a view (the size a reader opened at and its bytes in
// the ranges of that size), or "".
std::string Misread(const case_t& c, const left_t& left, std::uint64_t size, const std::string& got) {
  const image_t& image = ImageOf(c);
  if (size != image.size && size != c.newSize) return "opens at " + std::to_string(size) + " bytes";
  if (left.toldAfterFailure != 0 && size != left.toldAfterFailure)
    return "opens at " + std::to_string(size) + " bytes where the disk told " +
           std::to_string(left.toldAfterFailure) + " after its failed resize";
  const std::string& expected = Expected(image, size);
  if (got.size() != expected.size()) return "reads " + std::to_string(got.size()) + " bytes of the ranges";
  // The write lies in the first range, which starts at 0.
  const auto differs = [&](std::uint64_t from, std::uint64_t to) -> std::string {
    if (from >= to || std::memcmp(got.data() + from, expected.data() + from, to - from) == 0) return "";
    const auto at = std::mismatch(got.begin() + from, got.begin() + to, expected.begin() + from).first - got.begin();
    if (static_cast<std::uint64_t>(at) == to) return "";
    std::uint64_t disk = static_cast<std::uint64_t>(at);
    for (const auto& [start, length] : Ranges(image, size)) {
      if (disk < length) {
        disk += start;
        break;
      }
      disk -= length;
    }
    return "at size " + std::to_string(size) + ", byte " + std::to_string(disk) + " reads " +
           std::to_string(static_cast<unsigned char>(got[at])) + ", not " +
           std::to_string(static_cast<unsigned char>(expected[at]));
  };
  const std::uint64_t w = c.writeAt;
  if (const std::string d = differs(0, w); !d.empty()) return d;
  if (const std::string d = differs(w + kWrite, got.size()); !d.empty()) return d;
  const bool isWritten = got.compare(w, kWrite, Written()) == 0;
  if (left.held && !isWritten) return "lost the write at " + std::to_string(w) + " that a flush took";
  if (left.written && isWritten) return "";
  return differs(w, w + kWrite);
}

// One run: the disk opened, the cut armed, the resize; then the close, or
// the caller's write and flush and the close.
left_t Run(const case_t& c, std::uint64_t cutAt, cut_t cut, bool goOn) {
  const image_t& image = ImageOf(c);
  auto file = std::make_shared<cut_file_t>(image.file);
  left_t left;
  {
    CVhdxDisk disk;
    disk.DiskOpen(BrowserOver(file, image, false), L"/m/image.vhdx");
    file->Arm(cutAt, cut);
    bool failed = false;
    try {
      disk.Resize(c.newSize);
    } catch (const std::exception&) {
      failed = true;
    }
    if (failed && !PowerCut(cut)) left.toldAfterFailure = disk.GetDiskSize();
    if (goOn || !failed) {
      try {
        disk.DiskWrite(c.writeAt, Written().data(), kWrite);
        left.written = true;
        disk.Flush();
        left.held = !file->Met() || !PowerCut(cut);
      } catch (const std::exception&) {
      }
    }
    try {
      disk.DiskClose();
    } catch (const std::exception&) {
    }
  }
  if (PowerCut(cut) && file->Met()) left.held = false;
  left.file = file->TakeLeft();
  return left;
}

struct view_t {
  std::uint64_t size = 0;
  std::string bytes;
  std::string error;
};

// The disk's view of a file: opened for writing, which replays its log into
// it, then closed; `replayed` gets the file as the close leaves it.
view_t DiskView(const case_t& c, const std::string& bytes, std::string* replayed) {
  const image_t& image = ImageOf(c);
  auto file = std::make_shared<cut_file_t>(bytes);
  view_t view;
  try {
    CVhdxDisk disk;
    disk.DiskOpen(BrowserOver(file, image, false), L"/m/image.vhdx");
    view.size = disk.GetDiskSize();
    for (const auto& [at, length] : Ranges(image, view.size)) {
      std::string piece(static_cast<std::size_t>(length), '\x5A');
      disk.DiskRead(at, piece.data(), static_cast<std::uint32_t>(length));
      view.bytes += piece;
    }
    disk.DiskClose();
  } catch (const std::exception& e) {
    view.error = e.what();
  }
  if (replayed) *replayed = file->TakeLeft();
  return view;
}

struct cut_case_t {
  const char* name;
  cut_t cut;
  bool goOn;
};

// A power cut loses every later change: going on or closing leaves the same file.
const cut_case_t kCuts[] = {
    {"a failed change, then the close", cut_t::fails, false},
    {"a failed change, then a write, a flush and the close", cut_t::fails, true},
    {"a short change, then the close", cut_t::shortens, false},
    {"a short change, then a write, a flush and the close", cut_t::shortens, true},
    {"a power cut", cut_t::powerCut, true},
    {"a power cut that loses what was not flushed", cut_t::powerCutLosingUnflushed, true},
};

// Calls `check` once for every distinct file the sweep leaves with what its
// run did after the cut.
template <class F>
void Sweep(const case_t& c, F&& check) {
  const left_t whole = Run(c, 0, cut_t::fails, true);
  ASSERT_EQ(whole.toldAfterFailure, 0u) << "the resize without a cut fails";
  ASSERT_TRUE(whole.held) << "the write and flush after the uncut resize";
  std::string replayed;
  const view_t view = DiskView(c, whole.file, &replayed);
  ASSERT_EQ(view.error, "");
  ASSERT_EQ(view.size, c.newSize);
  ASSERT_EQ(Misread(c, whole, view.size, view.bytes), "") << "the uncut resize";
  std::uint64_t changes = 0;
  {
    auto file = std::make_shared<cut_file_t>(ImageOf(c).file);
    CVhdxDisk disk;
    disk.DiskOpen(BrowserOver(file, ImageOf(c), false), L"/m/image.vhdx");
    file->Arm(~0ull, cut_t::fails);
    disk.Resize(c.newSize);
    changes = file->Changes();
  }
  ASSERT_GT(changes, 2u);
  // Files by a digest: a sweep leaves hundreds of files of tens of MiB.
  std::set<std::pair<std::size_t, std::string>> seen;
  for (const cut_case_t& kind : kCuts)
    for (std::uint64_t cutAt = 1; cutAt <= changes; ++cutAt) {
      left_t left = Run(c, cutAt, kind.cut, kind.goOn);
      left.cut = kind.cut;
      left.where = std::string(kind.name) + " at change " + std::to_string(cutAt) + " of " + std::to_string(changes);
      if (seen.insert({std::hash<std::string>()(left.file), std::string(left.held ? "h" : "-") +
                                                                 (left.written ? "w" : "-") +
                                                                 std::to_string(left.toldAfterFailure)})
              .second)
        check(left);
    }
}

// The shell command that has the outside readers read files 0 .. count - 1
// of the folder: N.left as the sweep left it and N.vhdx after the disk's
// replay. qemu-img replays a log only when it opens for writing, so a copy
// of N.left goes through `check -r all` first; that replay leaves the file
// short of the log's last offset when the offset is a whole MiB, so the copy
// then takes the length the disk's own replay gave. qemu-img gives N.qemu,
// and N.info where either size is too large to read whole, pyvhdi (which does
// not replay) N.size and N.libvhdi from N.vhdx: each the ranges of the size
// it opened at, or a line that tells why not. qemu-img does not open a
// differencing image.
std::string OutsideReadersCommand(const case_t& c, const testsupport::temp_dir_t& dir, std::size_t count) {
  const image_t& image = ImageOf(c);
  const std::string d = "'" + dir.path() + "'";
  const std::string whole = std::to_string(kWholeUpTo), old = std::to_string(image.size);
  std::string command;
  if (image.parent.empty()) {
    command += "for i in $(seq 0 " + std::to_string(count - 1) + "); do f=" + d + "/$i.q.vhdx; cp " + d +
               "/$i.left $f; "
               "out=$(qemu-img check -q -r all $f 2>&1) || { echo \"$out\" | grep -q 'points after end of file' && "
               "truncate -s $(stat -c %s " + d + "/$i.vhdx) $f && out=$(qemu-img check -q $f 2>&1); } || "
               "{ echo \"file $i: qemu-img check: $out\" | head -3; continue; }; ";
    if (std::max(image.size, c.newSize) <= kWholeUpTo) {
      command += "qemu-img convert -q -f vhdx -O raw $f " + d + "/$i.qemu || echo \"file $i: qemu-img convert failed\"; ";
    } else {
      command += "qemu-img info --output=json $f > " + d + "/$i.info || continue; "
                 "size=$(sed -n 's/.*\"virtual-size\": \\([0-9]*\\).*/\\1/p' " + d + "/$i.info); "
                 "o=$(( size < " + old + " ? size : " + old + " )); rs=\"0:$o $o:1048576 $((size - 1048576)):1048576\"; "
                 "[ $size -le " + whole + " ] && rs=0:$size; "
                 "for r in $rs; do "
                 "qemu-img convert -q -O raw --image-opts \"driver=raw,offset=${r%:*},size=${r#*:},file.driver=vhdx,"
                 "file.file.filename=$f\" " + d + "/piece.raw && cat " + d + "/piece.raw >> " + d + "/$i.qemu || "
                 "echo \"file $i: qemu-img convert failed\"; done; ";
    }
    command += "rm -f $f; done; ";
  }
  command +=
      "/usr/bin/python3 -c \"import pyvhdi,sys,os\n"
      "p=None\n"
      "if os.path.exists(sys.argv[1]): p=pyvhdi.file(); p.open(sys.argv[1])\n"
      "w=int(sys.argv[4]); o=int(sys.argv[5]); m=1048576\n"
      "for i in range(int(sys.argv[3])):\n"
      "  n=sys.argv[2]+'/'+str(i)\n"
      "  try:\n"
      "    c=pyvhdi.file(); c.open(n+'.vhdx')\n"
      "    if p: c.set_parent(p)\n"
      "    s=c.get_media_size(); open(n+'.size','w').write(str(s))\n"
      "    r=[(0, s)] if s <= w else [(0, min(o, s)), (min(o, s), m), (s - m, m)]\n"
      "    with open(n+'.libvhdi','wb') as out:\n"
      "      for a, l in r:\n"
      "        for at in range(a, a + l, m): out.write(c.read_buffer_at_offset(min(m, a + l - at), at))\n"
      "  except Exception as e: print('file %d: pyvhdi: %s' % (i, e))\n"
      "\" '" +
      (dir / "parent.vhdx") + "' " + d + " " + std::to_string(count) + " " + whole + " " + old;
  return command;
}

// Has the disk read every file the sweep leaves, and the outside readers
// those that `outside` picks. Their files go in batches, which keeps the
// folder to a few dozen files of a few MiB.
template <class Pick>
void CheckEveryCutFile(const case_t& c, Pick&& outside) {
  const image_t& image = ImageOf(c);
  testsupport::temp_dir_t dir;
  if (!image.parent.empty()) testsupport::write_file(dir / "parent.vhdx", image.parent);
  std::vector<left_t> batch;
  std::vector<view_t> ours;
  std::size_t checked = 0;
  const auto check = [&] {
    if (batch.empty()) return;
    int status = -1;
    const std::string out = testsupport::run_tool(OutsideReadersCommand(c, dir, batch.size()), &status, 600);
    EXPECT_EQ(status, 0) << out;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const left_t& left = batch[i];
      const std::string n = dir / std::to_string(i);
      const auto why = [&](const std::string& tool) {
        const std::size_t line = out.find("file " + std::to_string(i) + ": " + tool);
        return line == std::string::npos ? std::string("no output") : out.substr(line, out.find('\n', line) - line);
      };
      const auto compare = [&](const char* tool, std::uint64_t size, const std::string& raw) {
        const std::string fault = Misread(c, left, size, raw);
        if (!fault.empty()) ADD_FAILURE() << left.where << ": " << tool << " " << fault;
        if (size == ours[i].size && raw != ours[i].bytes)
          ADD_FAILURE() << left.where << ": " << tool << " reads other bytes than the disk";
      };
      if (image.parent.empty()) {
        if (!testsupport::exists(n + ".qemu")) {
          ADD_FAILURE() << left.where << ": " << why("qemu-img");
        } else {
          const std::string raw = testsupport::read_file(n + ".qemu");
          std::uint64_t size = raw.size();
          if (testsupport::exists(n + ".info")) {
            const std::string info = testsupport::read_file(n + ".info");
            const std::size_t at = info.find("\"virtual-size\": ");
            size = at == std::string::npos ? 0 : std::stoull(info.substr(at + 16));
          }
          compare("qemu-img", size, raw);
        }
      }
      if (!testsupport::exists(n + ".libvhdi"))
        ADD_FAILURE() << left.where << ": " << why("pyvhdi");
      else
        compare("pyvhdi", std::stoull(testsupport::read_file(n + ".size")), testsupport::read_file(n + ".libvhdi"));
      for (const char* suffix : {".left", ".vhdx", ".info", ".qemu", ".size", ".libvhdi"})
        std::filesystem::remove(n + suffix);
    }
    checked += batch.size();
    batch.clear();
    ours.clear();
  };
  Sweep(c, [&](const left_t& left) {
    std::string replayed;
    view_t view = DiskView(c, left.file, &replayed);
    const std::string fault = view.error.empty() ? Misread(c, left, view.size, view.bytes) : "does not open: " + view.error;
    if (!fault.empty()) ADD_FAILURE() << left.where << ": the disk " << fault;
    if (!view.error.empty() || !outside(left)) return;
    const std::string n = dir / std::to_string(batch.size());
    testsupport::write_file(n + ".left", left.file);
    testsupport::write_file(n + ".vhdx", replayed);
    ours.push_back(std::move(view));
    batch.push_back(left);
    if (batch.size() == 24) check();
  });
  check();
  EXPECT_GT(checked, 3u) << "files the outside readers read";
}

// The files a power cut leaves hold a log to replay; the others were closed.
bool LeftByAPowerCut(const left_t& left) { return PowerCut(left.cut); }
bool Any(const left_t&) { return true; }

std::string ReadAll(CVhdxDisk& disk) {
  std::string bytes(disk.GetDiskSize(), '\x5A');
  disk.DiskRead(0, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  return bytes;
}

// The first change of a shrink is its log entry: when it fails, the disk
// still is the old one, in memory as in the file, and the same shrink then
// goes through.
TEST(VhdxResizeCutRetry, AShrinkWhoseEntryFailsKeepsTheOldDiskAndTheSameShrinkThenSucceeds) {
  const case_t& c = kCases[0];
  const image_t& image = ImageOf(c);
  auto file = std::make_shared<cut_file_t>(image.file);
  {
    CVhdxDisk disk;
    disk.DiskOpen(BrowserOver(file, image, false), L"/m/image.vhdx");
    file->Arm(1, cut_t::fails);
    EXPECT_THROW(disk.Resize(c.newSize), std::exception);
    EXPECT_EQ(disk.GetDiskSize(), image.size);
    EXPECT_TRUE(ReadAll(disk) == image.before) << "the old disk, its blocks above the new size too";
    disk.Resize(c.newSize);
    EXPECT_EQ(disk.GetDiskSize(), c.newSize);
    EXPECT_TRUE(ReadAll(disk) == image.before.substr(0, c.newSize));
    disk.DiskClose();
  }
  const view_t view = DiskView(c, file->Left(), nullptr);
  EXPECT_EQ(view.error, "");
  EXPECT_EQ(view.size, c.newSize);
  EXPECT_TRUE(view.bytes == image.before.substr(0, c.newSize));
}

// The outside readers read what the power cuts leave in the default run,
// every file in the slow one.
class VhdxResizeCut : public testing::TestWithParam<const case_t*> {};

TEST_P(VhdxResizeCut, EveryCutLeavesTheOldOrTheNewDiskWholeForTheDiskAndTheOutsideReaders) {
  CheckEveryCutFile(*GetParam(), LeftByAPowerCut);
}

class VhdxResizeCutSlow : public testing::TestWithParam<const case_t*> {};

TEST_P(VhdxResizeCutSlow, EveryCutLeavesTheOldOrTheNewDiskWholeForTheDiskAndTheOutsideReaders) {
  CheckEveryCutFile(*GetParam(), Any);
}

std::string CaseName(const testing::TestParamInfo<const case_t*>& info) { return info.param->name; }
void PrintTo(const case_t* c, std::ostream* out) { *out << c->name; }

template <std::size_t N>
std::vector<const case_t*> Each(const case_t (&cases)[N]) {
  std::vector<const case_t*> each;
  for (const case_t& c : cases) each.push_back(&c);
  return each;
}

INSTANTIATE_TEST_SUITE_P(, VhdxResizeCut, testing::ValuesIn(Each(kCases)), CaseName);
INSTANTIATE_TEST_SUITE_P(, VhdxResizeCutSlow, testing::ValuesIn([] {
                           std::vector<const case_t*> all = Each(kCases);
                           for (const case_t* c : Each(kMovingCases)) all.push_back(c);
                           return all;
                         }()),
                         CaseName);

}  // namespace vhdx_resize_cut_test
