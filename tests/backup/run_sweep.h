// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/kolvafs_link.h"
#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/ht_ext_fs.h"
#include "StgLib/stglib/shared/extfs/relative_fib_path.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptors.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "StgLib/stglib/stg_item_info.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/tstg/ext_fib_importer.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/increment.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "backup/recorders/fib_clone.h"
#include "backup/recorders/synth_b_recorder.h"
#include "backup/recorders/trad_b_recorder.h"
#include "compression/digest_engine.h"
#include "crypto/crypter/password_key_sets.h"
#include "crypto/keyset.h"
#include "crypto/runtime_key_store.h"
#include "io/digest/digests_array.h"
#include "io/throttling.h"
#include "logging/context/common_lib_ctx.h"
#include "restore/backup_chain.h"
#include "restore/file_restore.h"
#include "tests/backup/cut_stg_factory.h"
#include "tests/backup/synth_recorder_test_support.h"
#include "tests/restore/chain_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

// A machine of several items (two disks, a configuration file, the summary written last, and from
// the fourth point on a third disk) backed up point by point into a forward or a reverse chain of
// storages in memory, named as the runs name them. Any run can be cut at any of its writes: an
// error from there on, or a power cut that loses that write and every later one. The files are
// written to a folder on disk under their names, where chain discovery and the program find them.
namespace sweeptest {

using synthtest::fault_stg_file_t;
using synthtest::kBlock;
using synthtest::write_cut_t;

enum class chain_t { forward, reverse };
// How a run's source hands the blocks over: those changed since the point the chain holds, or
// every block.
enum class source_t { changed, every_block };
enum class flush_t { every_2_blocks, by_default };

// A, B and C are the chain before the interrupted run D; E is the run after it.
inline constexpr std::size_t kPointA = 0;
inline constexpr std::size_t kPointC = 2;
inline constexpr std::size_t kPointD = 3;
inline constexpr std::size_t kPointE = 4;
inline constexpr std::size_t kPoints = 5;

inline constexpr const char* kMachine = "web01";
inline constexpr const char* kMachineFolder = "web01(vm-101)";
inline constexpr const char* kDisk = "web01.img";
inline constexpr const char* kSecondDisk = "web01_1.img";
inline constexpr const char* kConfig = "web01.vmx";
// The disk D adds: points A, B and C do not have it.
inline constexpr const char* kAddedDisk = "web01_2.img";
inline constexpr const char* kSummary = "summary.xml";

inline std::string text(const std::string& word, std::uint64_t seed, std::uint64_t size) {
  return testsupport::numbered_lines(word, seed, size).substr(0, size);
}
inline std::string with_blocks(std::string image, const std::string& word, std::uint64_t seed,
                               const std::vector<std::uint64_t>& blocks) {
  for (const std::uint64_t block : blocks)
    image.replace(block * kBlock, std::min(kBlock, image.size() - block * kBlock),
                  text(word, seed * 100 + block, std::min(kBlock, image.size() - block * kBlock)));
  return image;
}

// The items of a point, in the order its run writes them.
inline std::vector<std::string> items_of(std::size_t point) {
  if (point >= kPointD) return {kDisk, kSecondDisk, kAddedDisk, kConfig, kSummary};
  return {kDisk, kSecondDisk, kConfig, kSummary};
}

inline std::string summary_of(std::size_t point, const std::vector<std::pair<std::string, std::uint64_t>>& files) {
  std::string document = "<OibSummary><OIB IsCorrupted=\"false\" CreationTime=\"2026-12-0" + std::to_string(point + 1) +
                         "T22:00:00\"/><Object Name=\"" + kMachine +
                         "\" ObjectId=\"vm-101\"/><SourceHost Name=\"esx01\"/><OibFiles>";
  for (const auto& [name, size] : files)
    document += "<File Name=\"" + name + "\" Exist=\"true\" Size=\"" + std::to_string(size) + "\"/>";
  return document + "</OibFiles></OibSummary>\n";
}

// What each item holds at each point. The first disk grows at D, past C's size, and E holds, where
// D changed it, C's blocks again: a run that kept D's blocks there gives them as E's.
inline const std::string& image_of(const std::string& item, std::size_t point) {
  static const std::map<std::string, std::vector<std::string>> images = [] {
    std::map<std::string, std::vector<std::string>> all;
    auto& disk = all[kDisk];
    disk.push_back(text("disk", 1, 6 * kBlock + 700));
    disk.push_back(with_blocks(disk[0], "disk", 2, {1, 4}));
    disk.push_back(with_blocks(disk[1], "disk", 3, {0, 2, 5}));
    disk.push_back(with_blocks(disk[2] + text("disk", 4, kBlock + 300), "disk", 4, {0, 1, 3, 4, 5, 6}));
    disk.push_back(with_blocks(disk[2] + text("disk", 5, 2 * kBlock + 100), "disk", 5, {1, 6}));
    auto& second = all[kSecondDisk];
    second.push_back(text("second", 1, 3 * kBlock + 100));
    second.push_back(with_blocks(second[0], "second", 2, {0}));
    second.push_back(with_blocks(second[1], "second", 3, {1}));
    second.push_back(with_blocks(second[2], "second", 4, {0, 2}));
    second.push_back(with_blocks(second[2], "second", 5, {3}));
    auto& added = all[kAddedDisk];
    added.resize(kPointD);
    added.push_back(text("added", 4, 2 * kBlock + 50));
    added.push_back(with_blocks(text("added", 4, 2 * kBlock + 50), "added", 5, {1}));
    auto& config = all[kConfig];
    for (std::size_t point = 0; point < kPoints; ++point) config.push_back(text("config", point + 1, 1500 + point));
    auto& summary = all[kSummary];
    for (std::size_t point = 0; point < kPoints; ++point) {
      std::vector<std::pair<std::string, std::uint64_t>> files;
      for (const std::string& name : items_of(point))
        if (name != kSummary) files.emplace_back(name, all[name][point].size());
      summary.push_back(summary_of(point, files));
    }
    return all;
  }();
  return images.at(item).at(point);
}

// A block-by-block write of one item: every block (a block equal to the same block of `previous`
// is left unchanged, as a source hands it over), then its properties and its end.
inline void record_item(backup::IBRecorder& recorder, const std::string& name, const std::string& image,
                        const std::string& previous, source_t source, flush_t flush,
                        const stglib::tstg::SFibRecordOptions& options = *synthtest::plain_options()) {
  const auto handle = recorder.StartFibRecording(synthtest::item_of(name, options), false);
  const std::string base = handle->IsIncremental() && source == source_t::changed ? previous : std::string();
  const auto writer = handle->GetRecorder();
  for (std::uint64_t id = 0; id * kBlock < image.size(); ++id) {
    writer->ProcessArea(synthtest::block_area(id, image, base));
    if (flush == flush_t::every_2_blocks && id % 2 == 1) handle->Flush();
  }
  handle->SetProps(synthtest::props_of(image));
  writer->Finalize(std::make_shared<synch::completion_port_t>());
}

// The digest of each block of the image, as a job that replicated it hands them over.
inline std::shared_ptr<digest::digests_array_t> block_digests(const std::string& image) {
  const std::uint64_t count = (image.size() + kBlock - 1) / kBlock;
  auto digests = std::make_shared<digest::digests_array_t>(16, count);
  for (std::uint64_t id = 0; id < count; ++id) {
    const std::string block = image.substr(id * kBlock, kBlock);
    const std::vector<std::uint8_t> digest = alglib::calc::CalcMd5Digest(block.data(), block.size());
    digests->SetElement(id, digest.data(), digest.size());
  }
  return digests;
}

// The file of a point as the runs name it: a forward chain's point k is its k-th file; a reverse
// chain's rollbacks take the name of the point they bring back, its full backup the newest point's.
inline std::string file_name(chain_t kind, std::size_t point, const char* extension) {
  return std::string(kind == chain_t::forward ? "Fwd" : "Rev") + "D2026-12-0" + std::to_string(point + 1) + "T220000." +
         extension;
}
inline std::string forward_file(std::size_t point) {
  return file_name(chain_t::forward, point, point == 0 ? "ksf" : "ksi");
}
inline std::string rollback_file(std::size_t point) { return file_name(chain_t::reverse, point, "ksr"); }
inline std::string full_file(std::size_t point) { return file_name(chain_t::reverse, point, "ksf"); }

// What a restore of a point's items gave.
struct outcome_t {
  enum kind_t { own, failed, other } kind = own;
  std::string error;
  // The item that failed or gave other bytes.
  std::string item;
};

// How the runs D and E write an item: block by block through the backup start, by importing the
// metadata of a replica the job has written beside the chain, or by a clone of a FIB the job has
// written into a folder of the full backup (a forward chain's: of D's own file), or of an increment
// over C's point the job has written into a folder of D's own file.
enum class write_t { record, import, clone, clone_increment };

// What D and E do beyond recording every item: the items they import or clone (the chain before
// them records all), and an item of D that E's source no longer has.
struct run_plan_t {
  std::map<std::string, write_t> writes;
  std::string goneAtE;

  write_t WriteOf(const std::string& item) const {
    const auto found = writes.find(item);
    return found == writes.end() ? write_t::record : found->second;
  }
  bool Clones() const {
    return std::any_of(writes.begin(), writes.end(), [](const auto& w) {
      return w.second == write_t::clone || w.second == write_t::clone_increment;
    });
  }
};

// The storage files of a chain in memory, each taking its writes through one cut, beside their
// copies on disk under their names. A base state is kept to go back to before each cut.
class cut_chain_files_t {
 public:
  explicit cut_chain_files_t(std::string dir) : m_dir(std::move(dir)) {}

  // To register in the storage library context under synthtest::kPlatform.
  const std::shared_ptr<synthtest::cut_factory_t>& Factory() const { return m_factory; }
  std::map<std::string, std::shared_ptr<fault_stg_file_t>>& Files() { return m_factory->files; }
  const std::map<std::string, std::vector<std::uint8_t>>& Base() const { return m_base; }
  bool Has(const std::string& name) const { return m_factory->files.count(name) != 0; }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }
  const std::shared_ptr<write_cut_t>& Cut() const { return m_cut; }

  void Clear() { m_factory->files.clear(); }
  // Every storage Create makes holds these key sets, as the job makes those of an encrypted chain.
  void HoldKeySets(std::vector<std::shared_ptr<crypto::CKeySet>> keySets) { m_keySets = std::move(keySets); }
  // The files as they are now are what Reset goes back to.
  void KeepAsBase() {
    m_base.clear();
    for (const auto& [name, file] : m_factory->files) m_base[name] = file->bytes;
  }

  // Back to the base, the files sharing a new cut that `failing` reaches at its `failAt`-th write
  // (0: never).
  std::shared_ptr<write_cut_t> Reset(bool powerCut, const std::string& failing, std::uint64_t failAt) {
    const auto cut = std::make_shared<write_cut_t>();
    cut->powerCut = powerCut;
    for (auto it = m_factory->files.begin(); it != m_factory->files.end();) {
      if (m_base.count(it->first)) {
        ++it;
        continue;
      }
      Spare(it->second);
      it = m_factory->files.erase(it);
    }
    for (const auto& [name, bytes] : m_base) {
      auto& file = m_factory->files[name];
      if (!file || file->writes != 0 || file->bytes != bytes) {
        Spare(file);
        file = synthtest::make_file(name, nullptr);
        file->bytes = TakeSpare();
        file->bytes.assign(bytes.begin(), bytes.end());
        m_onDisk.erase(name);
      }
      file->cut = cut;
      file->failAtWrite = name == failing ? failAt : 0;
    }
    m_cut = cut;
    return cut;
  }
  // The files as they are, taking every write from now on, counted anew.
  void Heal() {
    for (auto& [name, file] : m_factory->files) {
      file->cut = std::make_shared<write_cut_t>();
      file->failAtWrite = 0;
      file->writes = 0;
    }
  }

  // An empty storage the job makes for a run, holding the folder, through a file whose writes
  // count towards the cut and fail from its `failAt`-th on.
  void Create(const std::string& name, const std::shared_ptr<write_cut_t>& cut, const std::string& folder,
              std::uint64_t failAt = 0) {
    auto file = synthtest::make_file(name, cut);
    file->bytes = TakeSpare();
    file->failAtWrite = failAt;
    Spare(m_factory->files[name]);
    m_factory->files[name] = file;
    m_onDisk.erase(name);
    const auto storage = stglib::tstg::CreateStg(synthtest::layer_of(file), nullptr, nullptr, kBlock, 3);
    storage->CreateFolder(folder);
    // The key sets' commit takes the folder along.
    if (m_keySets.empty())
      storage->GetMetaPtr()->Flush(false, std::string());
    else
      storage->UpdateKeySet(m_keySets);
    storage->Close();
  }
  // As the job renames the full backup after the point its run ended with.
  void Rename(const std::string& from, const std::string& to) {
    auto file = synthtest::make_file(to, std::make_shared<write_cut_t>());
    file->bytes = std::move(m_factory->files.at(from)->bytes);
    m_factory->files.erase(from);
    m_factory->files[to] = file;
    for (const std::string& name : {from, to}) {
      m_onDisk.erase(name);
      std::filesystem::remove(Path(name));
    }
  }
  // The file changed in memory since it was last written to disk.
  void Changed(const std::string& name) { m_onDisk.erase(name); }
  // The file as a host storage left it on disk.
  void TakeFromDisk(const std::string& name) {
    auto file = synthtest::make_file(name, std::make_shared<write_cut_t>());
    std::ifstream in(Path(name), std::ios::binary);
    file->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    m_factory->files[name] = file;
  }

  // What reached the files, on disk under their names; a file written there before and not
  // changed since is left.
  void Materialize() {
    for (auto it = m_onDisk.begin(); it != m_onDisk.end();)
      if (m_factory->files.count(*it)) {
        ++it;
      } else {
        std::filesystem::remove(Path(*it));
        it = m_onDisk.erase(it);
      }
    for (const auto& [name, file] : m_factory->files) {
      if (m_onDisk.count(name)) continue;
      WriteSparse(Path(name), file->bytes);
      m_onDisk.insert(name);
    }
  }

 private:
  // A storage here is some 26 MB in memory: the buffer of a file no one holds any more goes to the
  // next new file, which would otherwise take that memory anew, page by page as it grows, at every
  // cut.
  void Spare(std::shared_ptr<fault_stg_file_t>& file) {
    constexpr std::size_t kSpares = 8;
    if (file && file.use_count() == 1 && m_spare.size() < kSpares) m_spare.push_back(std::move(file->bytes));
    file.reset();
  }
  std::vector<std::uint8_t> TakeSpare() {
    if (m_spare.empty()) return {};
    std::vector<std::uint8_t> buffer = std::move(m_spare.back());
    m_spare.pop_back();
    buffer.clear();
    return buffer;
  }

  // Most of a new storage's bytes are zero: those pieces are left as holes.
  static void WriteSparse(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    constexpr std::size_t kPiece = 65536;
    static const std::vector<std::uint8_t> zeros(kPiece);
    std::filesystem::remove(path);
    {
      std::ofstream out(path, std::ios::binary);
      for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        const std::size_t size = std::min(kPiece, bytes.size() - at);
        if (std::memcmp(bytes.data() + at, zeros.data(), size) == 0) continue;
        out.seekp(static_cast<std::streamoff>(at));
        out.write(reinterpret_cast<const char*>(bytes.data() + at), static_cast<std::streamsize>(size));
      }
      out.close();
      if (!out) throw std::runtime_error("cannot write " + path);
    }
    std::filesystem::resize_file(path, bytes.size());
  }

  std::string m_dir;
  std::shared_ptr<synthtest::cut_factory_t> m_factory = std::make_shared<synthtest::cut_factory_t>();
  std::map<std::string, std::vector<std::uint8_t>> m_base;
  std::set<std::string> m_onDisk;
  std::shared_ptr<write_cut_t> m_cut = std::make_shared<write_cut_t>();
  std::vector<std::shared_ptr<crypto::CKeySet>> m_keySets;
  std::vector<std::vector<std::uint8_t>> m_spare;
};

// The key set a chain's encrypted items are backed up under, sealed by a password in every storage
// of the chain, and held unlocked by the writer, in the process's key store, while this lives.
class chain_key_set_t {
 public:
  chain_key_set_t() : m_keys(alglib::crypter::MakePasswordKeySets("sweep", "")) {
    CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Lease(m_keys.storage);
  }
  ~chain_key_set_t() { CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Release(*m_keys.storage->GetId()); }
  chain_key_set_t(const chain_key_set_t&) = delete;
  chain_key_set_t& operator=(const chain_key_set_t&) = delete;

  const std::vector<std::shared_ptr<crypto::CKeySet>>& Stored() const { return m_keys.stored; }
  std::shared_ptr<crypto::CKeySetId> Id() const { return m_keys.storage->GetId(); }

 private:
  alglib::crypter::SPasswordKeySets m_keys;
};

// The chain of one machine in memory, every file taking its writes through one cut.
class machine_chain_t {
 public:
  machine_chain_t(chain_t kind, std::string dir, run_plan_t plan = run_plan_t())
      : m_kind(kind), m_dir(dir), m_files(std::move(dir)), m_plan(std::move(plan)) {
    // Replicas of imported items lie beside the chain, where the storages on disk find them too.
    Factory()->extFs = std::make_shared<stglib::shared::CHtExtFs>(m_dir, false);
  }

  // To register in the storage library context under synthtest::kPlatform.
  const std::shared_ptr<synthtest::cut_factory_t>& Factory() const { return m_files.Factory(); }
  chain_t Kind() const { return m_kind; }
  bool Has(const std::string& name) const { return m_files.Has(name); }
  std::map<std::string, std::shared_ptr<fault_stg_file_t>>& Files() { return m_files.Files(); }
  std::string Path(const std::string& name) const { return m_files.Path(name); }
  void Heal() { m_files.Heal(); }
  void Materialize() { m_files.Materialize(); }
  const run_plan_t& Plan() const { return m_plan; }

  // The items of the point, in the order its run writes them: E's lack what its source lost.
  std::vector<std::string> ItemsOf(std::size_t point) const {
    std::vector<std::string> items = items_of(point);
    if (point == kPointE) std::erase(items, m_plan.goneAtE);
    return items;
  }
  // What the item holds at the point; the summary names the point's items.
  std::string Image(const std::string& item, std::size_t point) const {
    if (item != kSummary || point != kPointE || m_plan.goneAtE.empty()) return image_of(item, point);
    std::vector<std::pair<std::string, std::uint64_t>> files;
    for (const std::string& name : ItemsOf(point))
      if (name != kSummary) files.emplace_back(name, image_of(name, point).size());
    return summary_of(point, files);
  }

  // Before WriteBase: every run backs these items up encrypted under a key set of the chain's own
  // (EncryptedUnder), the others plain.
  void EncryptItems(std::set<std::string> items) {
    m_keySet = std::make_unique<chain_key_set_t>();
    m_files.HoldKeySets(m_keySet->Stored());
    m_encrypted = std::move(items);
  }
  // The key set's text, empty for a chain without one.
  std::string EncryptedUnder() const { return m_keySet ? m_keySet->Id()->ToString() : std::string(); }
  bool IsEncrypted(const std::string& item) const { return m_encrypted.count(item) != 0; }
  // The record options every run backs the item up with.
  stglib::tstg::SFibRecordOptions OptionsOf(const std::string& item) const {
    stglib::tstg::SFibRecordOptions options = *synthtest::plain_options();
    if (IsEncrypted(item)) options.CryptoPolicy = io::block::crypto_policy_t(true, m_keySet->Id(), true);
    return options;
  }

  // A, B and C, every run whole: the state every cut starts from.
  void WriteBase() {
    m_files.Clear();
    if (m_kind == chain_t::forward) {
      for (std::size_t point = 0; point <= kPointC; ++point) {
        m_files.Create(forward_file(point), std::make_shared<write_cut_t>(), kMachine);
        RunTrad(point, point == 0 ? kPoints : point - 1, source_t::changed, flush_t::by_default);
      }
    } else {
      m_files.Create(full_file(0), std::make_shared<write_cut_t>(), kMachine);
      RunSynth(full_file(0), std::string(), 0, kPoints, source_t::changed, flush_t::by_default);
      for (std::size_t point = 1; point <= kPointC; ++point) {
        m_files.Create(rollback_file(point - 1), std::make_shared<write_cut_t>(), kMachine);
        RunSynth(full_file(point - 1), rollback_file(point - 1), point, point - 1, source_t::changed,
                 flush_t::by_default);
        m_files.Rename(full_file(point - 1), full_file(point));
      }
    }
    if (m_plan.Clones()) WriteStaging();
    m_files.KeepAsBase();
  }

  // The files the interrupted run D writes: the one it makes first, then the older one it writes.
  std::vector<std::string> InterruptedRunFiles() const {
    if (m_kind == chain_t::forward) return {forward_file(kPointD)};
    return {rollback_file(kPointC), full_file(kPointC)};
  }

  // Back to the base, the files sharing a new cut that `failing` reaches at its `failAt`-th
  // write (0: never).
  void Reset(bool powerCut, const std::string& failing, std::uint64_t failAt) {
    m_files.Reset(powerCut, failing, failAt);
    m_failing = failing;
    m_failAt = failAt;
  }

  // D's run through the cut Reset made; true when it ended. A power cut ends the process there:
  // nothing of the run happens after it, the renaming of its full backup neither. `writes` gets
  // what each of the run's files took.
  bool RunInterrupted(flush_t flush, std::map<std::string, std::uint64_t>* writes = nullptr) {
    const std::vector<std::string> runFiles = InterruptedRunFiles();
    bool ended = true;
    try {
      // A forward clone's source lies in D's file, which the job made before the run.
      if (!ClonesInRunFile())
        m_files.Create(runFiles.front(), m_files.Cut(), kMachine, runFiles.front() == m_failing ? m_failAt : 0);
      if (m_kind == chain_t::forward)
        RunTrad(kPointD, kPointC, source_t::changed, flush);
      else
        RunSynth(full_file(kPointC), rollback_file(kPointC), kPointD, kPointC, source_t::changed, flush);
    } catch (const std::exception&) {
      ended = false;
    }
    ended = ended && !m_files.Cut()->cut;
    for (const std::string& name : runFiles) {
      m_files.Changed(name);
      if (writes) (*writes)[name] = Files().at(name)->writes;
    }
    if (ended && m_kind == chain_t::reverse) m_files.Rename(full_file(kPointC), full_file(kPointD));
    m_interruptedEnded = ended;
    // A cut among the last writes, once every item was done, leaves a whole point behind.
    m_pointDWhole = ended || (m_kind == chain_t::forward && HoldsEveryItemDone(forward_file(kPointD), kPointD));
    return ended;
  }
  bool InterruptedRunEnded() const { return m_interruptedEnded; }
  // D's file holds every item of D, each completed: D is a point of its own.
  bool PointDWhole() const { return m_pointDWhole; }

  // The next run E, uncut, as a job runs it after D: a reverse one into the full backup with the
  // rollback of the point the full backup is named after, as it stands (made anew only where D
  // left none); a forward one into a new file, resting on every older file there is. The source
  // hands over the blocks changed since the newest point that is whole. Throws what the run threw.
  void RunNext(source_t source) {
    m_files.Heal();
    if (m_kind == chain_t::forward) {
      m_files.Create(forward_file(kPointE), std::make_shared<write_cut_t>(), kMachine);
      RunTrad(kPointE, m_pointDWhole ? kPointD : kPointC, source, flush_t::by_default);
      return;
    }
    const std::size_t at = m_interruptedEnded ? kPointD : kPointC;
    // A rollback D's cut left without the chain's key set (no storage yet, or cut before the key
    // set was written) holds nothing of D's run, and no encrypted block may go there: the job that
    // makes an encrypted chain's storages makes it again.
    const bool remade = m_keySet && Has(rollback_file(at)) && !HoldsKeySet(rollback_file(at));
    if (!Has(rollback_file(at)) || remade)
      m_files.Create(rollback_file(at), std::make_shared<write_cut_t>(), kMachine);
    m_files.Changed(rollback_file(at));
    m_files.Changed(full_file(at));
    RunSynth(full_file(at), rollback_file(at), kPointE, at, source, flush_t::by_default);
    m_files.Rename(full_file(at), full_file(kPointE));
  }

  // The repair of D's run, through the storages in memory.
  void RepairInMemory(const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options = synthtest::plain_options()) {
    m_files.Heal();
    const auto rollback = synthtest::folder_on_platform(rollback_file(kPointC), kMachine);
    auto cache = std::make_shared<stglib::cache::CStgsCache>();
    try {
      backup::CSynthBRecorder(synthtest::folder_on_platform(full_file(kPointC), kMachine),
                              std::make_shared<stglib::CStgItemPath>(rollback), cache, nullptr,
                              std::make_shared<io::CRepositoryThrottlingCtx>())
          .Undir(options);
    } catch (...) {
      cache->CloseAll();
      throw;
    }
    cache->CloseAll();
    for (const auto& [name, file] : Files())
      if (file->writes != 0) m_files.Changed(name);
  }
  // The same over the files on disk, as the repair does it on the host; they are taken back.
  void RepairOnDisk() {
    m_files.Materialize();
    const stglib::CStgItemPath rollback(stglib::CStgPath(Path(rollback_file(kPointC))), kMachine);
    synthtest::recorder_t repair(stglib::CStgItemPath(stglib::CStgPath(Path(full_file(kPointC))), kMachine), &rollback);
    repair->Undir(synthtest::plain_options());
    repair.Close();
    for (const std::string& name : {rollback_file(kPointC), full_file(kPointC)}) m_files.TakeFromDisk(name);
  }

  // The files that stand for a point, with the point; D's only where its file stands for it. A
  // reverse chain's C is named after the point D's run started from while D did not end.
  std::vector<std::pair<std::string, std::size_t>> PointFiles() const {
    std::vector<std::pair<std::string, std::size_t>> files;
    for (std::size_t point = 0; point < kPoints; ++point) {
      if (m_kind == chain_t::forward) {
        if (Has(forward_file(point))) files.emplace_back(forward_file(point), point);
        continue;
      }
      if (Has(rollback_file(point))) files.emplace_back(rollback_file(point), point);
      if (Has(full_file(point))) files.emplace_back(full_file(point), point);
    }
    return files;
  }

  // Every item of the point restored from the file through the chain that discovery finds, as
  // the program does it; `listed` gets the items the point lists, `keySets` by item the texts of
  // the key sets its data blocks at the point are stored under ("" for a plain block).
  outcome_t Restore(const std::string& name, std::size_t point, std::vector<std::string>* listed = nullptr,
                    std::map<std::string, std::set<std::string>>* keySets = nullptr) {
    std::string current;
    try {
      const auto chain = restore::FindBackupChain(Path(name));
      const auto context = restore::OpenChainRestoreContext(restoretest::storage_paths(chain));
      if (listed) {
        std::vector<stglib::tstg::SStgItemInfo> found;
        if (!restore::ListRequestedStorageItems(context, found)) throw std::runtime_error("not listed");
        for (const auto& item : found) listed->push_back(item.name);
      }
      if (keySets) BlockKeySets(context, point, *keySets);
      for (const std::string& item : ItemsOf(point)) {
        current = item;
        if (!RestoresAs(context, item, Image(item, point))) return {outcome_t::other, std::string(), item};
      }
      return {outcome_t::own, std::string(), std::string()};
    } catch (const std::exception& e) {
      return {outcome_t::failed, e.what(), current};
    }
  }
  // The item restored from the file's chain: "restored" and its size, or the failure's text.
  std::string RestoreItem(const std::string& name, const std::string& item) {
    try {
      const auto chain = restore::FindBackupChain(Path(name));
      const auto context = restore::OpenChainRestoreContext(restoretest::storage_paths(chain));
      const auto bytes = restore::RestoreFileToMemory(context, Link(item), nullptr);
      return "restored " + std::to_string(bytes ? bytes->size() : 0) + " bytes";
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  // The item's bytes restored from the file's chain; the failure's text when it fails.
  std::string RestoredBytes(const std::string& name, const std::string& item, bool& restored) {
    restored = false;
    try {
      const auto chain = restore::FindBackupChain(Path(name));
      const auto context = restore::OpenChainRestoreContext(restoretest::storage_paths(chain));
      const auto bytes = restore::RestoreFileToMemory(context, Link(item), nullptr);
      restored = true;
      return bytes ? std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()) : std::string();
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  static stglib::CKolvafsLink Link(const std::string& item) {
    stglib::CKolvafsLink link;
    link.name = item;
    link.folder = kMachine;
    return link;
  }

 private:
  // From the restore points the program builds ahead of its restores, which these then take.
  void BlockKeySets(const restore::SChainRestoreContext& context, std::size_t point,
                    std::map<std::string, std::set<std::string>>& keySets) const {
    std::vector<stglib::CKolvafsLink> links;
    for (const std::string& item : ItemsOf(point)) links.push_back(Link(item));
    restore::PrepareChainRestore(context, links);
    for (const auto& [key, prepared] : *context.prepared) {
      const auto descriptors = prepared->GetBlockDescriptors();
      auto& stored = keySets[prepared->GetFileName()];
      for (std::uint64_t id = 0; descriptors && id < descriptors->GetCount(); ++id) {
        const stglib::shared::SBlockRestoreDescriptor& block = descriptors->GetDescriptor(id);
        if (!descriptors->IsSet(id) || !block.IsInitialized() || block.IsSparse()) continue;
        const auto keySet = block.GetKeySetId();
        stored.insert(keySet ? keySet->ToString() : std::string());
      }
    }
  }

  static bool RestoresAs(const restore::SChainRestoreContext& context, const std::string& item,
                         const std::string& image) {
    const auto restored = restore::RestoreFileToMemory(context, Link(item), nullptr);
    return restored && restored->size() == image.size() &&
           std::equal(image.begin(), image.end(), reinterpret_cast<const char*>(restored->data()));
  }

  // The storage holds the chain's key set; false when it is no storage yet.
  bool HoldsKeySet(const std::string& name) {
    try {
      const auto storage = stglib::tstg::OpenStg4Read(synthtest::layer_of(Files().at(name)), nullptr, nullptr, nullptr);
      std::vector<std::shared_ptr<crypto::CKeySet>> keySets;
      storage->EnumKeySets(keySets);
      storage->Close();
      return std::any_of(keySets.begin(), keySets.end(),
                         [&](const auto& keySet) { return keySet->GetId()->Equals(*m_keySet->Id()); });
    } catch (const std::exception&) {
      return false;
    }
  }

  // Read from the storage's records: every item of the point there, its update completed.
  bool HoldsEveryItemDone(const std::string& name, std::size_t point) {
    try {
      const auto storage = stglib::tstg::OpenStg4Read(synthtest::layer_of(Files().at(name)), nullptr, nullptr, nullptr);
      bool done = true;
      const auto folder = storage->OpenFolder(kMachine);
      for (const std::string& item : ItemsOf(point)) {
        const auto layer = folder ? folder->TryOpenFileLayer(item, true) : nullptr;
        const auto increment = std::dynamic_pointer_cast<stglib::tstg::IIncrement>(layer);
        if (increment && increment->GetIncrementMeta())
          done = done && !increment->GetIncrementMeta()->IsUpdateInProgress();
        else if (const auto fib = layer ? folder->FindFib(item) : nullptr)
          done = done && fib->IsUpdateCompleted();
        else
          done = false;
      }
      storage->Close();
      return done;
    } catch (const std::exception&) {
      return false;
    }
  }

  void RunSynth(const std::string& full, const std::string& rollback, std::size_t point, std::size_t previous,
                source_t source, flush_t flush) {
    auto cache = std::make_shared<stglib::cache::CStgsCache>();
    const auto rollbackFolder =
        rollback.empty() ? nullptr
                         : std::make_shared<stglib::CStgItemPath>(synthtest::folder_on_platform(rollback, kMachine));
    std::shared_ptr<backup::IBRecorder> recorder;
    try {
      recorder =
          std::make_shared<backup::CSynthBRecorder>(synthtest::folder_on_platform(full, kMachine), rollbackFolder,
                                                    cache, nullptr, std::make_shared<io::CRepositoryThrottlingCtx>());
    } catch (...) {
      cache->CloseAll();
      throw;
    }
    Record(recorder, cache, full, point, previous, source, flush);
  }
  // A forward run resting on every older file there is, newest first.
  void RunTrad(std::size_t point, std::size_t previous, source_t source, flush_t flush) {
    auto cache = std::make_shared<stglib::cache::CStgsCache>();
    std::shared_ptr<backup::IBRecorder> recorder;
    try {
      recorder = TradRecorder(point, kMachine, ItemsOf(point), cache);
    } catch (...) {
      cache->CloseAll();
      throw;
    }
    Record(recorder, cache, forward_file(point), point, previous, source, flush);
  }
  // The recorder of a session of the items into the folder of the point's file, resting on every
  // older file there is.
  std::shared_ptr<backup::IBRecorder> TradRecorder(std::size_t point, const std::string& folder,
                                                   const std::vector<std::string>& items,
                                                   const std::shared_ptr<stglib::cache::CStgsCache>& cache) {
    std::vector<stglib::CStgItemPath> older;
    for (std::size_t at = point; at-- > 0;)
      if (Has(forward_file(at))) older.push_back(synthtest::folder_on_platform(forward_file(at), kMachine));
    return std::make_shared<backup::CTradBRecorder>(older, synthtest::folder_on_platform(forward_file(point), folder),
                                                    items, backup::SPrevBackupsAccessMode(), cache,
                                                    std::make_shared<io::CRepositoryThrottlingCtx>());
  }

  // One run into a recorder: every item of the point in order, each as the plan says for D and E.
  // A clone's source lies in a folder of the file `staging`. The storages close with the cache, also
  // when the run fails.
  void Record(const std::shared_ptr<backup::IBRecorder>& recorder,
              const std::shared_ptr<stglib::cache::CStgsCache>& cache, const std::string& staging, std::size_t point,
              std::size_t previous, source_t source, flush_t flush) {
    try {
      for (const std::string& name : ItemsOf(point)) {
        const std::string image = Image(name, point);
        const bool planned = point == kPointD || (point == kPointE && !ClonesInRunFile());
        const write_t write = planned ? m_plan.WriteOf(name) : write_t::record;
        if (write == write_t::import) {
          Import(*recorder, name, point);
        } else if (write == write_t::clone || write == write_t::clone_increment) {
          const auto clone = recorder->CloneFib(synthtest::item_of(name, *synthtest::plain_options()),
                                                synthtest::folder_on_platform(staging, StagingFolder(point)), name);
          while (const auto operation = clone->TakeNextOperation()) operation->Execute();
        } else {
          record_item(*recorder, name, image, previous < kPoints ? Image(name, previous) : std::string(), source,
                      flush, OptionsOf(name));
        }
      }
    } catch (...) {
      cache->CloseAll();
      throw;
    }
    cache->CloseAll();
  }

  // The job replicates the item's image of the point into a file of its own beside the chain, then
  // has the recorder import that replica's metadata.
  void Import(backup::IBRecorder& recorder, const std::string& name, std::size_t point) {
    const std::string& image = image_of(name, point);
    const std::string replica = name + ".replica" + std::to_string(point + 1);
    testsupport::write_file(m_dir + "/" + replica, image);
    backup::SFibRecordingItem item = synthtest::item_of(name, *synthtest::plain_options());
    item.extFib = std::make_shared<stglib::tstg::SExtFibAttachSpec>();
    item.extFib->identity = std::make_shared<stglib::shared::CExtFibIdentity>();
    stglib::shared::SetRelativePath(*item.extFib->identity, replica);
    item.extFib->fileSize = image.size();
    recorder.ImportExtFibMeta(item, synthtest::props_of(image), image.size(), block_digests(image));
  }

  static std::string StagingFolder(std::size_t point) { return "staging" + std::to_string(point + 1); }
  // A forward chain's D clones from its own file, which the job makes before the run; E then
  // records every item (a file that keeps a clone's source folder does not restore through the
  // program).
  bool ClonesInRunFile() const { return m_kind == chain_t::forward && m_plan.Clones(); }
  // The images D and E clone, each in a folder of its own, written before D: full FIBs in the full
  // backup, or for D alone, in D's own file, a full FIB or an increment over C's point, each
  // written by a session of its own.
  void WriteStaging() {
    if (ClonesInRunFile()) m_files.Create(forward_file(kPointD), std::make_shared<write_cut_t>(), kMachine);
    for (const std::size_t point : {kPointD, kPointE}) {
      if (ClonesInRunFile() && point != kPointD) continue;
      const std::string file = ClonesInRunFile() ? forward_file(kPointD) : full_file(kPointC);
      for (const write_t kind : {write_t::clone, write_t::clone_increment}) {
        std::vector<std::string> names;
        for (const auto& [name, write] : m_plan.writes)
          if (write == kind) names.push_back(name);
        if (names.empty()) continue;
        const bool increment = kind == write_t::clone_increment;
        auto cache = std::make_shared<stglib::cache::CStgsCache>();
        try {
          std::shared_ptr<backup::IBRecorder> recorder;
          if (increment)
            recorder = TradRecorder(point, StagingFolder(point), names, cache);
          else
            recorder = std::make_shared<backup::CSynthBRecorder>(
                synthtest::folder_on_platform(file, StagingFolder(point)), nullptr, cache, nullptr,
                std::make_shared<io::CRepositoryThrottlingCtx>());
          for (const std::string& name : names)
            record_item(*recorder, name, image_of(name, point), increment ? image_of(name, kPointC) : std::string(),
                        increment ? source_t::changed : source_t::every_block, flush_t::by_default);
        } catch (...) {
          cache->CloseAll();
          throw;
        }
        cache->CloseAll();
      }
    }
  }

  chain_t m_kind;
  std::string m_dir;
  cut_chain_files_t m_files;
  run_plan_t m_plan;
  std::string m_failing;
  std::uint64_t m_failAt = 0;
  bool m_interruptedEnded = false;
  bool m_pointDWhole = false;
  std::unique_ptr<chain_key_set_t> m_keySet;
  std::set<std::string> m_encrypted;
};

}  // namespace sweeptest
