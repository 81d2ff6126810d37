// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"

namespace win {
class win_module_t;
}

// NFS version 4.1 goes through a client library of two dynamic libraries
// (nfs41_wrapper.dll and its RPC library nfs41_libtirpc.dll) loaded at run
// time. This is the binding: loading and the version rule, the library's log
// messages in our log, and one wrapper per library call that turns the
// library's status into a CNfs4Exc.
namespace nfs {

// The status every library call returns by value, packed to 13 bytes.
#pragma pack(push, 1)
struct SNfs4Status {
  std::uint8_t ok;        // nonzero on success
  char* message;          // the library's text, present whenever ok is 0; freed with StrFree
  std::int32_t code;
};
#pragma pack(pop)
static_assert(sizeof(SNfs4Status) == 13);

// A time of an item record.
struct SNfs4Time {
  std::int64_t seconds;      // since 1970-01-01 UTC
  std::uint32_t nanoseconds;
  std::uint32_t padding;
};

// The item record the library fills and takes, 2,120 bytes.
struct Nfs4ItemRecord {
  SNfs4Time creationTime;
  SNfs4Time accessTime;
  SNfs4Time modifyTime;
  std::int32_t type;  // 1 to 9
  std::uint32_t padding1;
  std::uint64_t size;
  std::uint32_t mode;
  char owner[1024];  // NUL-terminated
  char group[1024];
  std::uint32_t padding2;
};
static_assert(sizeof(Nfs4ItemRecord) == 2120);
static_assert(offsetof(Nfs4ItemRecord, type) == 48 && offsetof(Nfs4ItemRecord, size) == 56 &&
              offsetof(Nfs4ItemRecord, mode) == 64 && offsetof(Nfs4ItemRecord, owner) == 68 &&
              offsetof(Nfs4ItemRecord, group) == 1092);

// A failed library call: the first user line is "NFS4 status code: [%1]",
// the second the library's text. Copies and rethrows keep the class and the
// code; the binary form carries only the lines.
class CNfs4Exc : public exc::exc_base_t {
 public:
  CNfs4Exc(std::int32_t code, const std::string& message);

  std::int32_t GetStatusCode() const { return m_code; }

  std::shared_ptr<exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;

 private:
  std::int32_t m_code;
};

// The library's log callback: a level below the runtime option
// Nfs4LibLogLevel is dropped, level 4 is an error, 3 a warning, any other
// info; the line reads "[tag] message" on the "nfs" channel.
void NfsLibraryLogCallback(std::int32_t level, const char* tag, const char* message);

// The process-wide binding. The wrappers take no lock: the library is
// called from any thread, several at once.
class CNfsCitiInstance {
 public:
  // Loads the library at `libraryPath` after the version rule and resolves
  // its exports; `label` names it in the messages ("nfs41").
  CNfsCitiInstance(const std::string& label, const std::wstring& libraryPath);
  ~CNfsCitiInstance();
  CNfsCitiInstance(const CNfsCitiInstance&) = delete;
  CNfsCitiInstance& operator=(const CNfsCitiInstance&) = delete;

  const std::string& GetLabel() const { return m_label; }

  // Session creation with NfsConnectRetryCount attempts, pausing
  // min(5000 * (k - 1), NfsConnectRetryMaxTimeoutSec * 1000) ms before
  // attempt k >= 2. The last failure is thrown again with the line "Failed
  // to create %1 session. Hostname: %2, MountPath: %3".
  std::uint32_t CreateOrGetSession(const std::string& host, std::uint16_t port, const std::string& mount,
                                   std::int32_t index);

  std::uint32_t CreateOrGetNfsSession(const std::string& host, std::uint16_t port, const std::string& mount,
                                      std::int32_t index);
  void CloseNfsSession(std::uint32_t session);
  std::uint32_t OpenNfsFile(std::uint32_t session, const std::string& path);
  std::uint32_t OpenNfsItem(std::uint32_t session, const std::string& path);
  std::uint32_t CreateNfsFile(std::uint32_t session, const std::string& path);
  // An existing directory (status 17) is no failure.
  void CreateNfsDirectory(std::uint32_t session, const std::string& path);
  bool IsExists(std::uint32_t session, const std::string& path);
  // Closes a file id as well as an item id.
  void CloseNfsItem(std::uint32_t id);
  // The count the library read or wrote; never above `count`.
  std::uint32_t ReadNfsFile(std::uint32_t file, std::uint64_t offset, void* buffer, std::uint32_t count);
  std::uint32_t WriteNfsFile(std::uint32_t file, std::uint64_t offset, std::uint32_t count, const void* buffer);
  void FlushNfsFile(std::uint32_t file);
  std::uint64_t GetNfsFileSize(std::uint32_t file);
  void SetNfsFileSize(std::uint32_t file, std::uint64_t size);
  // Fills the record; the security bytes are cut to the size the library used.
  void GetNfsFileAndSecurityAttributes(std::uint32_t item, Nfs4ItemRecord& record, std::vector<std::uint8_t>& security);
  void SetNfsFileAttributes(std::uint32_t item, const Nfs4ItemRecord& record);
  void SetFileSecurityAttributes(std::uint32_t item, const std::vector<std::uint8_t>& security);
  // Full paths of the subdirectories and of the other entries.
  void GetFilesAndDirsInThisDir(std::uint32_t session, const std::string& dir, std::vector<std::string>& dirs,
                                std::vector<std::string>& files);
  std::uint32_t FindBegin(std::uint32_t session, const std::string& dir);
  // One batch of at most kFindBatch entries appended to names and records;
  // true after the last batch.
  bool FindNext(std::uint32_t session, std::uint32_t search, std::vector<std::string>& names,
                std::vector<Nfs4ItemRecord>& records);
  void RenameNfsItem(std::uint32_t session, const std::string& from, const std::string& to);
  void RemoveNfsItem(std::uint32_t session, const std::string& path);

  // Copies `count` texts, frees each with StrFree, then the array with MemFree.
  void TakeTextList(char** texts, std::uint32_t count, std::vector<std::string>& result) const;
  // Copies `count` records, then frees the array with MemFree.
  void TakeItemInfoList(Nfs4ItemRecord* records, std::uint32_t count, std::vector<Nfs4ItemRecord>& result) const;
  // Nothing for a success; else the text is copied and freed and a CNfs4Exc thrown.
  void CheckStatus(const SNfs4Status& status) const;

  static constexpr std::uint32_t kFindBatch = 1000;

 private:
  struct exports_t;

  std::string m_label;
  std::wstring m_libraryPath;
  std::shared_ptr<win::win_module_t> m_module;
  std::unique_ptr<exports_t> m_exports;
  std::uint32_t m_attempts;
  std::uint32_t m_maxSleepMs;
};

// The version rule: nfs41_wrapper.dll at `libraryPath` at least 10.0.0.4319,
// and nfs41_libtirpc.dll beside it of exactly the same version.
void CheckNfs41LibraryVersion(const std::wstring& libraryPath);

// Reads "TransportSvcPath" of "SOFTWARE\Kolva\Kolvaferry" (32-bit view of
// the product registry) and loads <TransportSvcPath>/x64/<folder>/<file>
// with the library's folder as the current one meanwhile.
std::shared_ptr<CNfsCitiInstance> LoadNfs41Library(const std::string& folder, const std::string& file);

// The process-wide binding, loaded on first use; a failed load is passed on
// and tried again by the next call.
std::shared_ptr<CNfsCitiInstance> GetNfsCitiInstance();

// Seams for tests: the pause between session attempts (returns the one in
// place before; an empty function sleeps), and dropping the process-wide
// binding so that the next use loads again.
std::function<void(std::uint32_t ms)> SetNfs4SessionSleep(std::function<void(std::uint32_t ms)> sleep);
void ResetNfsCitiInstance();

}  // namespace nfs
