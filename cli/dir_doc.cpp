// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/dir_doc.h"

#include <algorithm>
#include <exception>
#include <string>

#include "cli/vm_summary.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/str_helpers.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "restore/backup_chain.h"

namespace doc {
namespace {

constexpr const char* kSummaryItemName = "summary.xml";
constexpr std::uint64_t kLargestBytesShown = 8191;
constexpr const char* kSizeUnits[] = {" B", " KiB", " MiB", " GiB", " TiB", " PiB", " EiB"};

// A rollback or incremental file of the legacy format keeps a changed file as
// a patch named after it plus ".patch2", beside the patch's block index. The
// machine's file is the patched one, which the chain restores from the patch
// and the older layers; the index is no file of the machine.
constexpr const char* kPatchSuffix = ".patch2";
constexpr const char* kPatchIndexSuffix = ".patch2.indexes";

// The name of the machine's file an item stands for; empty for an item that
// stands for none.
std::string MachineFileItemPath(const std::string& itemPath) {
  const std::string upper = util::str_to_upper(itemPath);
  if (util::str_is_ends_with(upper, util::str_to_upper(kPatchIndexSuffix))) return std::string();
  const std::string patchSuffix = util::str_to_upper(kPatchSuffix);
  const std::string::size_type separator = itemPath.find_last_of("/\\");
  const std::string::size_type nameStart = separator == std::string::npos ? 0 : separator + 1;
  // A file name that is the suffix alone is a file of that name.
  if (util::str_is_ends_with(upper, patchSuffix) && upper.size() - nameStart > patchSuffix.size())
    return itemPath.substr(0, itemPath.size() - patchSuffix.size());
  return itemPath;
}

bool MatchesFilter(const std::string& filter, const std::string& value) {
  return filter.empty() || util::str_is_equal_no_case(filter, value);
}

}  // namespace

void CDirVmInfo::AddFile(std::shared_ptr<CDirVmFile> file) { m_files.push_back(std::move(file)); }

void CDirVmInfo::SetSummary(std::shared_ptr<CVmSummary> summary) { m_summary = std::move(summary); }

std::shared_ptr<CVmSummary> CDirVmInfo::GetSummary() const {
  if (!m_summary) throw exc::runtime_exc_t("Summary is empty");
  return m_summary;
}

std::string CDirVmInfo::GetVmName() const { return GetSummary()->GetVmName(); }

std::string CDirVmInfo::GetHostName() const { return GetSummary()->GetHostName(); }

std::string CDirVmInfo::GetObjectId() const { return GetSummary()->GetObjectId(); }

std::string CDirVmFile::GetVmKey() const {
  const std::string& folder = m_link.folder;
  return folder.substr(0, folder.find_first_of("/\\"));
}

CDirDoc::CDirDoc(const std::vector<std::string>& chain, const std::shared_ptr<io::IInOut>& console,
                 const SStorageServices& services, const chain_keys_t& keys) {
  Initialize(chain, console, services, keys);
}

CDirDoc::CDirDoc(const std::vector<std::string>& chain, const std::shared_ptr<io::IInOut>& console,
                 const SStorageServices& services, const chain_keys_t& keys,
                 std::shared_ptr<IChainRestoreContext>& openedChain) {
  openedChain = Initialize(chain, console, services, keys);
}

std::shared_ptr<IChainRestoreContext> CDirDoc::Initialize(const std::vector<std::string>& chain,
                                                          const std::shared_ptr<io::IInOut>& console,
                                                          const SStorageServices& services, const chain_keys_t& keys) {
  if (chain.empty()) throw exc::runtime_exc_t("CDirDoc::Initialize: No backup files specified.");
  const std::string& requested = chain.front();
  logging::trace_t trace(logging::channels::stg(),
                         util::str_format("Enumerating items in the storage [%1].", requested));
  try {
    // The whole chain is opened: a summary is restored from the chain as a
    // whole, not from the listed file alone (older storages open when the
    // restore reaches them).
    const std::shared_ptr<IChainRestoreContext> context = services.restorer->OpenChain(chain, keys);
    std::vector<stglib::tstg::SStgItemInfo> items;
    // The chain context holds the requested storage open already: listing from it spares loading
    // that file's metadata a second time. It lists what the point holds: a full backup behind the
    // rollback its broken-off run left gives the point's files, but for those the run added.
    if (!context->ListRequestedItems(items)) {
      // A full backup behind the rollback of its own run, which broke off: the rollback holds
      // only the files the run reached, the full backup every file of the point.
      services.lister->GetStgDir(chain.size() == 2 && restore::IsRunsOwnRollback(requested, chain.back())
                                     ? chain.back()
                                     : requested,
                                 items);
    }
    const std::shared_ptr<IChainKeySets> keySets = services.keySets;
    const storage_cipher_source_t cipher = [keySets] { return keySets->GetStorageKeySetCipher(); };
    for (const stglib::tstg::SStgItemInfo& item : items) {
      const std::string itemPath = MachineFileItemPath(item.name);
      if (itemPath.empty()) continue;
      const stglib::CKolvafsLink link = MakeItemLink(itemPath, requested);
      if (util::str_is_equal_no_case(link.name, kSummaryItemName)) {
        const std::string text = context->RestoreFileToMemory(link, *console);
        auto summary = std::make_shared<CVmSummary>(link, console, cipher);
        summary->Parse(text);
        AddVmSummary(std::move(summary));
      } else {
        AddVmFile(std::make_shared<CDirVmFile>(link));
      }
    }
    trace.finish_quietly();
    return context;
  } catch (const std::exception& e) {
    m_machines.clear();
    exc::rethrow_with_trace("Failed to list items in the storage [%1].", chain.back(), e);
  }
}

CDirVmInfo& CDirDoc::MachineOf(const std::string& key) {
  std::shared_ptr<CDirVmInfo>& machine = m_machines[key];
  if (!machine) machine = std::make_shared<CDirVmInfo>();
  return *machine;
}

void CDirDoc::AddVmFile(std::shared_ptr<CDirVmFile> file) {
  const std::string key = file->GetVmKey();
  MachineOf(key).AddFile(std::move(file));
}

void CDirDoc::AddVmSummary(std::shared_ptr<CVmSummary> summary) {
  const std::string key = summary->GetVmKey();
  MachineOf(key).SetSummary(std::move(summary));
}

CDirDoc::vms_t CDirDoc::SelectVms(const std::string& vmName, const std::string& hostName) const {
  vms_t selected;
  for (const auto& [key, machine] : m_machines) {
    if (!vmName.empty() && !MatchesFilter(vmName, machine->GetVmName())) continue;
    if (!hostName.empty() && !MatchesFilter(hostName, machine->GetHostName())) continue;
    selected.push_back(machine);
  }
  std::stable_sort(selected.begin(), selected.end(),
                   [](const std::shared_ptr<CDirVmInfo>& a, const std::shared_ptr<CDirVmInfo>& b) {
                     return a->GetVmName() < b->GetVmName();
                   });
  return selected;
}

void CDirDoc::PrintHeader(io::IInOut& console) { console.WriteLine(kListingHeader); }

stglib::CKolvafsLink MakeItemLink(const std::string& itemPath, const std::string& storagePath) {
  std::string item = !itemPath.empty() && itemPath.front() == '/' ? itemPath.substr(1) : itemPath;
  std::string escaped;
  escaped.reserve(item.size());
  for (const char c : item) {
    escaped += c;
    if (c == '@') escaped += '@';
  }
  return stglib::CKolvafsLink::Parse("kolvafs:0:" + escaped + "@" + storagePath, std::string(), true);
}

std::int32_t AppendColumn(std::string& line, const std::string& value, std::int32_t width) {
  const std::int64_t length = static_cast<std::int64_t>(value.size());
  std::int64_t overflow = 0;
  if (width - length > 0) {
    line += value;
    line.append(static_cast<std::size_t>(width - length), ' ');
  } else {
    overflow = length - width;
    line += value;
  }
  if (!line.empty() && line.back() != ' ') line += ' ';
  // A value longer than 2 GiB cannot come from a summary; clamp rather than wrap.
  return static_cast<std::int32_t>(std::min<std::int64_t>(overflow, INT32_MAX));
}

std::string FormatSizeWithUnit(std::uint64_t bytes) {
  std::size_t steps = 0;
  while (bytes > kLargestBytesShown) {
    bytes >>= 10;
    ++steps;
  }
  return util::to_str(bytes) + kSizeUnits[steps];
}

}  // namespace doc
