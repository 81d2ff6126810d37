// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/process_env.h"
#include "core/util/registry.h"
#include "core/util/singleton_manager.h"
#include "core/util/win_module.h"
#include "ddboost/ddboost_creds.h"
#include "ddboost/ddboost_lib_ctx.h"
#include "ddboost/ddboost_options.h"
#include "tests/logging/log_capture.h"
#include "tests/support/memory_registry.h"
#include "tests/support/standin_calls.h"
#include "tests/support/standin_path.h"
#include "tests/support/temp_dir.h"

namespace ddboosttest {

// A service folder as the data-mover service lays it out, holding a copy of
// one build of the stand-in as x64/ddboost/libDDBoost.dll; made once per
// process and build, so every load of it shares the stand-in's state.
class service_folder_t {
 public:
  static const service_folder_t& Of(const std::string& standin) {
    static service_folder_t full("ddboost");
    static service_folder_t withoutHaInfo("ddboost_no_ha");
    return standin == "ddboost" ? full : withoutHaInfo;
  }

  const std::string& Folder() const { return m_dir.path(); }
  std::string LibraryFolder() const { return m_dir / "x64/ddboost"; }
  std::string LibraryPath() const { return LibraryFolder() + "/libDDBoost.dll"; }

 private:
  explicit service_folder_t(const std::string& standin) {
    std::filesystem::create_directories(LibraryFolder());
    std::filesystem::copy_file(testsupport::standin_path(standin), LibraryPath());
  }

  testsupport::temp_dir_t m_dir;
};

// The stand-in's controls, on a load of its own that keeps its state alive
// while the client loads and frees the library.
class standin_t {
 public:
  explicit standin_t(const std::string& path) : m_module(win::win_dynamic_dll_t::Load(path)) {}

  void Reset(const std::string& root) const { Call<void (*)(const char*)>("standin_reset")(root.c_str()); }
  void SetOs(const std::string& text) const { Call<void (*)(const char*)>("standin_set_os")(text.c_str()); }
  void SetRmdirDone(bool done) const { Call<void (*)(int)>("standin_set_rmdir_done")(done ? 1 : 0); }
  // `call` counts from 1; 0 fails every call.
  void Fail(const std::string& name, int call, std::int32_t status) const {
    Call<void (*)(const char*, int, std::int32_t)>("standin_fail")(name.c_str(), call, status);
  }
  void LieUnits(std::uint32_t count, std::int32_t status) const {
    Call<void (*)(std::uint32_t, std::int32_t)>("standin_lie_units")(count, status);
  }
  int Calls(const std::string& name) const { return Call<int (*)(const char*)>("standin_calls")(name.c_str()); }
  int OpenConnections() const { return Call<int (*)()>("standin_open_connections")(); }
  void SetCapability(std::uint32_t word) const { Call<void (*)(std::uint32_t)>("standin_set_capability")(word); }
  // The ddp_write of this number (from 1) reports `by` bytes fewer than it wrote.
  void ShortWrite(int call, std::uint64_t by) const {
    Call<void (*)(int, std::uint64_t)>("standin_short_write")(call, by);
  }
  // The ddp_read of this number (from 1) reports `by` bytes fewer than it read.
  void ShortRead(int call, std::uint64_t by) const {
    Call<void (*)(int, std::uint64_t)>("standin_short_read")(call, by);
  }
  void HoldReads(bool hold) const { Call<void (*)(int)>("standin_hold_reads")(hold ? 1 : 0); }
  int HeldReads() const { return Call<int (*)()>("standin_held_reads")(); }
  void SetFreeSpace(std::uint64_t bytes) const { Call<void (*)(std::uint64_t)>("standin_set_free_space")(bytes); }
  // 1: a directory starts again after its last entry; 2: its position never moves; 0: listings end.
  void EndlessDirectories(int mode) const { Call<void (*)(int)>("standin_endless_directories")(mode); }
  int OpenFiles() const { return Call<int (*)()>("standin_open_files")(); }
  // Every call that fills a record takes the next reply of `run` (tests/standin/standin_feed.h).
  void Feed(const std::string& run) const {
    Call<void (*)(const std::uint8_t*, std::size_t)>("standin_feed")(
        reinterpret_cast<const std::uint8_t*>(run.data()), run.size());
  }
  void SetNetworkBytes(std::uint64_t bytes) const {
    Call<void (*)(std::uint64_t)>("standin_set_network_bytes")(bytes);
  }
  bool DriveLog(const std::string& message, std::int32_t level) const {
    return Call<int (*)(const char*, std::int32_t)>("standin_drive_log")(message.c_str(), level) != 0;
  }
  // Every call made, as "name details".
  std::vector<std::string> CallLog() const {
    const std::string text = standin::read_text(Call<std::size_t (*)(char*, std::size_t)>("standin_call_log"));
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The lines of CallLog that start with `name`.
  std::vector<std::string> CallsOf(const std::string& name) const {
    return standin::calls_of(standin::read_text(Call<std::size_t (*)(char*, std::size_t)>("standin_call_log")), name);
  }
  std::vector<std::uint8_t> Config() const { return Bytes("standin_config"); }
  std::vector<std::uint8_t> ClientRecord() const { return Bytes("standin_client_record"); }

 private:
  template <class Function>
  Function Call(const char* name) const {
    void* address = m_module->GetProcAddress(name);
    if (!address) throw std::runtime_error(std::string("stand-in control missing: ") + name);
    return reinterpret_cast<Function>(address);
  }
  std::vector<std::uint8_t> Bytes(const char* name) const {
    const auto read = Call<std::size_t (*)(std::uint8_t*, std::size_t)>(name);
    std::vector<std::uint8_t> bytes(read(nullptr, 0));
    read(bytes.data(), bytes.size());
    return bytes;
  }

  std::shared_ptr<win::win_dynamic_dll_t> m_module;
};

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline win::memory_registry_t& Registry() { return testsupport::memory_registry(); }

// One test's world: the registry naming the service folder (and the given
// DWORD values), the executable's facts, storage systems as folders under a
// fresh root, and a fresh library context before and after.
class ddboost_scope_t {
 public:
  using values_t = std::vector<std::pair<std::wstring, std::uint32_t>>;

  explicit ddboost_scope_t(const values_t& values = {}, const std::string& standin = "ddboost")
      : m_folder(service_folder_t::Of(standin)),
        m_facts(win::SetModuleFacts(
            {[] { return std::wstring(L"/opt/kolva/bin/extract.exe"); },
             [](const std::wstring&, win::fixed_file_info_t& info) {
               info.fileVersionMS = (9u << 16) | 5u;
               info.fileVersionLS = (4u << 16) | 2866u;
             }})),
        m_standin(m_folder.LibraryPath()) {
    Registry().SetString(ddboost::kDDBoostRegistryKey, L"TransportSvcPath",
                         std::filesystem::path(m_folder.Folder()).wstring(), win::kRegSz, win::reg_view_t::k32);
    for (const auto& [name, value] : values) {
      Registry().SetDword(ddboost::kDDBoostRegistryKey, name, value, win::reg_view_t::k32);
    }
    std::filesystem::create_directories(m_root / "dd1/SU");
    m_standin.Reset(m_root.path());
    Renew();
  }
  ~ddboost_scope_t() {
    Renew();
    win::SetModuleFacts(std::move(m_facts));
  }
  ddboost_scope_t(const ddboost_scope_t&) = delete;
  ddboost_scope_t& operator=(const ddboost_scope_t&) = delete;

  const standin_t& Standin() const { return m_standin; }
  const service_folder_t& Folder() const { return m_folder; }
  // Storage systems are folders here; "dd1" with its unit "SU" exists.
  std::string Root() const { return m_root.path(); }
  std::string Unit(const std::string& inner = std::string()) const {
    return m_root / ("dd1/SU" + (inner.empty() ? std::string() : "/" + inner));
  }
  void AddCreds(std::uint32_t encryption = 0, const std::wstring& user = L"backup",
                const std::wstring& password = L"secret") const {
    ddboost::CDDBoostLibCtx::Instance()->GetCredsMngr()->Add(L"dd1", L"SU", user, password, encryption);
  }
  // Releases the library context, as the process's exit does.
  static void Renew() {
    util::CSingletonManager::Dispose();
    util::CSingletonManager::Init();
  }

 private:
  testsupport::memory_registry_scope_t m_registry;
  const service_folder_t& m_folder;
  win::module_facts_t m_facts;
  standin_t m_standin;
  testsupport::temp_dir_t m_root;
};

}  // namespace ddboosttest
