// SPDX-License-Identifier: GPL-3.0-or-later
// The in-place upgrade of a version-1 legacy storage, with the saved head that makes it safe.
#include "StgLib/stglib/kolvafs/upgrade.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/extfs/ht_ext_fs.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_file_lock.h"
#include "StgLib/stglib/shared/stgfile/stg_host_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/legacy_export_target.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "compression/digest_engine.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/host_file.h"
#include "core/log/exc_log.h"
#include "core/util/format.h"
#include "core/util/fs_helpers.h"
#include "core/util/path_text.h"
#include "io/throttling.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::kolvafs {

namespace {

using logging::channels::stg;

constexpr char kSavedHeadMagic[8] = {'U', 'P', 'G', 'H', 'E', 'A', 'D', '1'};
constexpr std::uint64_t kSavedHeadFixedSize = 8 + 8 + 8 + 4;
constexpr std::uint64_t kSavedHeadDigestSize = 16;

std::string upgrade_path_of(const std::string& path) { return path + kUpgradeFileSuffix; }
std::string saved_head_path_of(const std::string& path) { return path + kSavedHeadSuffix; }
std::string saved_head_temp_path_of(const std::string& path) { return path + kSavedHeadTempSuffix; }

// One of the storage path's locks in the process's lock table, held until the object goes.
class path_lock_t {
 public:
  using apply_t = void (*)(const CStgPath&, const io::host_file_ptr_t&);

  path_lock_t(const std::string& path, io::host_file_ptr_t file, apply_t apply)
      : m_path("HostFS", path, fslib::extent_location_t()), m_file(std::move(file)) {
    apply(m_path, m_file);
  }
  ~path_lock_t() {
    try {
      shared::RemoveLock(m_path, m_file);
    } catch (const std::exception& e) {
      logging::log_exception(e);
    }
  }
  path_lock_t(const path_lock_t&) = delete;
  path_lock_t& operator=(const path_lock_t&) = delete;

 private:
  CStgPath m_path;
  io::host_file_ptr_t m_file;
};

// The storage path's sole exclusive lock, held while the head of the file may be half new: by the
// upgrade from before it reads the legacy storage until its head file is gone, by the repair while
// it puts a head back. Without it a read-only open elsewhere took a running upgrade's head file for
// the leftover of a crash and put the old head back under the copy, leaving a mixed file and no
// head file. Readers' storage files take the path's shared lock, so none reads a half-new head.
class head_lock_t : public path_lock_t {
 public:
  explicit head_lock_t(const std::string& path)
      : path_lock_t(path, shared::hostio::OpenForLock(path), &shared::ApplySoleLock) {}
};

[[noreturn]] void throw_upgrade_at_work(const std::string& path) {
  throw exc::runtime_exc_t("Storage [%1] is being upgraded by another process; try again when it has finished.", path);
}

bool has_head_file(const std::string& path) {
  return util::fs_exists(saved_head_temp_path_of(path)) || util::fs_exists(saved_head_path_of(path));
}

// A rename or removal is durable only once the folder that holds the name is synced.
void sync_folder_of(const std::string& path) {
  std::string parent;
  std::string name;
  util::fs_split_path(path, parent, name);
  const std::string folder = parent.empty() ? std::string(".") : parent;
  shared::hostio::SyncFolder(folder);
}

void read_range(io::host_file_t& file, std::uint64_t offset, void* buffer, std::uint64_t size) {
  const std::uint64_t got = shared::hostio::ReadAt(file, offset, buffer, size);
  if (got != size)
    throw exc::runtime_exc_t("Read [%1] bytes instead of [%2] at offset [%3] of the file [%4].", got, size, offset,
                             shared::hostio::PathOf(file));
}

void write_at(io::host_file_t& file, std::uint64_t offset, const void* data, std::uint64_t size) {
  shared::hostio::WriteAt(file, offset, data, size);
}

template <class T>
void put_le(std::vector<char>& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

template <class T>
T get_le(const char* bytes) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<std::uint8_t>(bytes[i])) << (8 * i);
  return value;
}

class md5_t {
 public:
  md5_t() : m_engine(alglib::calc::CreateDigestEngine("md5")) {}
  void update(const void* data, std::uint64_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size != 0) {
      const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kUpgradeCopyPiece));
      m_engine->Update(bytes, step);
      bytes += step;
      size -= step;
    }
  }
  alglib::calc::digest_t finish() { return m_engine->Finalize(); }

 private:
  std::unique_ptr<alglib::calc::digest_engine_t> m_engine;
};

// Reads and checks the head file through its handle.
saved_head_t read_saved_head(io::host_file_t& file) {
  return ReadSavedHead(shared::hostio::SizeOf(file), [&](std::uint64_t offset, void* buffer, std::uint64_t size) {
    read_range(file, offset, buffer, size);
  });
}

// Writes the head file under its temporary name, syncs it and renames it to the fixed name.
void save_head(const std::string& path, io::host_file_t& storage, std::uint64_t originalSize, std::uint64_t headLength,
               const std::vector<char>& firstPiece) {
  const std::string temp = saved_head_temp_path_of(path);
  const std::string target = saved_head_path_of(path);
  try {
    logging::trace_t trace(stg(),
                           util::str_format("Saving the head of the storage [%1]. Size: [%2].", path, headLength));
    {
      const io::host_file_ptr_t file = shared::hostio::OpenAlways(temp);
      shared::hostio::SetSize(*file, 0);
      md5_t md5;
      std::vector<char> fixed(kSavedHeadMagic, kSavedHeadMagic + sizeof(kSavedHeadMagic));
      put_le<std::uint64_t>(fixed, originalSize);
      put_le<std::uint64_t>(fixed, headLength);
      put_le<std::uint32_t>(fixed, static_cast<std::uint32_t>(firstPiece.size()));
      fixed.insert(fixed.end(), firstPiece.begin(), firstPiece.end());
      write_at(*file, 0, fixed.data(), fixed.size());
      md5.update(fixed.data(), fixed.size());
      std::vector<char> buffer(kUpgradeCopyPiece);
      std::uint64_t at = fixed.size();
      for (std::uint64_t done = 0; done < headLength;) {
        const std::uint64_t step = std::min<std::uint64_t>(headLength - done, buffer.size());
        read_range(storage, done, buffer.data(), step);
        write_at(*file, at, buffer.data(), step);
        md5.update(buffer.data(), step);
        done += step;
        at += step;
      }
      const alglib::calc::digest_t digest = md5.finish();
      write_at(*file, at, digest.data(), digest.size());
      shared::hostio::Flush(*file);
    }
    util::fs_rename(temp, target);
    sync_folder_of(target);
    trace.finish_ok();
  } catch (const std::exception& e) {
    try {
      util::fs_remove(temp);
    } catch (const std::exception& removal) {
      logging::log_exception(removal);
    }
    exc::rethrow_with_msg("Failed to save the head of the storage [%1] before its upgrade.", path, e);
  }
}

// Puts the saved head back over the storage file, cuts the file to its saved size and syncs.
void put_head_back(const std::string& path, io::host_file_t& saved, const saved_head_t& head) {
  const io::host_file_ptr_t storage = shared::hostio::OpenReadWrite(path);
  std::vector<char> buffer(kUpgradeCopyPiece);
  for (std::uint64_t done = 0; done < head.headLength;) {
    const std::uint64_t step = std::min<std::uint64_t>(head.headLength - done, buffer.size());
    read_range(saved, head.headOffset + done, buffer.data(), step);
    write_at(*storage, done, buffer.data(), step);
    done += step;
  }
  if (shared::hostio::SizeOf(*storage) != head.originalSize) shared::hostio::SetSize(*storage, head.originalSize);
  shared::hostio::Flush(*storage);
}

void remove_saved_head(const std::string& path) {
  const std::string saved = saved_head_path_of(path);
  util::fs_remove(saved);
  sync_folder_of(saved);
}

// Puts the saved head back whatever state the copy reached (the upgrade failed).
void roll_back(const std::string& path) {
  {
    const io::host_file_ptr_t saved = shared::hostio::OpenRead(saved_head_path_of(path));
    const saved_head_t head = read_saved_head(*saved);
    put_head_back(path, *saved, head);
  }
  remove_saved_head(path);
}

// Everything behind the first piece, a sync, then the first piece and a sync.
void copy_new_head(io::host_file_t& upgrade, io::host_file_t& storage, std::uint64_t size, std::uint64_t firstPiece) {
  std::vector<char> buffer(kUpgradeCopyPiece);
  for (std::uint64_t at = firstPiece; at < size;) {
    const std::uint64_t step = std::min<std::uint64_t>(size - at, buffer.size());
    read_range(upgrade, at, buffer.data(), step);
    write_at(storage, at, buffer.data(), step);
    at += step;
  }
  shared::hostio::Flush(storage);
  read_range(upgrade, 0, buffer.data(), firstPiece);
  write_at(storage, 0, buffer.data(), firstPiece);
  shared::hostio::Flush(storage);
}

// Reads the new head back from a fresh handle and loads the metadata it holds.
void verify_upgraded(const std::string& path, io::host_file_t& upgrade, std::uint64_t size) {
  try {
    const io::host_file_ptr_t storage = shared::hostio::OpenRead(path);
    std::vector<char> expected(kUpgradeCopyPiece);
    std::vector<char> actual(kUpgradeCopyPiece);
    for (std::uint64_t at = 0; at < size;) {
      const std::uint64_t step = std::min<std::uint64_t>(size - at, expected.size());
      read_range(upgrade, at, expected.data(), step);
      read_range(*storage, at, actual.data(), step);
      if (std::memcmp(expected.data(), actual.data(), step) != 0)
        throw exc::runtime_exc_t("The storage file differs from the new metadata within [%1] bytes from offset [%2].",
                                 step, at);
      at += step;
    }
    const auto file =
        std::make_shared<shared::CHtStgFile>(CStgPath("HostFS", path, fslib::extent_location_t()), storage);
    tstg::LoadStgMetaOf(file);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("The upgraded storage [%1] does not read back as written.", path, e);
  }
}

void apply_new_head(const std::string& path) {
  // Writable: Windows flushes a file only through a handle that may write it.
  const io::host_file_ptr_t upgrade = shared::hostio::OpenReadWrite(upgrade_path_of(path));
  const std::uint64_t size = shared::hostio::SizeOf(*upgrade);
  // The new head is on disk before the storage file changes.
  shared::hostio::Flush(*upgrade);
  stg().trace(util::str_format("Applying exported metadata (%1 bytes ).", size));
  if (size == 0) throw exc::runtime_exc_t("The upgrade file [%1] is empty.", upgrade_path_of(path));
  const std::uint64_t firstPiece = std::min(size, kUpgradeFirstPiece);
  std::vector<char> first(firstPiece);
  read_range(*upgrade, 0, first.data(), first.size());

  io::host_file_ptr_t storage = shared::hostio::OpenReadWrite(path);
  // The blocks moved out of the new head's way are on disk before the new head points at them.
  shared::hostio::Flush(*storage);
  const std::uint64_t originalSize = shared::hostio::SizeOf(*storage);
  const std::uint64_t headLength = std::min(size, originalSize);
  {
    // A first piece equal to the original one would hide from the next open how far the copy came.
    std::vector<char> original(std::min(firstPiece, originalSize));
    read_range(*storage, 0, original.data(), original.size());
    if (original == first)
      throw exc::runtime_exc_t("The new metadata begins like the legacy directory of the storage [%1].", path);
  }
  save_head(path, *storage, originalSize, headLength, first);
  try {
    copy_new_head(*upgrade, *storage, size, firstPiece);
    storage.reset();
    verify_upgraded(path, *upgrade, size);
  } catch (const std::exception& e) {
    storage.reset();
    bool putBack = false;
    try {
      roll_back(path);
      putBack = true;
    } catch (const std::exception& restore) {
      logging::log_error_exc("Failed to put back the saved head of the storage.", restore);
    }
    // Outside the nested handler: the line goes to the copy's failure, not to the put back's.
    if (putBack) exc::rethrow_with_msg("The original head of the storage was put back.", e);
    exc::rethrow_with_msg(
        "The original head of the storage could not be put back; it stays in [%1] and is put back when the storage "
        "is opened next.",
        saved_head_path_of(path), e);
  }
  try {
    remove_saved_head(path);
  } catch (const std::exception& e) {
    // The upgrade stands: its first piece is new, so the next open only removes the head file.
    stg().warning(util::str_format("The head file of the upgraded storage [%1] could not be removed: %2", path,
                                   std::string(e.what())));
  }
}

// Under the path's lock.
bool complete_upgrade_locked(const std::string& path) {
  try {
    const std::string temp = saved_head_temp_path_of(path);
    if (util::fs_exists(temp)) {
      // The copy begins only after the rename: the storage file was never touched.
      stg().info(util::str_format("Removing the unfinished head file [%1].", temp));
      util::fs_remove(temp);
    }
    const std::string savedPath = saved_head_path_of(path);
    if (!util::fs_exists(savedPath)) return false;
    logging::trace_t trace(stg(), util::str_format("Completing the interrupted upgrade of the storage [%1].", path));
    {
      const io::host_file_ptr_t saved = shared::hostio::OpenRead(savedPath);
      saved_head_t head;
      try {
        head = read_saved_head(*saved);
      } catch (const std::exception& e) {
        exc::rethrow_with_msg("The head file [%1] is damaged; the storage file was left as it is.", savedPath, e);
      }
      bool complete = false;
      {
        // Closed before the head goes back: a Windows read handle lets no one write the file.
        const io::host_file_ptr_t storage = shared::hostio::OpenRead(path);
        std::vector<char> first(head.firstPiece.size());
        complete = shared::hostio::SizeOf(*storage) >= first.size() &&
                   (read_range(*storage, 0, first.data(), first.size()), first == head.firstPiece);
      }
      if (complete) {
        stg().info("The copy of the new metadata was complete: the upgraded storage stays.");
      } else {
        stg().info("The copy of the new metadata was not complete: the original head is put back.");
        put_head_back(path, *saved, head);
      }
    }
    remove_saved_head(path);
    trace.finish_ok();
    return true;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to complete the interrupted upgrade of the storage [%1].", path, e);
  }
}

}  // namespace

saved_head_t ReadSavedHead(std::uint64_t size, const saved_head_reader_t& read) {
  if (size < kSavedHeadFixedSize + kSavedHeadDigestSize)
    throw exc::runtime_exc_t("The file of [%1] bytes is shorter than the smallest head file.", size);
  std::vector<char> fixed(kSavedHeadFixedSize);
  read(0, fixed.data(), fixed.size());
  if (std::memcmp(fixed.data(), kSavedHeadMagic, sizeof(kSavedHeadMagic)) != 0)
    throw exc::runtime_exc_t("The file does not start with the head file signature.");
  saved_head_t head;
  head.originalSize = get_le<std::uint64_t>(fixed.data() + 8);
  head.headLength = get_le<std::uint64_t>(fixed.data() + 16);
  const std::uint32_t first = get_le<std::uint32_t>(fixed.data() + 24);
  if (first == 0 || first > kUpgradeFirstPiece)
    throw exc::runtime_exc_t("The length of the new first piece [%1] at offset [24] is outside 1..4096.",
                             std::uint64_t{first});
  const std::uint64_t room = size - kSavedHeadFixedSize - kSavedHeadDigestSize;
  if (first > room || head.headLength != room - first)
    throw exc::runtime_exc_t(
        "The saved head length [%1] at offset [16] and the first piece length [%2] do not match the file size [%3].",
        head.headLength, std::uint64_t{first}, size);
  if (head.headLength > head.originalSize)
    throw exc::runtime_exc_t("The saved head length [%1] exceeds the saved storage size [%2].", head.headLength,
                             head.originalSize);
  head.firstPiece.resize(first);
  read(kSavedHeadFixedSize, head.firstPiece.data(), first);
  head.headOffset = kSavedHeadFixedSize + first;

  md5_t md5;
  std::vector<char> buffer(kUpgradeCopyPiece);
  const std::uint64_t covered = size - kSavedHeadDigestSize;
  for (std::uint64_t at = 0; at < covered;) {
    const std::uint64_t step = std::min<std::uint64_t>(covered - at, buffer.size());
    read(at, buffer.data(), step);
    md5.update(buffer.data(), step);
    at += step;
  }
  std::vector<char> stored(kSavedHeadDigestSize);
  read(covered, stored.data(), stored.size());
  const alglib::calc::digest_t computed = md5.finish();
  if (computed.size() != stored.size() ||
      !std::equal(computed.begin(), computed.end(), stored.begin(),
                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
    throw exc::runtime_exc_t("The checksum of the head file does not match its content.");
  return head;
}

std::shared_ptr<tstg::CMeta> CreateUpgradeMeta(const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                                               const std::shared_ptr<shared::IExtFsFactory>& extFs,
                                               std::uint64_t stdBlockSize, std::uint8_t clusterAlign) {
  // The internals go once the metadata is out: the export writes through the metadata alone.
  return tstg::CStgInternal::Create(layer, extFs, nullptr, stdBlockSize, clusterAlign, nullptr)->GetMetaPtr();
}

void PrepareUpgradeMetadata(const std::string& path, const std::shared_ptr<io::CRepositoryThrottlingCtx>& context,
                            const fs_context_ptr_t& legacyContext, const upgrade_meta_factory_t& createMeta) {
  logging::trace_t trace(stg(), "Preparing metadata partition for upgrade.");
  stglog::stglog_policy_t policy;
  policy.write_fibs_chapter = true;
  auto legacy = std::make_shared<storage_t>(legacyContext, policy, "md5");
  legacy->Open(path, false, io::block::compression_spec_t(io::block::compression_spec_t::kAny, 0xFF), 1);
  const std::string upgradePath = upgrade_path_of(path);
  std::string folder;
  std::string name;
  util::fs_split_path(path, folder, name);
  for (;;) {
    std::uint64_t metaSize = 0;
    {
      // Size 0: an existing upgrade file is reused as it is, never cut.
      const io::host_file_ptr_t file = shared::hostio::CreateNew(upgradePath, 0);
      const auto stgFile =
          std::make_shared<shared::CHtStgFile>(CStgPath("HostFS", upgradePath, fslib::extent_location_t()), file);
      const auto extFs = std::make_shared<shared::CHtExtFs>(folder, false);
      const auto layer = std::make_shared<shared::CNormalStgPartitionLayer>(stgFile, context);
      const std::shared_ptr<tstg::ILegacyExportTarget> target = tstg::MakeLegacyExportTarget(
          createMeta(layer, extFs, storage_t::kStdBlockSize, static_cast<std::uint8_t>(storage_t::kClusterAlign)));
      legacy->ExportMetadata(*target);
      metaSize = shared::hostio::SizeOf(*file);
    }
    const std::uint64_t barrier = legacy->GetBarrier();
    stg().info(
        util::str_format("Size of the new metadata is [%1], space reserved for metadata: [%2].", metaSize, barrier));
    if (barrier >= metaSize) break;
    logging::trace_t grow(stg(), "Allocating additional space for the metadata partition");
    legacy->SeekToDirectoryEnd();
    legacy->EnsureDirectorySpace(metaSize);
    grow.finish_quietly();
  }
  // Dropped without a save: the copy overwrites the directory.
  legacy.reset();
  trace.finish_quietly();
}

void UpgradeStorage(const std::string& path, const std::shared_ptr<io::CRepositoryThrottlingCtx>& context,
                    const fs_context_ptr_t& legacyContext, const upgrade_meta_factory_t& createMeta) {
  try {
    logging::trace_t trace(
        stg(), util::str_format("Upgrading storage [%1] to version [%2].", path, std::string(kUpgradeVersionText)));
    // Held until the head file is gone; the block moves of the preparation are shut off from
    // readers with the copy. A crash's leftover goes first, under the same lock.
    const head_lock_t lock(path);
    complete_upgrade_locked(path);
    PrepareUpgradeMetadata(path, context, legacyContext, createMeta);
    apply_new_head(path);
    trace.finish_with_message("Storage was successfully upgraded.");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to upgrade storage [%1].", path, e);
  }
}

void UpgradeStorage(const std::string& path, const std::shared_ptr<io::CRepositoryThrottlingCtx>& context,
                    const fs_context_ptr_t& legacyContext) {
  UpgradeStorage(path, context, legacyContext, &CreateUpgradeMeta);
}

bool RestoreInterruptedUpgrade(const std::string& path) {
  std::unique_ptr<head_lock_t> lock;
  try {
    if (!has_head_file(path)) return false;
    lock = std::make_unique<head_lock_t>(path);
  } catch (const exc::file_locked_exc_t&) {
    // The holder may be an upgrade between saving the head and removing the head file: its head
    // file is no leftover, and the storage file is nothing to read before it has finished.
    throw_upgrade_at_work(path);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to complete the interrupted upgrade of the storage [%1].", path, e);
  }
  return complete_upgrade_locked(path);
}

std::shared_ptr<void> LockForLegacyRead(const std::string& path) {
  // A head file seen under the shared lock is a crash's (an upgrade at work holds the lock alone)
  // that came between the repair and the lock: the lock goes for the repair, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    RestoreInterruptedUpgrade(path);
    // A reader's share of the lock, refused while an upgrade holds the path.
    std::shared_ptr<path_lock_t> lock;
    try {
      lock = std::make_shared<path_lock_t>(path, shared::hostio::OpenRead(path), &shared::ApplyOutsideLock);
    } catch (const exc::file_locked_exc_t&) {
      throw_upgrade_at_work(path);
    }
    if (!has_head_file(path)) return lock;
  }
  throw_upgrade_at_work(path);
}

}  // namespace stglib::kolvafs
