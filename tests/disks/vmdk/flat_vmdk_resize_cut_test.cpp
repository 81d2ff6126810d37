// SPDX-License-Identifier: GPL-3.0-or-later
// A resize of a monolithicFlat disk is cut at every change it makes to its
// folder (a write, a resize or a sync of a file, a creation, a rename, a
// removal, a sync of the folder), each three ways: the change throws (and
// the caller closes the disk, carries on with a write and a flush, or
// resizes again), it stores half and the power goes, or the power goes
// before it. What is left must open, with the project and with qemu-img, at
// the old or the new capacity and hold the bytes that capacity promises:
// every byte below the smaller size, the old bytes above it where the old
// capacity stands, and zeroes above the old size where a grown capacity
// stands. After a power cut both extremes count: every change made so far
// reached the disk, or only what was synced did; and once the resize has
// returned, only the new disk will do. What a power cut left is then
// resized back to the start's capacity, as the next run would.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/text_conv.h"
#include "disks/disk_path_dispatcher.h"
#include "disks/vmdk/monolithic_flat_vmdk.h"
#include "io/filesys/filesys_object.h"
#include "tests/disks/disk_fakes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_run.h"

namespace flat_vmdk_resize_cut_test {

using disklib::vmdk::CVmdkMonolithicFlatDisk;

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kMiB = 1 << 20;
const std::wstring kFolder = L"/cut/vm";
const std::string kDescriptorName = "disk.vmdk";
const std::string kFlatName = "disk-flat.vmdk";

// How the n-th change is cut.
enum class cut_t {
  // It throws and changes nothing; the process goes on.
  fails,
  // A write stores half its bytes, a resize goes half the way, any other
  // change takes effect; then the power goes.
  half,
  // The power goes before it.
  power,
};

const char* Name(cut_t cut) {
  switch (cut) {
    case cut_t::fails:
      return "fails";
    case cut_t::half:
      return "half";
    case cut_t::power:
      return "power";
  }
  return "?";
}

// Bytes, shared until one side changes them: the sweep copies whole flat
// files only where a change makes them differ.
using bytes_ptr_t = std::shared_ptr<const std::string>;
// Name to bytes.
using files_t = std::map<std::string, bytes_ptr_t>;

// A folder in memory that counts its changes and cuts the n-th. It knows
// what reached the disk: a file's bytes as of its last sync, the folder's
// names as of its last sync. Once the power has gone every change reports
// success and changes nothing.
class cut_folder_t : public disklib::vmdk::flat_vmdk_files_i,
                     public std::enable_shared_from_this<cut_folder_t> {
 public:
  struct node_t {
    bytes_ptr_t bytes;
    bytes_ptr_t durable;
  };
  enum class go_t { whole, half, none };

  // A file that has reached the disk.
  void Put(const std::string& name, const bytes_ptr_t& bytes) {
    auto node = std::make_shared<node_t>(node_t{bytes, bytes});
    m_names[Path(name)] = node;
    m_durableNames[Path(name)] = node;
  }
  // Cuts change n (from 1) of those from here on; 0 cuts none.
  void Arm(std::uint64_t n, cut_t cut) {
    m_armed = n;
    m_cut = cut;
    m_changes = 0;
    m_log.clear();
  }
  // What each change since Arm was, in order.
  const std::vector<std::string>& Log() const { return m_log; }

  // What the folder holds: when nothing more is lost.
  files_t Kept() const {
    files_t files;
    for (const auto& [path, node] : m_names) files[Name(path)] = node->bytes;
    return files;
  }
  // What a power cut keeps when nothing after the last syncs reached the disk.
  files_t Durable() const {
    files_t files;
    for (const auto& [path, node] : m_durableNames) files[Name(path)] = node->durable;
    return files;
  }

  // Counts a change and tells how much of it to make.
  go_t Change(const std::string& what) {
    m_log.push_back(what);
    if (m_dead) return go_t::none;
    if (++m_changes != m_armed) return go_t::whole;
    switch (m_cut) {
      case cut_t::fails:
        throw exc::runtime_exc_t("cut: change %1 (%2) fails", std::to_string(m_changes), what);
      case cut_t::half:
        m_dead = true;
        return go_t::half;
      case cut_t::power:
        m_dead = true;
        return go_t::none;
    }
    return go_t::none;
  }

  // The file system clears ranges in place, within the file's size.
  bool zeroRanges = false;

  std::shared_ptr<filesys::filesys_object_i> Open(const std::wstring& path, bool readOnly) override;
  std::shared_ptr<filesys::filesys_object_i> Create(const std::wstring& path) override;
  void Rename(const std::wstring& from, const std::wstring& to) override {
    if (Change("rename of " + Name(from) + " to " + Name(to)) == go_t::none) return;
    const auto it = m_names.find(from);
    if (it == m_names.end() || Name(to).empty())
      throw exc::runtime_exc_t("cut folder: no file '%1' to rename", util::wstr_to_utf8(from));
    const auto node = it->second;
    m_names.erase(it);
    m_names[to] = node;
  }
  void Remove(const std::wstring& path) override {
    if (Change("removal of " + Name(path)) != go_t::none) m_names.erase(path);
  }
  void SyncFolder(const std::wstring& folder) override {
    if (folder != kFolder) throw exc::runtime_exc_t("cut folder: sync of another folder");
    if (Change("sync of the folder") != go_t::none) m_durableNames = m_names;
  }

  static std::wstring Path(const std::string& name) { return kFolder + L"/" + util::utf8_to_wstr(name); }
  // The name in the folder; empty for a path outside it.
  static std::string Name(const std::wstring& path) {
    const std::wstring head = kFolder + L"/";
    if (path.compare(0, head.size(), head) != 0 || path.find(L'/', head.size()) != std::wstring::npos) return {};
    return util::wstr_to_utf8(path.substr(head.size()));
  }

 private:
  std::map<std::wstring, std::shared_ptr<node_t>> m_names, m_durableNames;
  std::uint64_t m_armed = 0;
  cut_t m_cut = cut_t::fails;
  std::uint64_t m_changes = 0;
  bool m_dead = false;
  std::vector<std::string> m_log;
};

// An open file of the folder: it keeps its bytes across a rename, as an
// open file of the host does.
class cut_file_t : public filesys::filesys_object_t {
 public:
  cut_file_t(std::shared_ptr<cut_folder_t> folder, std::shared_ptr<cut_folder_t::node_t> node, std::string name,
             bool readOnly)
      : m_folder(std::move(folder)), m_node(std::move(node)), m_name(std::move(name)), m_readOnly(readOnly) {}

  std::uint64_t GetSize() override { return Node().bytes->size(); }
  std::int32_t ReadAt(std::uint64_t offset, void* buffer, std::int32_t length) override {
    const std::string& bytes = *Node().bytes;
    if (offset >= bytes.size() || length <= 0) return 0;
    const auto n = static_cast<std::int32_t>(std::min<std::uint64_t>(length, bytes.size() - offset));
    bytes.copy(static_cast<char*>(buffer), static_cast<std::size_t>(n), static_cast<std::size_t>(offset));
    return n;
  }
  std::int32_t WriteAt(std::uint64_t offset, const void* buffer, std::int32_t length) override {
    node_t& node = Writable();
    const auto go = m_folder->Change("write of " + m_name + " [" + std::to_string(offset) + ", +" +
                                     std::to_string(length) + ")");
    if (go == cut_folder_t::go_t::none) return length;
    const std::int32_t stored = go == cut_folder_t::go_t::half ? length / 2 : length;
    auto bytes = std::make_shared<std::string>(*node.bytes);
    if (offset + static_cast<std::uint64_t>(stored) > bytes->size())
      bytes->resize(static_cast<std::size_t>(offset) + static_cast<std::size_t>(stored), '\0');
    bytes->replace(static_cast<std::size_t>(offset), static_cast<std::size_t>(stored),
                   static_cast<const char*>(buffer), static_cast<std::size_t>(stored));
    node.bytes = std::move(bytes);
    return length;
  }
  void Resize(std::uint64_t size) override {
    node_t& node = Writable();
    const auto go = m_folder->Change("resize of " + m_name + " to " + std::to_string(size));
    if (go == cut_folder_t::go_t::none) return;
    const std::uint64_t old = node.bytes->size();
    if (go == cut_folder_t::go_t::half) size = size > old ? old + (size - old) / 2 : size + (old - size) / 2;
    auto bytes = std::make_shared<std::string>(*node.bytes);
    bytes->resize(static_cast<std::size_t>(size), '\0');
    node.bytes = std::move(bytes);
  }
  void Flush() override {
    node_t& node = Writable();
    if (m_folder->Change("sync of " + m_name) != cut_folder_t::go_t::none) node.durable = node.bytes;
  }
  std::int32_t WriteZeroesAt(std::uint64_t offset, std::int32_t length) override {
    if (!m_folder->zeroRanges) return 0;
    node_t& node = Writable();
    const auto go = m_folder->Change("zero range of " + m_name + " [" + std::to_string(offset) + ", +" +
                                     std::to_string(length) + ")");
    if (go == cut_folder_t::go_t::none) return length;
    auto bytes = std::make_shared<std::string>(*node.bytes);
    const std::uint64_t end =
        std::min<std::uint64_t>(bytes->size(), offset + (go == cut_folder_t::go_t::half ? length / 2 : length));
    for (std::uint64_t at = offset; at < end; ++at) (*bytes)[static_cast<std::size_t>(at)] = '\0';
    node.bytes = std::move(bytes);
    return length;
  }
  bool Close() override {
    m_node.reset();
    return true;
  }
  std::string ToString() const override { return "CutFile{" + m_name + "}"; }

 private:
  using node_t = cut_folder_t::node_t;
  node_t& Node() {
    if (!m_node) throw exc::runtime_exc_t("cut file %1: used after its close", m_name);
    return *m_node;
  }
  node_t& Writable() {
    if (m_readOnly) throw exc::runtime_exc_t("cut file %1: opened read-only", m_name);
    return Node();
  }

  std::shared_ptr<cut_folder_t> m_folder;
  std::shared_ptr<node_t> m_node;
  std::string m_name;
  bool m_readOnly;
};

std::shared_ptr<filesys::filesys_object_i> cut_folder_t::Open(const std::wstring& path, bool readOnly) {
  const auto it = m_names.find(path);
  if (it == m_names.end()) throw exc::runtime_exc_t("cut folder: no file '%1'", util::wstr_to_utf8(path));
  return std::make_shared<cut_file_t>(shared_from_this(), it->second, Name(path), readOnly);
}

std::shared_ptr<filesys::filesys_object_i> cut_folder_t::Create(const std::wstring& path) {
  if (Name(path).empty()) throw exc::runtime_exc_t("cut folder: '%1' is not in the folder", util::wstr_to_utf8(path));
  if (m_names.count(path) != 0)
    throw exc::runtime_exc_t("cut folder: '%1' is already there", util::wstr_to_utf8(path));
  auto node = std::make_shared<node_t>(node_t{std::make_shared<std::string>(), std::make_shared<std::string>()});
  const auto go = Change("creation of " + Name(path));
  if (go != go_t::none) m_names[path] = node;
  return std::make_shared<cut_file_t>(shared_from_this(), node, Name(path), false);
}

// The start's bytes, made once for each size.
const std::string& Pattern(std::uint64_t size) {
  static std::map<std::uint64_t, std::string> patterns;
  auto it = patterns.find(size);
  if (it == patterns.end()) {
    const auto bytes = disks_test::pattern(0, size);
    it = patterns.emplace(size, std::string(bytes.begin(), bytes.end())).first;
  }
  return it->second;
}

std::string Tool(const std::string& command) {
  int status = -1;
  const std::string out = testsupport::run_tool(command, &status, 20);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

struct case_t {
  const char* name;
  std::uint64_t start;
  // Asked of Resize; the capacity is that rounded up to whole sectors.
  std::uint64_t asked;
  // The start's descriptor is qemu-img's, not the project's.
  bool qemuMade = false;
  bool zeroRanges = false;

  std::uint64_t Target() const { return (asked + kSector - 1) / kSector * kSector; }
  std::uint64_t Smaller() const { return std::min(start, Target()); }
};

void PrintTo(const case_t& c, std::ostream* out) { *out << c.name; }

files_t StartFiles(const case_t& c) {
  files_t files;
  if (c.qemuMade) {
    testsupport::temp_dir_t dir;
    Tool("qemu-img create -q -f vmdk -o subformat=monolithicFlat '" + (dir / kDescriptorName) + "' " +
         std::to_string(c.start));
    files[kDescriptorName] = std::make_shared<std::string>(testsupport::read_file(dir / kDescriptorName));
  } else {
    files[kDescriptorName] = std::make_shared<std::string>(
        disklib::vmdk::MakeFlatDescriptor(c.start / kSector, util::utf8_to_wstr(kFlatName)));
  }
  files[kFlatName] = std::make_shared<std::string>(Pattern(c.start));
  return files;
}

// What a caller that carries on writes: the last 4 KiB below the smaller size.
constexpr std::uint64_t kCarryOnLength = 4096;
std::string CarryOnBytes() { return std::string(kCarryOnLength, '\xC3'); }

// The disk's bytes at a capacity the case may leave, with the carry-on write or not.
std::string Expected(const case_t& c, std::uint64_t capacity, bool carriedOn) {
  std::string bytes = Pattern(c.start).substr(0, static_cast<std::size_t>(capacity));
  bytes.resize(static_cast<std::size_t>(capacity), '\0');
  if (carriedOn) bytes.replace(static_cast<std::size_t>(c.Smaller() - kCarryOnLength), kCarryOnLength, CarryOnBytes());
  return bytes;
}

// Where two byte strings first differ, for a failure's text.
std::string Difference(const std::string& got, const std::string& expected) {
  if (got.size() != expected.size())
    return std::to_string(got.size()) + " bytes where " + std::to_string(expected.size()) + " were expected";
  std::size_t first = 0;
  while (first < got.size() && got[first] == expected[first]) ++first;
  if (first == got.size()) return "no difference";
  std::size_t last = got.size();
  while (got[last - 1] == expected[last - 1]) --last;
  std::size_t zeroes = 0;
  for (std::size_t i = first; i < last; ++i) zeroes += got[i] == '\0' ? 1 : 0;
  return "bytes [" + std::to_string(first) + ", " + std::to_string(last) + ") differ, " + std::to_string(zeroes) +
         " of them read as zero";
}

// What the project and qemu-img read from a folder.
struct reading_t {
  // Empty when it opened; otherwise the innermost message.
  std::string projectError;
  std::uint64_t capacity = 0;
  std::string bytes;
  std::string qemuError;
  std::uint64_t qemuCapacity = 0;
  std::string qemuBytes;
};

reading_t ReadFolder(const files_t& files) {
  reading_t reading;
  testsupport::temp_dir_t dir;
  for (const auto& [name, bytes] : files) testsupport::write_file(dir / name, *bytes);
  const std::string descriptor = dir / kDescriptorName;
  reading.projectError = testsupport::first_msg_or_foreign_of([&] {
    const auto disk = disklib::CreateDiskByPath("MonolithicVmdk://" + descriptor, true, nullptr);
    reading.capacity = disk->GetDiskSize();
    reading.bytes.resize(static_cast<std::size_t>(reading.capacity));
    disk->Read(0, reading.capacity, reading.bytes.data());
  });
  if (reading.projectError == testsupport::kNoException) reading.projectError.clear();
  int status = -1;
  const std::string raw = dir / "raw";
  const std::string info = testsupport::run_tool("qemu-img info --output=json '" + descriptor +
                                                     "' && qemu-img convert -f vmdk -O raw '" + descriptor + "' '" +
                                                     raw + "'",
                                                 &status, 20);
  const std::string key = "\"virtual-size\": ";
  const auto at = info.find(key);
  if (status != 0 || at == std::string::npos) {
    reading.qemuError = info.empty() ? "qemu-img failed" : info.substr(0, info.find('\n'));
    return reading;
  }
  reading.qemuCapacity = std::stoull(info.substr(at + key.size()));
  reading.qemuBytes = testsupport::read_file(raw);
  return reading;
}

// What a reading comes to, without its bytes.
struct verdict_t {
  std::string projectError;
  std::uint64_t capacity = 0;
  std::size_t bytes = 0;
  std::string qemuError;
  std::uint64_t qemuCapacity = 0;
  std::size_t qemuBytes = 0;
};

std::size_t Digest(const std::string& bytes) { return std::hash<std::string>()(bytes); }

// Reads each distinct folder once: the cuts of a sweep leave few.
class reader_t {
 public:
  const verdict_t& Read(const files_t& files) {
    std::string key;
    for (const auto& [name, bytes] : files)
      key += name + "/" + std::to_string(bytes->size()) + "/" + std::to_string(Digest(*bytes)) + "\n";
    auto it = m_verdicts.find(key);
    if (it == m_verdicts.end()) {
      const reading_t reading = ReadFolder(files);
      it = m_verdicts
               .emplace(key, verdict_t{reading.projectError, reading.capacity, Digest(reading.bytes), reading.qemuError,
                                       reading.qemuCapacity, Digest(reading.qemuBytes)})
               .first;
    }
    return it->second;
  }

 private:
  std::map<std::string, verdict_t> m_verdicts;
};

int FailureCount() {
  const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
  int failures = 0;
  for (int i = 0; i < result->total_part_count(); ++i) failures += result->GetTestPartResult(i).failed() ? 1 : 0;
  return failures;
}

struct expected_t {
  std::string bytes;
  std::size_t digest;
};
expected_t Bytes(std::string bytes) {
  const std::size_t digest = Digest(bytes);
  return {std::move(bytes), digest};
}

// The bytes a disk must hold at each capacity it may open at.
using expectation_t = std::map<std::uint64_t, expected_t>;

// The case's start and target capacities, with the carry-on write or not.
expectation_t OldOrNew(const case_t& c, bool carriedOn) {
  return {{c.start, Bytes(Expected(c, c.start, carriedOn))}, {c.Target(), Bytes(Expected(c, c.Target(), carriedOn))}};
}
expectation_t OnlyNew(const case_t& c) { return {{c.Target(), Bytes(Expected(c, c.Target(), false))}}; }

// The folder must open with both readers at one of the capacities, with
// its bytes; whether it did.
bool CheckFolder(reader_t& reader, const files_t& files, const expectation_t& expectation) {
  const verdict_t& verdict = reader.Read(files);
  const int failures = FailureCount();
  const expected_t* expected = nullptr;
  const expected_t* qemuExpected = nullptr;
  if (verdict.projectError.empty()) {
    const auto it = expectation.find(verdict.capacity);
    if (it != expectation.end()) expected = &it->second;
    EXPECT_TRUE(expected != nullptr) << "the project opens it at " << verdict.capacity;
  } else {
    ADD_FAILURE() << "the project does not open it: " << verdict.projectError;
  }
  if (verdict.qemuError.empty()) {
    const auto it = expectation.find(verdict.qemuCapacity);
    if (it != expectation.end()) qemuExpected = &it->second;
    EXPECT_TRUE(qemuExpected != nullptr) << "qemu-img opens it at " << verdict.qemuCapacity;
    if (verdict.projectError.empty()) {
      EXPECT_EQ(verdict.qemuCapacity, verdict.capacity) << "qemu-img and the project see other capacities";
    }
  } else {
    ADD_FAILURE() << "qemu-img does not open it: " << verdict.qemuError;
  }
  const bool projectWrong = expected != nullptr && verdict.bytes != expected->digest;
  const bool qemuWrong = qemuExpected != nullptr && verdict.qemuBytes != qemuExpected->digest;
  if (projectWrong || qemuWrong) {
    // Read again for the bytes themselves.
    const reading_t reading = ReadFolder(files);
    if (projectWrong) ADD_FAILURE() << "the project reads " << Difference(reading.bytes, expected->bytes);
    if (qemuWrong) ADD_FAILURE() << "qemu-img reads " << Difference(reading.qemuBytes, qemuExpected->bytes);
  }
  return FailureCount() == failures;
}

std::set<std::string> Names(const files_t& files) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : files) names.insert(name);
  return names;
}

// The capacity the folder's descriptor tells.
std::uint64_t DescriptorCapacity(const files_t& files) {
  const auto it = files.find(kDescriptorName);
  if (it == files.end()) return 0;
  std::uint64_t capacity = 0;
  const std::string failure =
      testsupport::first_msg_of([&] { capacity = disklib::vmdk::ParseFlatDescriptor(*it->second).capacity; });
  return failure == testsupport::kNoException ? capacity : 0;
}

struct run_t {
  std::shared_ptr<cut_folder_t> folder;
  std::shared_ptr<CVmdkMonolithicFlatDisk> disk;
  std::string failure;
};

// Opens the folder's disk for writing, arms the cut and resizes.
run_t OpenAndResize(const case_t& c, const files_t& files, std::uint64_t asked, std::uint64_t n, cut_t cut) {
  run_t run;
  run.folder = std::make_shared<cut_folder_t>();
  run.folder->zeroRanges = c.zeroRanges;
  for (const auto& [name, bytes] : files) run.folder->Put(name, bytes);
  run.failure = testsupport::first_msg_or_foreign_of([&] {
    run.disk = std::make_shared<CVmdkMonolithicFlatDisk>(cut_folder_t::Path(kDescriptorName), false, run.folder);
  });
  if (!run.disk) return run;
  run.folder->Arm(n, cut);
  run.failure = testsupport::first_msg_or_foreign_of([&] { run.disk->Resize(asked); });
  return run;
}

// What a power cut left, opened again for writing and resized back to the
// start: from a smaller disk it regrows with zeroes, whatever the flat
// file still held above it.
void CheckResizeBack(reader_t& reader, const case_t& c, const files_t& left) {
  SCOPED_TRACE("then resized back to the start's capacity");
  const std::uint64_t capacity = DescriptorCapacity(left);
  std::string expected = Pattern(c.start);
  expected.resize(static_cast<std::size_t>(std::min(capacity, c.start)));
  expected.resize(static_cast<std::size_t>(c.start), '\0');
  run_t run = OpenAndResize(c, left, c.start, 0, cut_t::fails);
  ASSERT_EQ(run.failure, testsupport::kNoException);
  run.disk.reset();
  CheckFolder(reader, run.folder->Kept(), {{c.start, Bytes(std::move(expected))}});
}

const case_t kCases[] = {
    {"a shrink by a MiB", 2 * kMiB, kMiB},
    {"a shrink to an odd size", 2 * kMiB, kMiB + 1000},
    {"a shrink whose descriptor text gets shorter", 2048 * kSector, 900 * kSector},
    {"a growth by a MiB", kMiB, 2 * kMiB},
    {"a growth whose descriptor text gets longer", 900 * kSector, 2048 * kSector},
    {"a growth where the file system clears ranges", kMiB, 2 * kMiB, false, true},
    {"a shrink of a descriptor qemu-img made", 2 * kMiB, kMiB, true},
    {"a growth of a descriptor qemu-img made", kMiB, 2 * kMiB, true},
};

class FlatVmdkResizeCut : public testing::TestWithParam<case_t> {};

TEST_P(FlatVmdkResizeCut, EveryCutLeavesADiskThatOpensOldOrNew) {
  const case_t& c = GetParam();
  reader_t reader;
  const files_t start = StartFiles(c);
  // The uncut run: its changes are the ones to cut.
  const run_t whole = OpenAndResize(c, start, c.asked, 0, cut_t::fails);
  ASSERT_EQ(whole.failure, testsupport::kNoException);
  const std::vector<std::string> changes = whole.folder->Log();
  EXPECT_EQ(whole.disk->GetDiskSize(), c.Target());
  const expectation_t oldOrNew = OldOrNew(c, false), carriedOn = OldOrNew(c, true), onlyNew = OnlyNew(c);
  CheckFolder(reader, whole.folder->Kept(), onlyNew);
  EXPECT_EQ(Names(whole.folder->Kept()), Names(start)) << "a file of the resize was left behind";

  for (const cut_t cut : {cut_t::fails, cut_t::half, cut_t::power}) {
    // The power may also go once the resize has returned.
    const std::uint64_t last = changes.size() + (cut == cut_t::power ? 1 : 0);
    for (std::uint64_t n = 1; n <= last; ++n) {
      SCOPED_TRACE(std::string(Name(cut)) + " at change " + std::to_string(n) + ": " +
                   (n <= changes.size() ? changes[n - 1] : "after the resize returned"));
      if (cut == cut_t::fails) {
        for (const std::string then : {"closed at once", "carried on", "resized again"}) {
          SCOPED_TRACE(then);
          run_t run = OpenAndResize(c, start, c.asked, n, cut);
          // A failed zero range gives way to a resize, and the resize goes on.
          EXPECT_EQ(run.disk->GetDiskSize(), DescriptorCapacity(run.folder->Kept()))
              << "the object's capacity is not the descriptor's after: " << run.failure;
          if (then == "carried on") {
            EXPECT_EQ(testsupport::first_msg_or_foreign_of([&] {
                        const std::string bytes = CarryOnBytes();
                        run.disk->Write(c.Smaller() - kCarryOnLength, kCarryOnLength, bytes.data());
                        run.disk->Flush();
                      }),
                      testsupport::kNoException);
          } else if (then == "resized again") {
            EXPECT_EQ(testsupport::first_msg_or_foreign_of([&] { run.disk->Resize(c.asked); }),
                      testsupport::kNoException);
            EXPECT_EQ(run.disk->GetDiskSize(), c.Target());
            EXPECT_EQ(Names(run.folder->Kept()), Names(start)) << "a file of the resize was left behind";
          }
          run.disk.reset();
          CheckFolder(reader, run.folder->Kept(),
                      then == "resized again" ? onlyNew : then == "carried on" ? carriedOn : oldOrNew);
        }
        continue;
      }
      run_t run = OpenAndResize(c, start, c.asked, n, cut);
      run.disk.reset();
      // Once the resize has returned, the new disk must have reached the disk.
      const expectation_t& expectation = n > changes.size() ? onlyNew : oldOrNew;
      const std::pair<const char*, files_t> views[] = {
          {"everything written reached the disk", run.folder->Kept()},
          {"only what was synced reached the disk", run.folder->Durable()}};
      for (const auto& [view, left] : views) {
        SCOPED_TRACE(view);
        if (CheckFolder(reader, left, expectation)) CheckResizeBack(reader, c, left);
      }
    }
  }
}

std::string CaseName(const testing::TestParamInfo<case_t>& info) {
  std::string name;
  bool upper = true;
  for (const char* at = info.param.name; *at != '\0'; ++at) {
    const char ch = *at;
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
      name += upper && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, FlatVmdkResizeCut, testing::ValuesIn(kCases), CaseName);

}  // namespace flat_vmdk_resize_cut_test
