// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/backup_chain.h"

#include <algorithm>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/fs_dirs.h"
#include "core/util/host_path.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "StgLib/stglib/stg_factory.h"
#include "StgLib/stglib/stg_factory_lookup.h"
#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "logging/channels.h"
#include "restore/host_file_facts.h"

namespace restore {

namespace {

// The text after the last "." of the whole path; a path without one is its own extension.
std::string ExtensionOf(const std::string& path) {
  const std::string::size_type dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(dot + 1);
}

// Only a regular file (links followed) is listed with its folder, so only such a file is there.
bool IsListableFile(const std::string& path) { return hostfacts::IsRegularFile(path); }

// "[a] and [b] both", "[a], [b] and [c] all".
std::string SameWithoutCaseText(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += i + 1 == names.size() ? " and " : ", ";
    text += "[" + names[i] + "]";
  }
  return text + (names.size() == 2 ? " both" : " all");
}

void LogChain(const std::vector<std::string>& chain) {
  if (chain.size() < 2) return;
  const logging::channel_t& log = logging::channels::general();
  log.info("Using chain files:");
  logging::indent_scope_t indent(log);
  for (const std::string& file : chain) log.info(file);
}

void WarnUnwrittenIncrement(const std::string& increment) {
  logging::channels::general().warning(util::str_format(
      "Backup file [%1] was left by a backup run that broke off before it wrote anything: it is left out of the "
      "chain.",
      increment));
}

void WarnUnwrittenRollback(const std::string& rollback, const std::string& full) {
  logging::channels::general().warning(util::str_format(
      "Rollback [%1] was left by a backup run into [%2] that broke off before it wrote anything: it is left out of "
      "the chain.",
      rollback, full));
}

// The full backup's chain: the full backup alone, or behind the rollback an interrupted run left.
std::vector<std::string> FullBackupChain(const std::string& path) {
  const util::host_path_split_t split = util::fs_split_host_path(path);
  const SStorageNameParts full = ParseStorageName(split.name);
  std::vector<SStorageNameParts> rollbacks = ListChainCandidates(split.listedFolder, kReverseIncrementalBackupExt);
  FilterChainCandidates(full, true, rollbacks);
  FilterChainCandidates(full, false, rollbacks);
  if (rollbacks.empty()) return {path};
  const std::string rollback = split.Join(rollbacks.front().name);
  if (IsUnwrittenStorage(rollback)) {
    WarnUnwrittenRollback(rollback, path);
    return {path};
  }
  logging::channels::general().warning(util::str_format(
      "Full backup [%1] is still named after the point its last backup run started from: that run did not end. The "
      "point is restored through the run's rollback [%2].",
      path, rollback));
  std::vector<std::string> chain{rollback, path};
  LogChain(chain);
  return chain;
}

}  // namespace

// A rollback of the full backup's own time is what a synthetic run leaves until its end renames the
// full backup after the new point. The run writes the full backup in place, its rollback keeping
// the point's blocks that it overwrote, so the point holds only with that rollback over the full
// backup. One the run never got to write (the run made it and broke before it opened it, so the
// full backup is as the point left it) cannot be opened, and is left out of the chain; so is an
// increment a forward run made and broke off in before it wrote anything.
bool IsUnwrittenStorage(const stglib::CStgPath& path) {
  try {
    const auto factory = stglib::GetStgFactoryForPath(nullptr, path);
    // The version word, then the format page alone: every older file of a long chain is asked.
    // Another format's file (a legacy storage) is its open's to judge.
    if (!stglib::shared::IsReadableStgVersion(factory->GetStgVersion(path))) return false;
    factory->GetClusterAlign(path);
    return false;
  } catch (const stglib::tstg::CTStgNotInitExc&) {
    return true;
  } catch (const std::exception&) {
    // Anything else is the open's to report, with the file's name.
    return false;
  }
}

bool IsUnwrittenStorage(const std::string& path) { return IsUnwrittenStorage(stglib::CStgPath(path)); }

void RethrowUnwrittenStorage(const std::string& path, const std::exception& failure) {
  exc::rethrow_with_msg(
      "Backup file [%1] was left by a backup run that broke off before it wrote anything: it holds no restore point.",
      path, failure);
}

bool IsRunsOwnRollback(const std::string& rollbackPath, const std::string& fullPath) {
  const auto nameOf = [](const std::string& path) {
    const std::string::size_type slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
  };
  const std::string rollback = nameOf(rollbackPath);
  const std::string full = nameOf(fullPath);
  if (!util::str_is_equal_no_case(ExtensionOf(rollback), kReverseIncrementalBackupExt) ||
      !util::str_is_equal_no_case(ExtensionOf(full), kFullBackupExt))
    return false;
  const SStorageNameParts rollbackParts = ParseStorageName(rollback);
  const SStorageNameParts fullParts = ParseStorageName(full);
  return GetChainKey(rollbackParts) == GetChainKey(fullParts) && rollbackParts.timestamp == fullParts.timestamp;
}

std::int32_t GetBackupFileKind(const std::string& fileName) {
  const std::string extension = util::fs_get_extension_lower(fileName);
  if (util::str_is_equal_no_case(extension, kIncrementalBackupExt)) return kIncrementalKind;
  if (util::str_is_equal_no_case(extension, kReverseIncrementalBackupExt)) return kReverseIncrementalKind;
  throw exc::runtime_exc_t("File %1 is not supported.", fileName);
}

std::vector<SStorageNameParts> ListChainCandidates(const std::string& folder, const std::string& extension) {
  std::vector<SStorageNameParts> candidates;
  for (const std::wstring& name : util::fs_get_filenames_list(folder, extension)) {
    candidates.push_back(ParseStorageName(util::wstr_to_utf8(name)));
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const SStorageNameParts& a, const SStorageNameParts& b) { return a.timestamp < b.timestamp; });
  return candidates;
}

void FilterChainCandidates(const SStorageNameParts& reference, bool keepNotEarlier,
                           std::vector<SStorageNameParts>& candidates) {
  const std::string key = GetChainKey(reference);
  std::erase_if(candidates, [&](const SStorageNameParts& candidate) {
    if (GetChainKey(candidate) != key) return true;
    return keepNotEarlier ? candidate.timestamp < reference.timestamp : candidate.timestamp > reference.timestamp;
  });
}

std::vector<std::string> FindBackupChain(const std::string& path) {
  if (util::str_is_equal_no_case(ExtensionOf(path), kFullBackupExt)) return FullBackupChain(path);

  // The chain's paths join their names to the folder as the given path does, in the user's form;
  // the folder is listed as the host reads it.
  const util::host_path_split_t split = util::fs_split_host_path(path);
  std::string fileName = split.name;
  const std::string& listedFolder = split.listedFolder;
  const std::int32_t kind = GetBackupFileKind(fileName);
  // Chain keys tell case apart, so the chain is found from the name the folder holds for the file,
  // which on Windows may differ in case from the name typed.
  const hostfacts::listed_name_t listed = hostfacts::ListedNameOf(listedFolder, fileName);
  fileName = listed.name;
  std::vector<SStorageNameParts> chainFiles;
  SStorageNameParts fullBackup;
  const bool keepNotEarlier = kind == kReverseIncrementalKind;
  try {
    const SStorageNameParts reference = ParseStorageName(fileName);
    // The chain is found by listing the folder, so a missing file would simply not be in it, and
    // the files around it would restore another point without a word.
    if (!IsListableFile(path)) throw exc::runtime_exc_t("File not found: [%1]", path);

    std::vector<SStorageNameParts> fullBackups = ListChainCandidates(listedFolder, kFullBackupExt);
    FilterChainCandidates(reference, keepNotEarlier, fullBackups);
    if (fullBackups.empty()) throw exc::runtime_exc_t("Cannot find full backup for %1", path);
    // The latest full backup not later than an increment; the earliest not earlier than a reverse one.
    fullBackup = keepNotEarlier ? fullBackups.front() : fullBackups.back();

    chainFiles =
        ListChainCandidates(listedFolder, keepNotEarlier ? kReverseIncrementalBackupExt : kIncrementalBackupExt);
    FilterChainCandidates(reference, keepNotEarlier, chainFiles);
    FilterChainCandidates(fullBackup, !keepNotEarlier, chainFiles);
    // The chain comes from the listing: a file the listing leaves out would give the chain of the
    // files around it, another restore point, without a word.
    if (std::none_of(chainFiles.begin(), chainFiles.end(),
                     [&](const SStorageNameParts& file) { return file.name == fileName; }))
      throw exc::runtime_exc_t(
          "File [%1] is not among the backup files its folder lists (a name that is not UTF-8 is not listed).", path);
  } catch (const std::exception& e) {
    // The chain was sought from the name as typed, which is none of the files it may mean.
    if (listed.sameWithoutCase.empty()) throw;
    exc::rethrow_with_msg("%1 name this file without regard to case.", SameWithoutCaseText(listed.sameWithoutCase), e);
  }

  const auto inFolder = [&](const std::string& name) { return split.Join(name); };
  if (keepNotEarlier)
    std::erase_if(chainFiles, [&](const SStorageNameParts& file) {
      if (file.timestamp != fullBackup.timestamp) return false;
      if (!IsUnwrittenStorage(inFolder(file.name))) return false;
      WarnUnwrittenRollback(inFolder(file.name), inFolder(fullBackup.name));
      return true;
    });
  else
    // The point of a later file does not rest on it; the requested one is refused when opened.
    std::erase_if(chainFiles, [&](const SStorageNameParts& file) {
      if (file.name == fileName || !IsUnwrittenStorage(inFolder(file.name))) return false;
      WarnUnwrittenIncrement(inFolder(file.name));
      return true;
    });
  std::vector<std::string> chain;
  for (const SStorageNameParts& file : chainFiles) chain.push_back(inFolder(file.name));
  if (!keepNotEarlier) std::reverse(chain.begin(), chain.end());
  // Files of the requested file's timestamp have no order among themselves, but the chain's first
  // file is the point restored: the requested one goes before them.
  const auto requested = std::find(chain.begin(), chain.end(), inFolder(fileName));
  if (requested != chain.end()) std::rotate(chain.begin(), requested, requested + 1);
  chain.push_back(inFolder(fullBackup.name));
  LogChain(chain);
  return chain;
}

}  // namespace restore
