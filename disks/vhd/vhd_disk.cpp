// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhd/vhd_disk.h"

#include <algorithm>
#include <mutex>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/fs_helpers.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "disks/ctk/range_sets.h"
#include "disks/hv_disk.h"
#include "disks/vhd/dyn_vhd_unit.h"
#include "disks/vhd/fixed_vhd_unit.h"
#include "disks/vhd/vhd_async_task.h"
#include "disks/vhd/vhd_unit_files.h"
#include "fs/path_factory.h"
#include "io/cnt/props_dictionary.h"
#include "io/filesys/filesys_browser_with_open_retries.h"
#include "io/filesys/host_file_browser.h"
#include "logging/channels.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/options/options.h"
#include "logging/progress.h"
#include "logging/trace.h"

namespace disklib::vhd {
namespace {

// Presents a chain of VHD files as one disk. The constructor opens the named file and follows
// parent references until a unit names none, so m_units runs from top to base. Reads offer the
// request to the units in that order with one shared sector mask, while writes and resizes go to
// the front unit. Other methods sort the units into auto-recovery ones and the rest, to map or
// export the regions the former hold. The free functions carry the unit specification through
// backup metadata and prepare a target file for a restore.
constexpr std::int32_t kOpenRetries = 20;
constexpr std::int32_t kOpenRetryPauseMs = 3;
// One synchronous call moves at most this much: the file-object side counts in 32 bits.
constexpr std::uint64_t kMaxCall = 1u << 30;

std::string DiskText(const std::wstring& text) { return util::wstr_to_utf8_safe(text); }

// Both values must be whole sectors. With 512-byte sectors, offset 1536 passes and 1000 throws; a
// size of 0 passes, but its offset is still checked.
void CheckSectorAligned(std::uint64_t offset, std::uint64_t size) {
  if (offset % kVhdSectorSize != 0 || size % kVhdSectorSize != 0)
    throw exc::runtime_exc_t("offset/size is not multiply size of disk sector (offset: " + util::to_str(offset) +
                             ", size: " + util::to_str(size) + ")");
}

std::wstring FolderOf(const std::wstring& path) {
  std::wstring folder;
  std::wstring name;
  util::fs_split_last_w(path, folder, name);
  return folder;
}

// Ignores case on every host, unlike SameUnitFile, which follows the file system.
bool SamePath(const std::wstring& a, const std::wstring& b) {
  return util::fs_paths_equal_ignore_case(a, b) || util::str_is_equal_no_case(a, b);
}

// Whether two unit paths name one file: without regard to case where the
// file system ignores it.
bool SameUnitFile(const std::wstring& a, const std::wstring& b) { return util::fs_same_path(a, b); }

// Whether the path names a file in the folder or below it; a ".." on the
// way may lead out, so it counts as outside.
bool LiesIn(const std::wstring& path, const std::wstring& folder) {
  // The path must be longer than the folder plus a separator, which also keeps the index on the
  // next line within the string.
  if (folder.empty() || path.size() <= folder.size() + 1) return false;
  const wchar_t separator = path[folder.size()];
  // Without this test "/vm/disk2/a.vhd" would count as lying in "/vm/disk".
  if (separator != L'/' && separator != L'\\') return false;
  // The added slashes let one search find ".." at either end as well as in the middle: "../x"
  // becomes "/../x/", while a name such as "a..b" does not match.
  std::wstring rest = L"/" + path.substr(folder.size() + 1) + L"/";
  std::replace(rest.begin(), rest.end(), L'\\', L'/');
  if (rest.find(L"/../") != std::wstring::npos) return false;
  return SameUnitFile(path.substr(0, folder.size()), folder);
}

}  // namespace

CVhdDisk::CVhdDisk(filesys::filesys_browser_ptr_t browser, const std::wstring& path)
    : CVhdDisk(std::move(browser), path, {}) {}

CVhdDisk::CVhdDisk(filesys::filesys_browser_ptr_t browser, const std::wstring& path,
                   std::vector<std::wstring> autoRecoveryPaths)
    : m_path(path),
      m_browser(std::move(browser)),
      m_autoRecoveryPaths(std::move(autoRecoveryPaths)),
      m_lock(std::make_shared<std::shared_mutex>()) {
  // Opens the chain without taking m_lock, as no other thread can know the object yet.
  Open();
}

CVhdDisk::~CVhdDisk() = default;

void CVhdDisk::Open() {
  try {
    logging::channels::cli().info("Adding create/open file retry logic for disk '" + DiskText(m_path) + "'.");
    // The retrying browser is used for opening the units; m_browser stays as it was given, and
    // DiskResize asks it about read-only mode.
    filesys::filesys_browser_ptr_t browser =
        filesys::filesys_browser_with_open_retries_t::create(m_browser, kOpenRetries, kOpenRetryPauseMs);
    const std::wstring resolved = fslib::ResolveFsPath(m_path);
    const std::wstring topFolder = FolderOf(resolved);
    vhd_unit_ptr_t unit;
    try {
      unit = OpenVhdUnit(browser, resolved);
    } catch (const std::exception& e) {
      logging::channels::vhd().error_exc(
          util::str_format("Failed to open disk by path '%1', trying to open it using absolute path '%2'",
                           DiskText(resolved), DiskText(resolved)),
          e);
      unit = OpenVhdUnit(browser, resolved);
    }
    // Grows in step with m_units, so that its last entry is the path of the unit whose parent is
    // sought next. OpenParentUnit also searches it for loops.
    std::vector<std::wstring> opened{resolved};
    for (;;) {
      m_units.push_back(unit);
      const auto info = unit->GetUnitInfo();
      // A unit without a parent path is the base, and the chain ends there.
      if (info->parentAbsolutePath.empty()) break;
      // Done once, after the top unit is open: that unit keeps the access of the original browser,
      // and all its parents are opened through the read-only clone.
      if (m_units.size() == 1) browser = browser->CloneReadOnly();
      std::wstring usedPath;
      unit = OpenParentUnit(browser, topFolder, opened, *info, usedPath);
      opened.push_back(usedPath);
    }
    // Units are told they are chained only after the whole chain has opened; a disk of one unit is
    // left as it is.
    if (m_units.size() > 1)
      for (const auto& each : m_units) each->SetChained(true);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("vhd disk: init: \"%1\", error: \"%2\"", DiskText(m_path), exc::get_user_text(e), e);
  }
}

// A parent is read through only once its footer's unique id is the one the
// child names: a file of the same name may be an older copy or another disk.
vhd_unit_ptr_t CVhdDisk::OpenParentUnit(const filesys::filesys_browser_ptr_t& browser, const std::wstring& topFolder,
                                        const std::vector<std::wstring>& opened, const SVhdUnitInfo& child,
                                        std::wstring& usedPath) {
  const std::wstring& childPath = opened.back();
  struct candidate_t {
    std::wstring path;
    bool relative;
  };
  // The relative locator is tried first, if there is one, and the path derived from the absolute
  // locator second. The flag records which kind it was, for the warning about folders below.
  std::vector<candidate_t> candidates;
  if (!child.parentRelativePath.empty())
    candidates.push_back({ResolveRelativeParentLocator(topFolder, child.parentRelativePath), true});
  const std::wstring absolute = ParentPathBesideChild(childPath, child.parentAbsolutePath);
  // When both locators lead to the same file it is listed once, so a failure is not repeated. The
  // list is never empty after this line, which the front() below relies on.
  if (candidates.empty() || !SameUnitFile(candidates.front().path, absolute)) candidates.push_back({absolute, false});
  // The count covers the units already open: with 256 of them, the parent of the last is refused
  // before its file is touched.
  if (opened.size() >= kMaxVhdChainUnits)
    throw exc::runtime_exc_t("VHD chain is longer than %1 units at '%2'.", kMaxVhdChainUnits,
                             DiskText(candidates.front().path));
  // With a null id the comparison below could accept a file whose own id is also null, so the
  // search stops here.
  if (child.parentUniqueId.is_null())
    throw exc::runtime_exc_t(
        "VHD '%1' names its parent '%2' without a unique id (all zeros): no file can be shown to be that parent.",
        DiskText(childPath), DiskText(child.parentAbsolutePath));
  std::string paths;
  std::string mismatch;
  // A candidate that cannot be opened or has another id leads on to the next one. One that is
  // already in the chain ends the search with an exception instead.
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const candidate_t& candidate = candidates[k];
    // A parent path that leads back into the chain would open units without end.
    for (const auto& seen : opened)
      if (SameUnitFile(seen, candidate.path))
        throw exc::runtime_exc_t("VHD unit '%1' is already in the chain.", DiskText(candidate.path));
    paths += (paths.empty() ? "'" : ", '") + DiskText(candidate.path) + "'";
    vhd_unit_ptr_t unit;
    try {
      unit = OpenVhdUnit(browser, candidate.path);
    } catch (const std::exception& e) {
      if (k + 1 < candidates.size())
        logging::channels::vhd().error_exc(
            util::str_format("Failed to open disk by path '%1', trying to open it using absolute path '%2'",
                             DiskText(candidate.path), DiskText(candidates[k + 1].path)),
            e);
      else
        logging::channels::vhd().error_exc(
            util::str_format("Failed to open parent disk by path '%1'", DiskText(candidate.path)), e);
      continue;
    }
    const util::guid_t id = unit->GetSpec().id;
    if (id != child.parentUniqueId) {
      const std::string text =
          util::str_format("VHD '%1' names parent unique id %2, but '%3' has unique id %4.", DiskText(childPath),
                           util::to_str(child.parentUniqueId), DiskText(candidate.path), util::to_str(id));
      logging::channels::vhd().warning(text);
      // The first mismatch is kept for the final exception, since it says more than that the
      // parent was not found.
      if (mismatch.empty()) mismatch = text;
      // Not the file meant: nothing of it is written back.
      if (const auto dynamic = std::dynamic_pointer_cast<dyn::CDynVhdUnit>(unit)) dynamic->ClearFooterRepairPending();
      continue;
    }
    // The format keeps absolute parent paths on purpose, but one that
    // leads away from the child may be a file the chain never held.
    if (!candidate.relative && !LiesIn(candidate.path, FolderOf(childPath)))
      logging::channels::vhd().warning(
          util::str_format("VHD parent '%1' of '%2' was opened by its absolute locator, outside the child's "
                           "folder '%3'.",
                           DiskText(candidate.path), DiskText(childPath), DiskText(FolderOf(childPath))));
    // Gives Open the path that worked, which becomes the child path for the next search.
    usedPath = candidate.path;
    return unit;
  }
  // A mismatch takes precedence over files that failed to open. The tried paths are added only
  // when there was more than one candidate.
  if (!mismatch.empty())
    throw exc::runtime_exc_t("%1%2", mismatch, candidates.size() > 1 ? " Paths tried: " + paths + "." : "");
  throw exc::runtime_exc_t("Parent '%1' of VHD '%2' was not found. Paths tried: %3.",
                           DiskText(detail::UnitName(child.parentAbsolutePath)), DiskText(childPath), paths);
}

// Takes the shared lock itself, so code already holding m_lock should use GetDiskSizeLocked:
// locking a shared_mutex twice in one thread is undefined behaviour.
std::uint64_t CVhdDisk::GetSize() {
  std::shared_lock<std::shared_mutex> guard(*m_lock);
  return m_units.front()->GetSize();
}

// The caller must hold m_lock. Units are asked from top to base, and the byte counts they return
// are added up.
std::uint32_t CVhdDisk::ReadLocked(std::uint64_t offset, void* buffer, std::uint32_t size) {
  CheckSectorAligned(offset, size);
  if (size == 0) return 0;
  // One entry per sector, shared by all units of this request: 4096 bytes in 512-byte sectors give
  // 8 entries.
  detail::vs_unit_vhd_io_t mask(size / kVhdSectorSize);
  std::uint64_t sum = 0;
  for (const auto& unit : m_units) {
    sum += unit->Read(offset, buffer, size, &mask);
    // Once the whole request is accounted for, the deeper units are not asked.
    if (sum >= size) break;
  }
  // The result never exceeds the requested size, even if the units' counts add up to more, so
  // ReadAt can cast it back to a signed 32-bit value.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, size));
}

std::int32_t CVhdDisk::ReadAt(std::uint64_t offset, void* buffer, std::int32_t size) {
  try {
    // Checked before the cast to unsigned, which would turn -1 into 4294967295.
    if (size < 0) throw exc::runtime_exc_t("Negative read size '%1'.", size);
    std::shared_lock<std::shared_mutex> guard(*m_lock);
    return static_cast<std::int32_t>(ReadLocked(offset, buffer, static_cast<std::uint32_t>(size)));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("VHD disk: read: error: \"%1\"", exc::get_user_text(e), e);
  }
  return 0;
}

// Holds the lock exclusively, so no read through this disk runs during a write. The data goes to
// the top unit alone.
std::int32_t CVhdDisk::WriteAt(std::uint64_t offset, const void* buffer, std::int32_t size) {
  try {
    if (size < 0) throw exc::runtime_exc_t("Negative write size '%1'.", size);
    std::unique_lock<std::shared_mutex> guard(*m_lock);
    CheckSectorAligned(offset, static_cast<std::uint64_t>(size));
    if (size == 0) return 0;
    return static_cast<std::int32_t>(m_units.front()->Write(offset, buffer, static_cast<std::uint32_t>(size)));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("VHD disk: write: error: \"%1\"", exc::get_user_text(e), e);
  }
  return 0;
}

void CVhdDisk::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  // The loop below would not run for size 0; this call still has ReadAt check the offset.
  if (size == 0) {
    ReadAt(offset, out, 0);
    return;
  }
  // Splits the request into calls of at most 1 GiB: 2.5 GiB becomes 1, 1 and 0.5 GiB. The lock is
  // taken anew for each call, so a write may come in between two parts.
  for (std::uint64_t done = 0; done < size;) {
    const auto part = static_cast<std::int32_t>(std::min(kMaxCall, size - done));
    const std::int32_t n = ReadAt(offset + done, out + done, part);
    // A short part ends the read with an exception. The message counts the full parts plus what
    // the last one gave: 1 GiB and then 100 bytes are reported as 1073741924.
    if (n != part)
      throw exc::runtime_exc_t("Only '%1' bytes were read from '%2' instead of requested '%3'. Read offset: '%4'.",
                               done + static_cast<std::uint64_t>(std::max(n, 0)), GetPath4Log(), size, offset);
    done += static_cast<std::uint64_t>(part);
  }
}

// Splits like Read. Parts written before a failing one are not undone.
void CVhdDisk::Write(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  for (std::uint64_t done = 0; done < size;) {
    const auto part = static_cast<std::int32_t>(std::min(kMaxCall, size - done));
    const std::int32_t n = WriteAt(offset + done, in + done, part);
    if (n != part)
      throw exc::runtime_exc_t(
          "Only '%1' bytes were written to '%2' instead of requested '%3'. Write offset: '%4'.",
          done + static_cast<std::uint64_t>(std::max(n, 0)), GetPath4Log(), size, offset);
    done += static_cast<std::uint64_t>(part);
  }
}

std::string CVhdDisk::GetPath4Log() { return DiskText(m_path); }

// Cancels the pending footer repair of each dynamic unit that has one; fixed units and those with
// nothing pending are passed over.
void CVhdDisk::OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>&) {
  for (const auto& unit : m_units) {
    const auto dynamic = std::dynamic_pointer_cast<dyn::CDynVhdUnit>(unit);
    if (!dynamic || !dynamic->IsFooterRepairPending()) continue;
    dynamic->ClearFooterRepairPending();
    logging::channels::dsk().info(
        util::str_format("Disabling repair of the fin. footer ('%1').", DiskText(dynamic->GetName())));
  }
}

// The checks run under the exclusive lock and before the unit is touched, so a refused resize
// changes nothing.
void CVhdDisk::DiskResize(std::uint64_t newSize) {
  try {
    std::unique_lock<std::shared_mutex> guard(*m_lock);
    if (m_browser->IsReadOnly()) throw exc::runtime_exc_t("Failed to resize disk: disk is opened in read only mode");
    if (m_units.size() >= 2)
      throw exc::runtime_exc_t("Failed to resize multiunit disk (resize of difference VHD is not supported)");
    // The limit itself is allowed: 2199023255552 bytes, 2 TiB, passes and one byte more is
    // refused.
    if (newSize > kMaxVhdDiskSize)
      throw exc::runtime_exc_t("Requested disk size is too large: " + util::to_str(newSize) +
                               " bytes. Max VHD size is " + util::to_str(kMaxVhdDiskSize) + " bytes");
    m_units.front()->ResizeUnit(newSize);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("CVhdDisk::Resize: failed to resize disk", e);
  }
}

// Writes back from top to base; an exception from one unit leaves those below it without their
// write-back.
void CVhdDisk::DiskFlush() {
  try {
    std::unique_lock<std::shared_mutex> guard(*m_lock);
    for (const auto& unit : m_units) unit->WriteBack();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to flush VHD disk '%1'.", DiskText(m_path), e);
  }
}

// Only dynamic units can qualify, whatever the list holds; with an empty list none does.
bool CVhdDisk::IsAutoRecoveryUnit(const vhd_unit_ptr_t& unit) const {
  if (!std::dynamic_pointer_cast<dyn::CDynVhdUnit>(unit)) return false;
  const std::wstring path = unit->GetPath();
  const std::wstring name = unit->GetName();
  // A shadow specification names its auto-recovery units by file name only.
  return std::any_of(m_autoRecoveryPaths.begin(), m_autoRecoveryPaths.end(), [&](const std::wstring& candidate) {
    // "delta.avhd" matches a unit of that name in any folder, while an entry with a separator has
    // to match the unit's whole path.
    if (util::fs_find_last_separator(candidate) == std::wstring::npos)
      return util::str_is_equal_no_case(candidate, name);
    return SamePath(candidate, path);
  });
}

// Works in two passes: the first unites the allocated regions of all auto-recovery units, the
// second translates that union for each remaining unit. The union has to be complete before the
// first translation.
void CVhdDisk::FillAutoRecoveryExtentMap(auto_recovery_extent_map_t& map) {
  try {
    std::shared_lock<std::shared_mutex> guard(*m_lock);
    const auto& log = logging::channels::vhd();
    rctapi::range_set_t ranges = rctapi::MakeEmptyRangeSet();
    {
      logging::trace_t scope(log, "Enumerating auto recovery regions.");
      for (const auto& unit : m_units) {
        const auto dynamic = std::dynamic_pointer_cast<dyn::CDynVhdUnit>(unit);
        if (!dynamic) {
          log.info(util::str_format("Extent '%1' is not a dynamic VHD.", DiskText(unit->GetPath())));
          continue;
        }
        if (!IsAutoRecoveryUnit(unit)) continue;
        log.info(util::str_format("Auto-recovery disk extent: [%1].", DiskText(unit->GetPath())));
        ranges = rctapi::UniteRanges(ranges, dynamic->GetAllocatedRegions());
      }
      scope.finish_quietly();
    }
    // Merged once here, so that each RemapRegions call below gets the same final set.
    ranges = rctapi::MergeRanges(ranges);
    logging::trace_t scope(log, "Remapping auto recovery regions to base extents.");
    for (const auto& unit : m_units) {
      // Auto-recovery units are the source of the ranges and get no entry of their own; fixed
      // units do get one, though the first pass skipped them.
      if (IsAutoRecoveryUnit(unit)) continue;
      // The key is the unit's path, and emplace leaves an existing entry for that path unchanged.
      map.emplace(unit->GetPath(), unit->RemapRegions(ranges));
    }
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to fill auto recovery changes extent map.", e);
  }
}

// GetSize takes the shared lock, so this must not be called with m_lock held.
SDiskGeometry CVhdDisk::GetDiskGeometry() { return {512, 512, GetSize()}; }

// Takes no lock itself: GetBackupMeta calls it with the shared side held. The result is never null
// on return, and it carries a specification even when no unit is an auto-recovery one.
std::shared_ptr<detail::vhd_scheme_t> CVhdDisk::CollectAutoRecoveryLayout() {
  try {
    const auto& log = logging::channels::vhd();
    logging::trace_t scope(log,
                           util::str_format("Collecting auto-recovery delta layout of the VHD '%1'.", DiskText(m_path)));
    if (m_units.empty()) throw exc::runtime_exc_t("There is no VHD extents associated with VHD.");
    auto scheme = std::make_shared<detail::vhd_scheme_t>();
    // The scheme describes the top unit, and its block size is the one passed along when runs are
    // collected from each unit below.
    scheme->spec = m_units.front()->GetSpec();
    for (const auto& unit : m_units) {
      const auto dynamic = std::dynamic_pointer_cast<dyn::CDynVhdUnit>(unit);
      if (!dynamic) {
        log.info(util::str_format("Extent '%1' is not a dynamic VHD.", unit->GetFileText()));
        continue;
      }
      if (!IsAutoRecoveryUnit(unit)) continue;
      log.info(util::str_format("Auto-recovery disk extent: [%1].", DiskText(unit->GetName())));
      // A fresh list for each unit; MergeRuns joins it to what earlier units gave.
      std::vector<detail::vhd_scheme_t::run_t> runs;
      dynamic->CollectAllocatedRuns(runs, scheme->spec.blockSize);
      scheme->MergeRuns(runs);
    }
    scope.finish_quietly();
    return scheme;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to collect auto-recovery delta layout of VHD %1.", DiskText(m_path), e);
  }
  return nullptr;
}

std::shared_ptr<cnt::CPropsDictionary> CVhdDisk::GetBackupMeta() {
  try {
    std::shared_lock<std::shared_mutex> guard(*m_lock);
    const auto scheme = CollectAutoRecoveryLayout();
    // Two specifications are involved: the base unit's goes into "vhdSpec", while the scheme
    // carries the top unit's.
    return MakeVhdItemMeta(m_units.back()->GetSpec(), scheme);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to export backup metadata for disk '%1'.", DiskText(m_path), e);
  }
  return nullptr;
}

// Returns 0 when pre-read is off. Otherwise a non-zero configured buffer size wins over the
// request: with 1 MiB configured, a 64 KiB request gives 1 MiB, and with 0 configured it gives 64
// KiB.
std::uint64_t CVhdDisk::GetAsyncReadSize(std::uint64_t requestedSize) {
  const auto& options = CAgentOptions::Instance();
  if (!options.IsVhdDiskPreRead()) return 0;
  return options.GetVhdDiskPreReadBufSize() != 0 ? options.GetVhdDiskPreReadBufSize() : requestedSize;
}

std::uint64_t CVhdDisk::GetPreReadBufSize() {
  const auto& options = CAgentOptions::Instance();
  return options.IsVhdDiskPreRead() ? options.GetVhdDiskPreReadBufSize() : 0;
}

std::uint64_t CVhdDisk::GetPreReadQueueDepth() {
  const auto& options = CAgentOptions::Instance();
  return options.IsVhdDiskPreRead() ? options.GetVhdDiskPreReadQueueDepth() : 0;
}

// Pre-read and asynchronous reading hang on the same option.
bool CVhdDisk::IsAsyncIoEnabled() { return CAgentOptions::Instance().IsVhdDiskPreRead(); }

// Starts the reads and returns without waiting for them. Errors while starting are thrown to the
// caller; errors of reads already started arrive through the task.
void CVhdDisk::ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                         const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  // Created outside the try block so that the handler can still reach it.
  const auto vhdTask = std::make_shared<CVhdDiskAsyncIoTask>(offset, size, buffer, task);
  try {
    std::shared_lock<std::shared_mutex> guard(*m_lock);
    CheckSectorAligned(offset, size);
    // Keeps the size within 32 bits for the casts below. With 512-byte sectors the limit is
    // 4294966784, the largest multiple of 512 that fits.
    if (size > 0xFFFFFFFFull - kVhdSectorSize + 1)
      throw exc::runtime_exc_t("Asynchronous read of '%1' bytes is too large.", size);
    if (size != 0) {
      detail::vs_unit_vhd_io_t mask(static_cast<std::uint32_t>(size / kVhdSectorSize));
      std::uint64_t sum = 0;
      for (const auto& unit : m_units) {
        sum += unit->ReadAsync(offset, buffer, static_cast<std::uint32_t>(size), &mask, vhdTask);
        // The sum shows how much of the request the units have taken on, and ends the walk as in
        // ReadLocked.
        if (sum >= size) break;
      }
    }
  } catch (const std::exception& e) {
    // The exception below informs the caller, so the task is silenced first; otherwise its
    // destructor would report a failure as well.
    vhdTask->Abandon();
    exc::rethrow_with_trace("VHD disk: read: error: \"%1\"", exc::get_user_text(e), e);
  }
  // The shared lock is already released here. This matters because the call may run the caller's
  // completion handler at once, and that handler may start another read. A read of size 0
  // completes here.
  vhdTask->SubmitDone();
}

std::shared_ptr<CVhdDisk> OpenVhdForRestore(const std::string& path) {
  try {
    const std::wstring wide = util::utf8_to_wstr(path);
    auto browser = std::make_shared<filesys::host_file_browser_t>(FolderOf(wide));
    return std::make_shared<CVhdDisk>(browser, wide);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open VHD '%1'. Is read-only: '%2'.", path, std::string("false"), e);
  }
  return nullptr;
}

// Reads back what MakeVhdItemMeta stored under the same key; the two names must stay equal.
SVhdSpec GetVhdSpecFromMeta(const cnt::CPropsDictionary& props) {
  try {
    return LoadVhdSpec(props.GetMbs("vhdSpec"));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to obtain VHD spec. from item backup metadata.", e);
  }
  return {};
}

// The scheme must not be null, as it is written out without a test.
std::shared_ptr<cnt::CPropsDictionary> MakeVhdItemMeta(const SVhdSpec& spec,
                                                       const std::shared_ptr<detail::vhd_scheme_t>& scheme) {
  auto props = std::make_shared<cnt::CPropsDictionary>();
  props->SetMbs(cnt::CPropsDictionary::GetItemTypePropName(), "consolidatedVhd");
  props->SetMbs("vhdSpec", SaveVhdSpec(spec));
  props->SetMbs("AutoRecoveryScheme", scheme->ToString());
  return props;
}

// A new file and an existing one end on the same path: both are opened and given the scheme's
// layout, so an existing file is reshaped rather than replaced.
void AllocateVhdBlocks(const std::string& targetPath, const std::shared_ptr<detail::vhd_scheme_t>& scheme,
                       bool& created, const std::shared_ptr<progress::progress_base_t>& progress) {
  try {
    logging::trace_t scope(logging::channels::vhd(),
                           util::str_format("Allocating blocks required to write to the disk '%1'.", targetPath));
    CCommonLibCtx::Instance()->CheckFilesAccess(targetPath);
    const std::wstring wide = util::utf8_to_wstr(targetPath);
    if (util::fs_exists(targetPath)) {
      created = false;
    } else {
      // Set before the file is made, so the caller sees true even when the creation throws.
      created = true;
      if (scheme->spec.isFixed)
        fixed::CreateFixedVhd(wide, scheme->spec, progress);
      else
        dyn::CreateDynamicVhd(wide, scheme->spec);
    }
    {
      // The inner block drops this reference to the unit before the progress is marked as
      // finished.
      const vhd_unit_ptr_t unit = OpenVhdUnitByFullPath(wide);
      unit->ChangeLayout(scheme);
      unit->WriteBack();
    }
    // The progress object is optional at this point, and it is finished only after the layout has
    // been written back.
    if (progress) progress->Finish();
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to rebuild layout of the disk '%1'.", targetPath, e);
  }
}

}  // namespace disklib::vhd
