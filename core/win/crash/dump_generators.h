// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/win/windows_api.h"

namespace crash::win32 {

// Dump kinds of Generate: the settings' type, a normal dump, a full dump.
inline constexpr std::int32_t kDumpKindFromSettings = 0;
inline constexpr std::int32_t kDumpKindNormal = 1;
inline constexpr std::int32_t kDumpKindFull = 2;
// Minidump type bits: normal, and full (data segments, full memory, handle
// data, process and thread data, full memory information, thread
// information, inaccessible memory ignored).
inline constexpr std::uint32_t kMiniDumpNormal = 0;
inline constexpr std::uint32_t kMiniDumpFull = 0x21907;
// Dumps kept per folder, the new one included.
inline constexpr std::uint32_t kMaxDumps = 20;

// Writes one crash dump; a generator lives for one crash.
class dump_gen_base_t {
 public:
  virtual ~dump_gen_base_t() = default;
  // The pointers may be null.
  virtual void Generate(std::int32_t kind, const std::wstring& folder, const std::wstring& prefix,
                        EXCEPTION_POINTERS* pointers) = 0;
};

// The fiber the calling thread runs as, once it is one (GetCurrentFiber).
void* CurrentFiber();

// The generator for this crash, never empty: the out-of-process one when the
// settings prefer it and it can be made, else the in-process minidump
// writer, else the text exception log.
std::shared_ptr<dump_gen_base_t> CreateDumpGenerator();

// The type bits of a dump kind: kind 0 takes "MiniDumpModeMask" when not 0,
// else the full type when "MiniDumpModeType" is exactly "Full".
std::uint32_t ResolveMinidumpType(std::int32_t kind);

// The recorder's exit code as text; an unknown code in decimal.
std::string GetRecorderExitText(std::uint32_t code);

// prefix + "_crash_" + identifier, then the extension (none, as given when
// it starts with ".", else after a ".").
std::wstring MakeDumpFileName(const std::wstring& prefix, const std::wstring& id, const std::wstring& extension);

// The existing dumps of the prefix by last-write time (equal times keep the
// name found later).
std::map<std::uint64_t, std::wstring> ListDumps(const std::wstring& folder, const std::wstring& prefix,
                                                const std::wstring& extension);
// Deletes the oldest until fewer than kMaxDumps are left; a dump that
// cannot be deleted is logged and kept.
void RemoveOldDumps(std::map<std::uint64_t, std::wstring>& dumps, const std::wstring& folder);
// The first name of identifier 0 .. 9999 not among the names (letter case
// ignored).
std::wstring PickDumpName(const std::set<std::wstring>& names, const std::wstring& prefix,
                          const std::wstring& extension);
// The path of the next dump in the folder, created when missing; the old
// dumps beyond the limit are removed. An empty folder is the current one
// and gives a bare name.
std::wstring GetNextDumpPath(const std::wstring& folder, const std::wstring& prefix, const std::wstring& extension);

// Writes the dump recorder program to a file of its own in the temporary
// folder, held open for deletion on close, and starts it for each dump:
// the recorder reads this process from outside, which works also when this
// process is in no state to write a dump of itself.
class COutOfProcDumpGen : public dump_gen_base_t {
 public:
  // Empty, with the failure logged, when the recorder cannot be written.
  static std::shared_ptr<COutOfProcDumpGen> Create();
  COutOfProcDumpGen();
  ~COutOfProcDumpGen() override;

  void Generate(std::int32_t kind, const std::wstring& folder, const std::wstring& prefix,
                EXCEPTION_POINTERS* pointers) override;

  // The recorder's eight arguments, its own path first.
  std::wstring BuildCommandLine(std::int32_t kind, const std::wstring& folder, const std::wstring& prefix,
                                EXCEPTION_POINTERS* pointers) const;
  // Starts the recorder and waits for its end; a non-zero exit code throws
  // "Dump generator process failed with %1: %2".
  void RunRecorder(const std::wstring& commandLine) const;
  const std::wstring& GetRecorderPath() const { return m_recorderPath; }

 private:
  void GenerateHere(std::int32_t kind, const std::wstring& folder, const std::wstring& prefix,
                    EXCEPTION_POINTERS* pointers);

  std::wstring m_recorderPath;
  HANDLE m_recorderFile = nullptr;
  HANDLE m_process = nullptr;
};

// Writes a minidump of this process with the system's writer.
class minidump_gen_t : public dump_gen_base_t {
 public:
  // Empty when DbgHelp or its writer is missing; nothing is logged.
  static std::shared_ptr<minidump_gen_t> Create();
  minidump_gen_t();

  void Generate(std::int32_t kind, const std::wstring& folder, const std::wstring& prefix,
                EXCEPTION_POINTERS* pointers) override;

 private:
  using writer_t = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, int, const void*, const void*, const void*);
  HMODULE m_library = nullptr;
  writer_t m_writer = nullptr;
};

// Writes an entry of the exception log into a file of its own.
class legacy_dump_gen_t : public dump_gen_base_t {
 public:
  void Generate(std::int32_t kind, const std::wstring& folder, const std::wstring& prefix,
                EXCEPTION_POINTERS* pointers) override;
};

}  // namespace crash::win32
