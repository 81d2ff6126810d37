// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cmd_restore.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "cli/backup_path.h"
#include "cli/chain_password.h"
#include "cli/vm_summary.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/fs_dirs.h"
#include "core/util/fs_free_space.h"
#include "core/util/fs_helpers.h"
#include "core/util/host_path.h"
#include "core/util/host_path_separator.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "restore/chain_key_sets.h"
#include "restore/storage_name.h"

namespace {

// A name that is "." or "..", or holds a separator, would put the file
// outside its machine folder; a NUL would cut the name short.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The name with "(n)" put before its last ".", or appended without one.
std::string NumberedName(const std::string& name, std::uint64_t n) {
  // Appended, not put in front of a temporary: GCC 12 sees an overlong copy in the inlined
  // insert of '"(" + text' (a false -Wstringop-overflow).
  std::string mark = "(";
  mark += util::to_str(n);
  mark += ')';
  const std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos) return name + mark;
  return name.substr(0, dot) + mark + name.substr(dot);
}

bool IsSymbolicLink(const std::string& path) {
  util::file_short_stat_t stat;
  return util::fs_short_stat(util::utf8_to_wstr(path), &stat) && stat.is_symlink;
}

std::string WithoutTrailingSeparator(const std::string& path) {
  if (path.size() > 1 && std::string_view(util::kHostPathSeparators).find(path.back()) != std::string_view::npos)
    return path.substr(0, path.size() - 1);
  return path;
}

}  // namespace

bool IsDirNotEmpty(const std::string& folder) { return !util::fs_is_dir_empty(folder); }

bool IsAuxiliaryVmFile(const std::string& fileName) {
  std::string upper = util::str_to_upper(fileName);
  if (util::str_is_ends_with(upper, "BACKUPCOMPONENTS.XML") || util::str_is_ends_with(upper, "GUESTMEMBERS.XML"))
    return true;
  const std::string::size_type dot = upper.rfind('.');
  if (dot != std::string::npos) {
    upper.resize(dot);
    if (util::str_is_ends_with(upper, ".TAR")) upper.resize(upper.size() - 4);
    if (util::str_is_ends_with(upper, "GUESTINDEXDATA")) return true;
  }
  if (util::str_is_ends_with(upper, ".ORA")) return true;
  return util::str_is_starts_with(upper, "FSAWAREMETA");
}

std::string MakeSafeFileName(const std::string& fileName) {
  if (IsPlainFileName(fileName)) return fileName;
  std::string safe = fileName;
  std::replace_if(
      safe.begin(), safe.end(), [](char c) { return c == '/' || c == '\\' || c == '\0'; }, '_');
  if (safe.empty() || safe == "." || safe == "..") safe = std::string(std::max<std::size_t>(safe.size(), 1), '_');
  return safe;
}

std::string MakeVmFolder(const std::string& outputDir, const std::string& vmName, const std::string& objectId) {
  const std::string name = restore::MakeValidFileName(vmName) + "(" + restore::MakeValidFileName(objectId) + ")";
  // Windows takes a "/" in a "\\?\" path as part of a name, and no folder can be made with it.
  return util::fs_host_path_combine(outputDir, name + util::fs_host_folder_separator(outputDir));
}

CCmdRestore::CCmdRestore(const std::string& path, const std::string& outputDir, std::string vmName,
                         std::string hostName, std::string password, SStorageServices services)
    : m_vmName(std::move(vmName)),
      m_hostName(std::move(hostName)),
      m_password(std::move(password)),
      m_services(std::move(services)),
      m_fromPath(true) {
  SetOutputDir(outputDir);
  CheckOutputDirOnThisHost(m_outputDir);
  m_chain = FindBackupChainOnThisHost(path);
}

CCmdRestore::CCmdRestore(std::vector<std::string> chain, const std::string& outputDir, std::string vmName,
                         std::string hostName, std::string password, std::shared_ptr<doc::CDirDoc> document,
                         SStorageServices services)
    : m_chain(std::move(chain)),
      m_vmName(std::move(vmName)),
      m_hostName(std::move(hostName)),
      m_password(std::move(password)),
      m_document(std::move(document)),
      m_services(std::move(services)) {
  SetOutputDir(outputDir);
  CheckOutputDirOnThisHost(m_outputDir);
}

void CCmdRestore::SetOutputDir(const std::string& outputDir) {
  if (outputDir.empty()) {
    m_outputDir = "./";
    return;
  }
  m_outputDir = outputDir;
  m_outputDir.erase(std::remove(m_outputDir.begin(), m_outputDir.end(), '"'), m_outputDir.end());
}

void CCmdRestore::Execute(std::shared_ptr<io::IInOut> console) {
  if (m_fromPath) CheckBackupPathOnThisHost(m_chain.front());
  // The chain's key sets are given back when the restore ends. The requested file and the full
  // backup are unlocked first, so a wrong password there fails before anything is made; the other
  // files' keys are derived while the listing and the restore points are built and the restore
  // runs, and a block waits for the file it comes from.
  struct give_back_t {
    IChainKeySets::keys_t& keys;
    ~give_back_t() { keys.reset(); }
  } giveBack{m_keys};
  if (!m_password.empty()) {
    m_keys = m_services.keySets->LoadChainKeySetsAhead(m_chain, m_password);
  } else if (!m_document) {
    // A document handed in comes from the wizard, which has asked for every
    // password the chain needs.
    CheckChainNeedsNoPassword(m_chain, *m_services.keySets);
  }
  if (!m_document) m_document = std::make_shared<doc::CDirDoc>(m_chain, console, m_services, m_keys, m_listedChain);
  RestoreSelectedVms(*m_document, console);
}

void CCmdRestore::RestoreSelectedVms(const doc::CDirDoc& document, const std::shared_ptr<io::IInOut>& console) {
  const doc::CDirDoc::vms_t selected = document.SelectVms(m_vmName, m_hostName);
  if (selected.empty()) {
    console->WriteLine("No matches found");
    throw CCommandFailedExc("No virtual machine matches the filters of the restore.");
  }
  CheckFreeSpace(selected);
  // The listing's chain holds the newest file open with its directory loaded: opening the chain
  // again would load it a second time.
  const std::shared_ptr<IChainRestoreContext> context =
      m_listedChain ? std::move(m_listedChain) : m_services.restorer->OpenChain(m_chain, m_keys);
  std::size_t skipped = 0;
  for (const auto& vm : selected) {
    try {
      RestoreVm(*context, *vm, *console);
    } catch (const CRestoreSkipExc&) {
      ++skipped;
      continue;
    }
    console->WriteLine(vm->GetVmName() + " is restored\n");
  }
  // Every selected machine was asked for: the others are restored all the
  // same, but the restore as a whole did not do what it was asked.
  if (skipped != 0)
    throw CCommandFailedExc(
        util::str_format("[%1] of [%2] selected virtual machines were not restored.", skipped, selected.size()));
}

void CCmdRestore::CheckFreeSpace(const doc::CDirDoc::vms_t& vms) {
  if (restore::IsUncPath(m_outputDir)) return;
  std::uint64_t required = 0;
  for (const auto& vm : vms) {
    // Sizes come from the backup: a sum that wrapped would let any target pass.
    const std::uint64_t size = vm->GetSummary()->GetTotalSize();
    required = size > std::numeric_limits<std::uint64_t>::max() - required ? std::numeric_limits<std::uint64_t>::max()
                                                                           : required + size;
  }
  std::string folder = m_outputDir;
  for (;;) {
    try {
      util::fs_check_free_space(folder, required);
      return;
    } catch (const exc::runtime_exc_t&) {
      throw;
    } catch (const std::exception&) {
      // The folder does not exist yet: ask its parent.
      const std::string::size_type separator = util::fs_find_last_host_separator(folder);
      if (separator == std::string::npos) return;
      folder.resize(separator);
    }
  }
}

void CCmdRestore::CheckTargetDir(const std::string& folder, const std::string& vmName, io::IInOut& console) {
  if (IsSymbolicLink(WithoutTrailingSeparator(folder))) {
    console.WriteLine("Unable to restore \"" + vmName + "\" to \"" + folder +
                      "\". Target directory is a symbolic link.");
    throw CRestoreSkipExc();
  }
  if (IsDirNotEmpty(folder)) {
    console.WriteLine("Unable to restore \"" + vmName + "\" to \"" + folder + "\". Target directory not empty.");
    throw CRestoreSkipExc();
  }
}

void CCmdRestore::RestoreVm(IChainRestoreContext& context, const doc::CDirVmInfo& vm, io::IInOut& console) {
  const std::shared_ptr<doc::CVmSummary> summary = vm.GetSummary();
  const std::string& name = summary->GetVmName();
  if (summary->IsCorrupted()) {
    console.WriteLine("Unable to restore \"" + name + "\" : backup is failed.\n");
    throw CRestoreSkipExc();
  }
  std::vector<stglib::CKolvafsLink> items;
  for (const auto& file : vm.GetFiles()) {
    if (!IsAuxiliaryVmFile(file->GetFileName())) items.push_back(file->GetLink());
  }
  context.PrepareFiles(items);

  const std::string folder = MakeVmFolder(m_outputDir, name, summary->GetObjectId());
  // The output folder is the user's: on Linux a "\" in it is part of a name.
  util::fs_create_directories(folder, util::kHostPathPrefixes, util::kHostPathSeparators);
  CheckTargetDir(folder, name, console);
  for (const auto& file : vm.GetFiles()) {
    const std::string& fileName = file->GetFileName();
    if (IsAuxiliaryVmFile(fileName)) continue;
    console.WriteLine("  Restoring file: " + fileName);
    const std::string safeName = MakeSafeFileName(fileName);
    std::string target = util::fs_host_path_combine(folder, safeName);
    // A link counts as taken, even a dangling one: the restore never
    // writes through it.
    for (std::uint64_t n = 1; util::fs_link_exists(target); ++n) {
      const std::string previous = target;
      target = util::fs_host_path_combine(folder, NumberedName(safeName, n));
      console.WriteLine("\n    File '" + previous + "' already exists");
    }
    if (target != util::fs_host_path_combine(folder, fileName)) console.WriteLine("\n  Restoring to file: " + target);
    restore::SFileRestoreProgress outcome;
    try {
      context.RestoreFile(file->GetLink(), target, console, outcome);
    } catch (const std::exception& e) {
      // Restored files are never removed, and the target was made at its full size: without this
      // line only the exit status would tell the file from a whole one.
      if (!outcome.targetCreated) throw;
      exc::rethrow_with_msg("File [%1] is incomplete: [%2] of [%3] bytes restored.", target,
                            util::to_str(outcome.restoredBytes), util::to_str(outcome.fileSize), e);
    }
    console.WriteLine("");
  }
  // A chain file whose key sets could not be unlocked fails the restore with the load's own
  // failure: in the file that first needs one of its blocks, which is then left as a damaged
  // block leaves it, or here when no block needed it.
  if (m_keys) m_keys->Complete();
}
