// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/fs/nfs4_fs_operations.h"

#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "logging/trace.h"
#include "nfs/v41/nfs41_binding.h"
#include "nfs/nfs_lib_ctx.h"
#include "nfs/nfs_options.h"
#include "nfs/nfs_path.h"

namespace nfs {

namespace {

constexpr std::uint16_t kNfs4Port = 2049;

std::mutex g_indexLock;
std::uint32_t g_index = 0;
std::uint32_t g_indexLimit = 0;
bool g_indexLimitRead = false;

// The library names an entry by its full path on the server: the folder's,
// a separator and the entry's own name. Any other text is the folder itself
// (a walk would enter it again) or an item elsewhere (a restore would write
// over it, a listing show another folder's file).
bool NamesAnEntryOf(const CNfsViPath& folder, const std::string& name) {
  const std::size_t cut = name.find_last_of("/\\");
  if (cut == std::string::npos) return false;
  const std::string own = name.substr(cut + 1);
  if (own.empty() || own == "." || own == "..") return false;
  return SplitNfsPathComponents(name.substr(0, cut)) == SplitNfsPathComponents(folder.GetFullPath());
}

}  // namespace

std::uint32_t NextNfs4SessionIndex() {
  std::lock_guard<std::mutex> guard(g_indexLock);
  if (!g_indexLimitRead) {
    g_indexLimit = CAgentOptions::Instance().GetNfs4MaxSessionsPerHost();
    g_indexLimitRead = true;
  }
  const std::uint32_t index = g_index;
  g_index = index + 1 < g_indexLimit ? index + 1 : 0;
  return index;
}

void ResetNfs4SessionIndex() {
  std::lock_guard<std::mutex> guard(g_indexLock);
  g_index = 0;
  g_indexLimitRead = false;
}

std::uint32_t GetOrCreateNfs4Session(const std::string& host, const std::string& mount, std::uint32_t index) {
  return GetNfsCitiInstance()->CreateOrGetSession(host, kNfs4Port, mount, static_cast<std::int32_t>(index));
}

std::uint32_t GetNfs4Session(const CNfsViPath& path) {
  return GetOrCreateNfs4Session(path.GetHost(), path.GetMount(), NextNfs4SessionIndex());
}

std::uint32_t OpenNfs4File(const ViPathPtr& path) {
  const std::uint32_t session = GetNfs4Session(*path);
  return GetNfsCitiInstance()->OpenNfsFile(session, path->GetPath());
}

std::uint32_t ReadNfs4File(std::uint32_t file, std::uint64_t offset, void* buffer, std::uint32_t count) {
  return GetNfsCitiInstance()->ReadNfsFile(file, offset, buffer, count);
}

std::uint32_t WriteNfs4File(std::uint32_t file, std::uint64_t offset, std::uint32_t count, const void* buffer) {
  return GetNfsCitiInstance()->WriteNfsFile(file, offset, count, buffer);
}

bool IsNfs4ItemExists(std::uint32_t session, const std::string& path) {
  return GetNfsCitiInstance()->IsExists(session, path);
}

void RemoveNfs4Item(std::uint32_t session, const std::string& path) {
  GetNfsCitiInstance()->RemoveNfsItem(session, path);
}

namespace {

// An item id closed when it goes, also after a failure.
class nfs4_item_t {
 public:
  nfs4_item_t(std::shared_ptr<CNfsCitiInstance> binding, std::uint32_t session, const std::string& path)
      : m_binding(std::move(binding)), m_id(m_binding->OpenNfsItem(session, path)) {}
  ~nfs4_item_t() {
    if (m_open) {
      try {
        m_binding->CloseNfsItem(m_id);
      } catch (const std::exception& e) {
        logging::channels::nfs().warning_exc(e);
      }
    }
  }
  nfs4_item_t(const nfs4_item_t&) = delete;
  nfs4_item_t& operator=(const nfs4_item_t&) = delete;

  std::uint32_t id() const { return m_id; }
  // Closes now, so that a failure to close reaches the caller.
  void Close() {
    m_open = false;
    m_binding->CloseNfsItem(m_id);
  }

 private:
  std::shared_ptr<CNfsCitiInstance> m_binding;
  std::uint32_t m_id;
  bool m_open = true;
};

}  // namespace

void SetNfs4ItemAttributes(std::uint32_t session, const std::string& path, const Nfs4ItemRecord& record) {
  nfs4_item_t item(GetNfsCitiInstance(), session, path);
  GetNfsCitiInstance()->SetNfsFileAttributes(item.id(), record);
  item.Close();
}

void GetNfs4ItemAttributes(std::uint32_t session, const std::string& path, Nfs4ItemRecord& record,
                           std::vector<std::uint8_t>& security) {
  nfs4_item_t item(GetNfsCitiInstance(), session, path);
  GetNfsCitiInstance()->GetNfsFileAndSecurityAttributes(item.id(), record, security);
  item.Close();
}

void SetNfs4ItemSecurity(std::uint32_t session, const std::string& path, const std::vector<std::uint8_t>& security) {
  nfs4_item_t item(GetNfsCitiInstance(), session, path);
  GetNfsCitiInstance()->SetFileSecurityAttributes(item.id(), security);
  item.Close();
}

ENfsItemType Nfs4TypeToNfsType(std::int32_t type) {
  if (type < 1 || type > 9)
    throw MakeInvalidEnumValue(static_cast<std::uint32_t>(type), "nfs_ftype4", "Nfs4TypeToNfsType");
  return static_cast<ENfsItemType>(type - 1);
}

bool IsNfs4FileExist(const ViPathPtr& path) { return IsNfs4ItemExists(GetNfs4Session(*path), path->GetPath()); }

void DeleteNfs4File(const ViPathPtr& path) { RemoveNfs4Item(GetNfs4Session(*path), path->GetPath()); }

void RemoveNfs4DirRecursive(const ViPathPtr& path) {
  const std::string description = path->GetDescription();
  try {
    logging::trace_fail_t scope(logging::channels::nfs(),
                                util::str_format("Recursively remove directory %1", description));
    const auto binding = GetNfsCitiInstance();
    const std::uint32_t session = GetNfs4Session(*path);
    std::deque<std::string> work = {path->GetPath()};
    std::vector<std::string> visited;
    while (!work.empty()) {
      std::string dir = std::move(work.front());
      work.pop_front();
      std::vector<std::string> dirs;
      std::vector<std::string> files;
      binding->GetFilesAndDirsInThisDir(session, dir, dirs, files);
      visited.push_back(std::move(dir));
      for (const std::string& file : files) binding->RemoveNfsItem(session, file);
      for (std::string& sub : dirs) work.push_back(std::move(sub));
    }
    for (auto it = visited.rbegin(); it != visited.rend(); ++it) {
      logging::channels::nfs().info(util::str_format("Delete %1", *it));
      binding->RemoveNfsItem(session, *it);
    }
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to recursively remove directory %1/", description, e);
  }
}

void CreateNfs4Dir(const ViPathPtr& path) {
  const auto binding = GetNfsCitiInstance();
  const std::uint32_t session = GetNfs4Session(*path);
  std::string prefix;
  for (const std::string& component : SplitNfsPathComponents(path->GetPath())) {
    prefix += "/" + component;
    if (!binding->IsExists(session, prefix)) binding->CreateNfsDirectory(session, prefix);
  }
}

ItemInfoPtr GetNfs4FileInfo(const ViPathPtr& path) {
  Nfs4ItemRecord record{};
  std::vector<std::uint8_t> security;
  GetNfs4ItemAttributes(GetNfs4Session(*path), path->GetPath(), record, security);
  const ENfsItemType type = Nfs4TypeToNfsType(record.type);
  return std::make_shared<CNfsItemInfo>(path, type, CNfsItemAttrs::FromNfs4Record(record, std::move(security)));
}

void SetNfs4FileMetadata(const ViPathPtr& path, const CNfsItemInfo& info) {
  const CNfsItemAttrs& attributes = *info.GetAttributes();
  Nfs4ItemRecord record{};
  attributes.FillNfs4Record(record);
  const std::uint32_t session = GetNfs4Session(*path);
  SetNfs4ItemAttributes(session, path->GetPath(), record);
  const auto& security = attributes.GetSecurity();
  if (security && !security->GetSecurityBytes().empty())
    SetNfs4ItemSecurity(session, path->GetPath(), security->GetSecurityBytes());
}

void AppendNfs4FindBatch(const CNfsViPath& path, const std::vector<std::string>& names,
                         const std::vector<Nfs4ItemRecord>& records, std::vector<ItemInfoPtr>& result) {
  if (names.size() != records.size())
    throw exc::runtime_exc_t(util::str_format(
        "Nfs 4.1 find next operation failed. Item names count %1 is not equaly items info count %2", names.size(),
        records.size()));
  const auto shares = CNfsLibCtx::Instance()->GetShareRegister();
  const std::string prefix = GetNfsPrefix(path.GetPrefixType());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!NamesAnEntryOf(path, names[i])) {
      logging::channels::nfs().error(util::str_format(
          "The NFS 4.1 library lists an entry named [%1] in the folder [%2], which names no item of it: the entry is "
          "skipped.",
          names[i], path.GetDescription()));
      continue;
    }
    const ENfsItemType type = Nfs4TypeToNfsType(records[i].type);
    const auto item = shares->FindShareRoot(prefix + path.GetHost() + ":" + names[i]);
    result.push_back(std::make_shared<CNfsItemInfo>(item, type, CNfsItemAttrs::FromNfs4Record(records[i], {})));
  }
}

void EnumerateNfs4Directory(const ViPathPtr& path, std::vector<ItemInfoPtr>& result) {
  const auto binding = GetNfsCitiInstance();
  const std::uint32_t nextSession = GetNfs4Session(*path);
  const std::uint32_t beginSession = GetNfs4Session(*path);
  const std::uint32_t search = binding->FindBegin(beginSession, path->GetPath());
  std::vector<std::string> names;
  std::vector<Nfs4ItemRecord> records;
  names.reserve(CNfsCitiInstance::kFindBatch);
  records.reserve(CNfsCitiInstance::kFindBatch);
  // A library that keeps answering with more to follow would make the
  // listing loop, and grow, for ever.
  const std::uint64_t most = GetNfsOptions().NfsDirListingMaxEntries != 0 ? GetNfsOptions().NfsDirListingMaxEntries
                                                                          : kDefaultNfsDirListingMaxEntries;
  for (bool end = false; !end;) {
    names.clear();
    records.clear();
    end = binding->FindNext(nextSession, search, names, records);
    if (!end && names.empty()) {
      throw exc::runtime_exc_t(util::str_format(
          "The NFS 4.1 library answered a listing of directory [%1] with an empty batch and more to follow.",
          path->GetDescription()));
    }
    if (result.size() + names.size() > most) {
      throw exc::runtime_exc_t(util::str_format("The listing of NFS directory [%1] did not end within %2 entries.",
                                                path->GetDescription(), most));
    }
    AppendNfs4FindBatch(*path, names, records, result);
  }
}

}  // namespace nfs
