// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/v41/nfs41_binding.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <utility>

#include "core/exc/rethrow.h"
#include "core/perf/perf_event.h"
#include "core/util/format.h"
#include "core/util/process.h"
#include "core/util/process_env.h"
#include "core/util/registry.h"
#include "core/util/text_conv.h"
#include "core/util/win_module.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "logging/trace.h"
#include "nfs/nfs_options.h"

namespace nfs {

namespace {

const logging::channel_t& Log() { return logging::channels::nfs(); }

using LogCallback = void (*)(std::int32_t level, const char* tag, const char* message);

constexpr char kMinimumVersion[] = "10.0.0.4319";
constexpr wchar_t kTransportKey[] = L"SOFTWARE\\Kolva\\Kolvaferry";
constexpr wchar_t kTransportValue[] = L"TransportSvcPath";
constexpr char kLibtirpcName[] = "nfs41_libtirpc.dll";
constexpr std::uint32_t kSecurityBufferSize = 65535;

std::mutex g_sleepLock;
std::function<void(std::uint32_t)> g_sleep;

void SleepBeforeAttempt(std::uint32_t ms) {
  std::function<void(std::uint32_t)> sleep;
  {
    std::lock_guard<std::mutex> guard(g_sleepLock);
    sleep = g_sleep;
  }
  if (sleep)
    sleep(ms);
  else if (ms != 0)
    util::sleep_ms(static_cast<std::int32_t>(ms));
}

// The begin event of a wrapper and its end (begin + 1), logged when enabled;
// the end also when the call failed.
class perf_pair_t {
 public:
  explicit perf_pair_t(std::int32_t begin) : m_begin(begin) {
    if (perf::IsPerfEventEnabled(m_begin)) perf::LogPerfEvent(m_begin);
  }
  perf_pair_t(std::int32_t begin, std::uint32_t file, std::uint32_t bytes) : m_begin(begin) {
    if (perf::IsPerfEventEnabled(m_begin))
      perf::LogPerfEvent(m_begin, perf::CPerfEventArg(std::uint64_t{file}), perf::CPerfEventArg(std::uint64_t{bytes}));
  }
  ~perf_pair_t() {
    if (perf::IsPerfEventEnabled(m_begin + 1)) perf::LogPerfEvent(m_begin + 1);
  }
  perf_pair_t(const perf_pair_t&) = delete;
  perf_pair_t& operator=(const perf_pair_t&) = delete;

 private:
  std::int32_t m_begin;
};

// Four decimal parts split at ".".
void ParseVersion(const std::string& text, std::uint32_t& ms, std::uint32_t& ls) {
  std::uint32_t parts[4] = {};
  std::size_t part = 0;
  for (const char c : text) {
    if (c == '.')
      ++part;
    else if (part < 4)
      parts[part] = parts[part] * 10 + static_cast<std::uint32_t>(c - '0');
  }
  ms = (parts[0] << 16) | (parts[1] & 0xFFFF);
  ls = (parts[2] << 16) | (parts[3] & 0xFFFF);
}

std::string Narrow(const std::wstring& text) { return util::wstr_to_utf8_safe(text); }

}  // namespace

// The exports, in the order they are resolved. The unused ones are only
// required to be there.
struct CNfsCitiInstance::exports_t {
  SNfs4Status (*CreateOrGetNfsSession)(const char*, std::uint16_t, const char*, std::int32_t, std::uint32_t*);
  SNfs4Status (*CloseNfsSession)(std::uint32_t);
  SNfs4Status (*OpenNfsFile)(std::uint32_t, const char*, std::uint32_t*);
  SNfs4Status (*OpenNfsItem)(std::uint32_t, const char*, std::uint32_t*);
  SNfs4Status (*CreateNfsFile)(std::uint32_t, const char*, std::uint32_t, std::uint32_t*);
  SNfs4Status (*CreateNfsDirectory)(std::uint32_t, const char*);
  SNfs4Status (*IsExists)(std::uint32_t, const char*, std::uint8_t*);
  SNfs4Status (*CloseNfsItem)(std::uint32_t);
  SNfs4Status (*ReadNfsFile)(std::uint32_t, std::uint64_t, void*, std::uint32_t, std::uint32_t*);
  SNfs4Status (*WriteNfsFile)(std::uint32_t, std::uint64_t, std::uint32_t, const void*, std::uint32_t*);
  SNfs4Status (*FlushNfsFile)(std::uint32_t);
  SNfs4Status (*GetNfsFileSize)(std::uint32_t, std::uint64_t*);
  SNfs4Status (*SetNfsFileSize)(std::uint32_t, std::uint64_t);
  SNfs4Status (*SetNfsFileAttributes)(std::uint32_t, const Nfs4ItemRecord*);
  SNfs4Status (*GetNfsFileAndSecurityAttributes)(std::uint32_t, Nfs4ItemRecord*, std::uint8_t*, std::uint32_t,
                                                  std::uint32_t*);
  SNfs4Status (*SetFileSecurityAttributes)(std::uint32_t, const std::uint8_t*, std::uint32_t);
  SNfs4Status (*GetFilesAndDirsInThisDir)(std::uint32_t, const char*, char***, std::uint32_t*, char***,
                                          std::uint32_t*);
  SNfs4Status (*FindBegin)(std::uint32_t, const char*, std::uint32_t*);
  SNfs4Status (*FindNext)(std::uint32_t, std::uint32_t, char***, Nfs4ItemRecord**, std::uint32_t*, std::uint32_t,
                          std::int32_t*);
  SNfs4Status (*RemoveNfsItem)(std::uint32_t, const char*);
  SNfs4Status (*RenameNfsItem)(std::uint32_t, const char*, const char*);
  void (*InitLogCallback)(LogCallback, std::int32_t);
  void (*ResetLogCallback)();
  void (*StrFree)(char*);
  void (*MemFree)(void*);
  SNfs4Status (*NfsLibraryCleanup)();

  void Resolve(const win::win_module_t& module) {
    // Every name must be there, in this order, whether called or not.
    const auto get = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(module.GetProcAddress(name));
    };
    const auto require = [&](const char* name) { module.GetProcAddress(name); };
    require("CreateNfsSession");
    get(CreateOrGetNfsSession, "CreateOrGetNfsSession");
    get(CloseNfsSession, "CloseNfsSession");
    require("GetStorageInfo");
    require("IsNfsHost");
    get(OpenNfsFile, "OpenNfsFile");
    get(OpenNfsItem, "OpenNfsItem");
    get(CreateNfsFile, "CreateNfsFile");
    get(CreateNfsDirectory, "CreateNfsDirectory");
    get(IsExists, "IsExists");
    get(CloseNfsItem, "CloseNfsItem");
    get(ReadNfsFile, "ReadNfsFile");
    get(WriteNfsFile, "WriteNfsFile");
    get(FlushNfsFile, "FlushNfsFile");
    get(GetNfsFileSize, "GetNfsFileSize");
    get(SetNfsFileSize, "SetNfsFileSize");
    require("GetNfsFileAttributes");
    get(SetNfsFileAttributes, "SetNfsFileAttributes");
    require("SetNfsFileCreateTime");
    require("SetNfsFileAccessTime");
    require("SetNfsFileModifyTime");
    require("SetNfsFileModeAndUids");
    get(GetNfsFileAndSecurityAttributes, "GetNfsFileAndSecurityAttributes");
    get(SetFileSecurityAttributes, "SetFileSecurityAttributes");
    require("GetFilesByExtension");
    get(GetFilesAndDirsInThisDir, "GetFilesAndDirsInThisDir");
    get(FindBegin, "FindBegin");
    get(FindNext, "FindNext");
    require("FindIdClose");
    require("FindRecursiveBegin");
    require("FindRecursiveNext");
    require("FindRecursiveClose");
    require("GetDirSize");
    get(RemoveNfsItem, "RemoveNfsItem");
    get(RenameNfsItem, "RenameNfsItem");
    get(InitLogCallback, "InitLogCallback");
    get(ResetLogCallback, "ResetLogCallback");
    get(StrFree, "StrFree");
    get(MemFree, "MemFree");
    get(NfsLibraryCleanup, "NfsLibraryCleanup");
  }
};

CNfs4Exc::CNfs4Exc(std::int32_t code, const std::string& message)
    : exc::exc_base_t(util::str_format("NFS4 status code: [%1]", code)), m_code(code) {
  add_msg(message);
}

std::shared_ptr<exc::exc_base_t> CNfs4Exc::clone() const { return std::make_shared<CNfs4Exc>(*this); }

void CNfs4Exc::rethrow() const { throw CNfs4Exc(*this); }

void NfsLibraryLogCallback(std::int32_t level, const char* tag, const char* message) {
  // Called on the library's threads: nothing may leave it.
  try {
    if (level < static_cast<std::int64_t>(CAgentOptions::Instance().GetNfs4LibLogLevel())) return;
    const std::string line =
        util::str_format("[%1] %2", std::string(tag != nullptr ? tag : ""), std::string(message != nullptr ? message : ""));
    if (level == 4)
      Log().error(line);
    else if (level == 3)
      Log().warning(line);
    else
      Log().info(line);
  } catch (...) {
  }
}

void CheckNfs41LibraryVersion(const std::wstring& libraryPath) {
  win::fixed_file_info_t wrapper;
  win::win_module_t::GetFileVersion(libraryPath, wrapper);
  const std::string version = win::FormatFileVersion(wrapper);
  logging::trace_t scope(Log(), util::str_format("Current Nfs library version is %1", version));
  std::uint32_t minMs = 0;
  std::uint32_t minLs = 0;
  ParseVersion(kMinimumVersion, minMs, minLs);
  if (wrapper.fileVersionMS < minMs || (wrapper.fileVersionMS == minMs && wrapper.fileVersionLS < minLs))
    throw exc::runtime_exc_t(util::str_format(
        "Failed to load Nfs41 Dll library. Version %1 or later is required to use Nfs41 lib. Current version: %2",
        std::string(kMinimumVersion), version));

  const std::wstring libtirpc =
      (std::filesystem::path(libraryPath).parent_path() / kLibtirpcName).wstring();
  win::fixed_file_info_t rpc;
  win::win_module_t::GetFileVersion(libtirpc, rpc);
  if (rpc.fileVersionMS != wrapper.fileVersionMS || rpc.fileVersionLS != wrapper.fileVersionLS)
    throw exc::runtime_exc_t(util::str_format(
        "Failed to load Nfs41 libtirpc Dll library. Version of nfs41_wrapper.dll and nfs41_libtirpc.dll is not "
        "equal(%1)",
        win::FormatFileVersion(rpc)));
  scope.finish_ok();
}

CNfsCitiInstance::CNfsCitiInstance(const std::string& label, const std::wstring& libraryPath)
    : m_label(label), m_libraryPath(libraryPath), m_exports(std::make_unique<exports_t>()) {
  const SNfsOptions& options = GetNfsOptions();
  m_attempts = options.NfsConnectRetryCount;
  m_maxSleepMs = options.NfsConnectRetryMaxTimeoutSec * 1000;

  logging::trace_t scope(Log(), util::str_format("Loading %1 Dll library %2", label, Narrow(libraryPath)));
  const std::int32_t level = static_cast<std::int32_t>(CAgentOptions::Instance().GetNfs4LibLogLevel());
  Log().info(util::str_format("NFS log level is %1", level));
  CheckNfs41LibraryVersion(libraryPath);
  m_module = std::make_shared<win::win_module_t>(libraryPath);
  m_exports->Resolve(*m_module);
  m_exports->InitLogCallback(&NfsLibraryLogCallback, level);
  scope.finish_with_message(util::str_format("%1 Dll library loaded", label));
}

CNfsCitiInstance::~CNfsCitiInstance() {
  Log().info(util::str_format("Destroying Nfs instance: %1", m_label));
  const SNfs4Status status = m_exports->NfsLibraryCleanup();
  if (!status.ok && status.message != nullptr) m_exports->StrFree(status.message);
  m_exports->ResetLogCallback();
}

void CNfsCitiInstance::CheckStatus(const SNfs4Status& status) const {
  if (status.ok) return;
  std::string text;
  if (status.message != nullptr) {
    text = status.message;
    m_exports->StrFree(status.message);
  }
  throw CNfs4Exc(status.code, text);
}

void CNfsCitiInstance::TakeTextList(char** texts, std::uint32_t count, std::vector<std::string>& result) const {
  if (texts == nullptr) {
    if (count != 0) throw exc::runtime_exc_t(util::str_format("The %1 library returned no list of %2 texts", m_label, count));
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    result.emplace_back(texts[i] != nullptr ? texts[i] : "");
    if (texts[i] != nullptr) m_exports->StrFree(texts[i]);
  }
  m_exports->MemFree(texts);
}

void CNfsCitiInstance::TakeItemInfoList(Nfs4ItemRecord* records, std::uint32_t count,
                                        std::vector<Nfs4ItemRecord>& result) const {
  if (records == nullptr) {
    if (count != 0)
      throw exc::runtime_exc_t(util::str_format("The %1 library returned no list of %2 records", m_label, count));
    return;
  }
  result.insert(result.end(), records, records + count);
  for (auto it = result.end() - count; it != result.end(); ++it) {
    // The texts are read as C strings later: keep them terminated.
    it->owner[sizeof(it->owner) - 1] = '\0';
    it->group[sizeof(it->group) - 1] = '\0';
  }
  m_exports->MemFree(records);
}

std::uint32_t CNfsCitiInstance::CreateOrGetSession(const std::string& host, std::uint16_t port,
                                                   const std::string& mount, std::int32_t index) {
  std::exception_ptr last;
  for (std::uint32_t attempt = 0; attempt < m_attempts; ++attempt) {
    const std::uint32_t sleep =
        attempt < 2 ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(5000ull * (attempt - 1), m_maxSleepMs));
    if (attempt > 0) Log().info(util::str_format("[Retry number: %1 of %2, Sleep: %3 MSec]", attempt + 1, m_attempts, sleep));
    SleepBeforeAttempt(sleep);
    try {
      return CreateOrGetNfsSession(host, port, mount, index);
    } catch (const std::exception& e) {
      Log().warning_exc(e);
      last = std::current_exception();
    }
  }
  if (!last)
    throw exc::runtime_exc_t(
        util::str_format("Failed to create %1 session. Hostname: %2, MountPath: %3", m_label, host, mount));
  try {
    std::rethrow_exception(last);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create %1 session. Hostname: %2, MountPath: %3", m_label, host, mount, e);
  }
}

std::uint32_t CNfsCitiInstance::CreateOrGetNfsSession(const std::string& host, std::uint16_t port,
                                                      const std::string& mount, std::int32_t index) {
  perf_pair_t perf(6682);
  std::uint32_t session = 0;
  CheckStatus(m_exports->CreateOrGetNfsSession(host.c_str(), port, mount.c_str(), index, &session));
  return session;
}

void CNfsCitiInstance::CloseNfsSession(std::uint32_t session) {
  try {
    perf_pair_t perf(6684);
    CheckStatus(m_exports->CloseNfsSession(session));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to close %1 session %2", m_label, session, e);
  }
}

std::uint32_t CNfsCitiInstance::OpenNfsFile(std::uint32_t session, const std::string& path) {
  try {
    perf_pair_t perf(6657);
    std::uint32_t file = 0;
    CheckStatus(m_exports->OpenNfsFile(session, path.c_str(), &file));
    return file;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open %1 file %2. Session: %3", m_label, path, session, e);
  }
}

std::uint32_t CNfsCitiInstance::OpenNfsItem(std::uint32_t session, const std::string& path) {
  try {
    perf_pair_t perf(6657);
    std::uint32_t item = 0;
    CheckStatus(m_exports->OpenNfsItem(session, path.c_str(), &item));
    return item;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open %1 item %2. Session: %3", m_label, path, session, e);
  }
}

std::uint32_t CNfsCitiInstance::CreateNfsFile(std::uint32_t session, const std::string& path) {
  try {
    perf_pair_t perf(6688);
    std::uint32_t file = 0;
    CheckStatus(m_exports->CreateNfsFile(session, path.c_str(), 0, &file));
    return file;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create %1 file %2. Session: %3", m_label, path, session, e);
  }
}

void CNfsCitiInstance::CreateNfsDirectory(std::uint32_t session, const std::string& path) {
  try {
    perf_pair_t perf(6686);
    try {
      CheckStatus(m_exports->CreateNfsDirectory(session, path.c_str()));
    } catch (const CNfs4Exc& e) {
      // NFS4ERR_EXIST: made meanwhile by someone else.
      if (e.GetStatusCode() != 17) throw;
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create %1 dir %2 on existing. Session: %3", m_label, path, session, e);
  }
}

bool CNfsCitiInstance::IsExists(std::uint32_t session, const std::string& path) {
  try {
    perf_pair_t perf(6672);
    std::uint8_t exists = 0;
    CheckStatus(m_exports->IsExists(session, path.c_str(), &exists));
    return exists != 0;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to check %1 file %2 on existing. Session: %3", m_label, path, session, e);
  }
}

void CNfsCitiInstance::CloseNfsItem(std::uint32_t id) {
  try {
    perf_pair_t perf(6659);
    CheckStatus(m_exports->CloseNfsItem(id));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to close %1 item. File id: %2", m_label, id, e);
  }
}

std::uint32_t CNfsCitiInstance::ReadNfsFile(std::uint32_t file, std::uint64_t offset, void* buffer,
                                            std::uint32_t count) {
  try {
    perf_pair_t perf(6678, file, count);
    std::uint32_t read = 0;
    CheckStatus(m_exports->ReadNfsFile(file, offset, buffer, count, &read));
    if (read > count)
      throw exc::runtime_exc_t(util::str_format("The %1 library reported %2 bytes read of %3", m_label, read, count));
    return read;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read %1 file. File id: %2, Offset: %3, Bytes: %4", m_label, file, offset, count,
                            e);
  }
}

std::uint32_t CNfsCitiInstance::WriteNfsFile(std::uint32_t file, std::uint64_t offset, std::uint32_t count,
                                             const void* buffer) {
  try {
    perf_pair_t perf(6680, file, count);
    std::uint32_t written = 0;
    CheckStatus(m_exports->WriteNfsFile(file, offset, count, buffer, &written));
    if (written > count)
      throw exc::runtime_exc_t(
          util::str_format("The %1 library reported %2 bytes written of %3", m_label, written, count));
    return written;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write %1 file. File id: %2, Offset: %3, Bytes: %4", m_label, file, offset,
                            count, e);
  }
}

void CNfsCitiInstance::FlushNfsFile(std::uint32_t file) {
  try {
    perf_pair_t perf(6690);
    CheckStatus(m_exports->FlushNfsFile(file));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to flush %1 file. File id: %2", m_label, file, e);
  }
}

std::uint64_t CNfsCitiInstance::GetNfsFileSize(std::uint32_t file) {
  try {
    perf_pair_t perf(6668);
    std::uint64_t size = 0;
    CheckStatus(m_exports->GetNfsFileSize(file, &size));
    return size;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get %1 file size. File id: %2", m_label, file, e);
  }
}

void CNfsCitiInstance::SetNfsFileSize(std::uint32_t file, std::uint64_t size) {
  try {
    perf_pair_t perf(6670);
    CheckStatus(m_exports->SetNfsFileSize(file, size));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to set %1 file size. File id: %2", m_label, file, e);
  }
}

void CNfsCitiInstance::GetNfsFileAndSecurityAttributes(std::uint32_t item, Nfs4ItemRecord& record,
                                                       std::vector<std::uint8_t>& security) {
  try {
    perf_pair_t perf(6668);
    security.assign(kSecurityBufferSize, 0);
    std::uint32_t used = 0;
    CheckStatus(m_exports->GetNfsFileAndSecurityAttributes(item, &record, security.data(), kSecurityBufferSize, &used));
    if (used > kSecurityBufferSize)
      throw exc::runtime_exc_t(util::str_format("The %1 library reported %2 security bytes in a buffer of %3", m_label,
                                                used, kSecurityBufferSize));
    security.resize(used);
    record.owner[sizeof(record.owner) - 1] = '\0';
    record.group[sizeof(record.group) - 1] = '\0';
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get %1 file security. Item id: %2", m_label, item, e);
  }
}

void CNfsCitiInstance::SetNfsFileAttributes(std::uint32_t item, const Nfs4ItemRecord& record) {
  try {
    perf_pair_t perf(6670);
    CheckStatus(m_exports->SetNfsFileAttributes(item, &record));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to set %1 file info. File id: %2", m_label, item, e);
  }
}

void CNfsCitiInstance::SetFileSecurityAttributes(std::uint32_t item, const std::vector<std::uint8_t>& security) {
  try {
    perf_pair_t perf(6670);
    CheckStatus(
        m_exports->SetFileSecurityAttributes(item, security.data(), static_cast<std::uint32_t>(security.size())));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to set %1 file security. File id: %2", m_label, item, e);
  }
}

void CNfsCitiInstance::GetFilesAndDirsInThisDir(std::uint32_t session, const std::string& dir,
                                                std::vector<std::string>& dirs, std::vector<std::string>& files) {
  try {
    perf_pair_t perf(6692);
    char** dirTexts = nullptr;
    char** fileTexts = nullptr;
    std::uint32_t dirCount = 0;
    std::uint32_t fileCount = 0;
    CheckStatus(m_exports->GetFilesAndDirsInThisDir(session, dir.c_str(), &dirTexts, &dirCount, &fileTexts, &fileCount));
    TakeTextList(dirTexts, dirCount, dirs);
    TakeTextList(fileTexts, fileCount, files);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get dirs and files in parent dir. Session: %1, SearchDir: %2", session, dir, e);
  }
}

std::uint32_t CNfsCitiInstance::FindBegin(std::uint32_t session, const std::string& dir) {
  try {
    std::uint32_t search = 0;
    CheckStatus(m_exports->FindBegin(session, dir.c_str(), &search));
    return search;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to initialize search. Session: %1, SearchDir: %2", session, dir, e);
  }
}

bool CNfsCitiInstance::FindNext(std::uint32_t session, std::uint32_t search, std::vector<std::string>& names,
                                std::vector<Nfs4ItemRecord>& records) {
  try {
    perf_pair_t perf(6692);
    char** nameTexts = nullptr;
    Nfs4ItemRecord* recordArray = nullptr;
    std::uint32_t count = 0;
    std::int32_t end = 0;
    CheckStatus(m_exports->FindNext(session, search, &nameTexts, &recordArray, &count, kFindBatch, &end));
    if (count > kFindBatch)
      throw exc::runtime_exc_t(
          util::str_format("The %1 library returned %2 entries for a batch of at most %3", m_label, count, kFindBatch));
    TakeTextList(nameTexts, count, names);
    TakeItemInfoList(recordArray, count, records);
    return end != 0;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get search %1. Session: %2", search, session, e);
  }
}

void CNfsCitiInstance::RenameNfsItem(std::uint32_t session, const std::string& from, const std::string& to) {
  try {
    perf_pair_t perf(6698);
    CheckStatus(m_exports->RenameNfsItem(session, from.c_str(), to.c_str()));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to rename from %1 to %2", from, to, e);
  }
}

void CNfsCitiInstance::RemoveNfsItem(std::uint32_t session, const std::string& path) {
  try {
    perf_pair_t perf(6696);
    CheckStatus(m_exports->RemoveNfsItem(session, path.c_str()));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to delete %1", path, e);
  }
}

std::shared_ptr<CNfsCitiInstance> LoadNfs41Library(const std::string& folder, const std::string& file) {
  const auto key = win::GetProductRegistry().OpenKey(kTransportKey, win::reg_view_t::k32);
  const std::optional<std::wstring> service = win::QueryString(*key, kTransportValue);
  if (!service)
    throw exc::runtime_exc_t(util::str_format("Registry value [%1] is missing.", Narrow(kTransportValue)));
  const std::filesystem::path libraryFolder = std::filesystem::path(*service) / "x64" / folder;
  // The wrapper's own dependencies resolve from its folder.
  const win::current_directory_guard_t back(win::ChangeCurrentDirectory(libraryFolder.wstring()));
  return std::make_shared<CNfsCitiInstance>(folder, (libraryFolder / file).wstring());
}

namespace {
std::mutex g_instanceLock;
std::shared_ptr<CNfsCitiInstance> g_instance;
}  // namespace

std::shared_ptr<CNfsCitiInstance> GetNfsCitiInstance() {
  // One lock for the test and the load: a second caller waits for the first load.
  std::lock_guard<std::mutex> guard(g_instanceLock);
  if (!g_instance) g_instance = LoadNfs41Library("nfs41", "nfs41_wrapper.dll");
  return g_instance;
}

void ResetNfsCitiInstance() {
  std::shared_ptr<CNfsCitiInstance> old;
  std::lock_guard<std::mutex> guard(g_instanceLock);
  old = std::move(g_instance);
}

std::function<void(std::uint32_t)> SetNfs4SessionSleep(std::function<void(std::uint32_t)> sleep) {
  std::lock_guard<std::mutex> guard(g_sleepLock);
  std::swap(g_sleep, sleep);
  return sleep;
}

}  // namespace nfs
