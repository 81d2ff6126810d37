// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log/log_file.h"
#include "core/util/process_env.h"
#include "core/util/registry.h"
#include "core/util/singleton_manager.h"
#include "core/util/text_conv.h"
#include "core/util/win_module.h"
#include "logging/log.h"
#include "storeonce/storeonce_options.h"
#include "storeonce/storeonce_retry_clock.h"
#include "storeonce/storeonce_sdk.h"
#include "tests/support/memory_registry.h"
#include "tests/support/standin_calls.h"
#include "tests/support/standin_path.h"
#include "tests/support/temp_dir.h"

namespace sotest {

// what() of the exception the action throws.
inline std::string WhatOf(const std::function<void()>& action) {
  // Returning a marker when nothing is thrown makes a text comparison fail with a readable
  // message. Exceptions not derived from std::exception pass through to the caller.
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

inline win::memory_registry_t& Registry() { return testsupport::memory_registry(); }

// Uses the same key and 32-bit view as "TransportSvcPath". The value has no effect on a context
// that has already read its options.
inline void SetOption(const wchar_t* name, std::uint32_t value) {
  Registry().SetDword(storeonce::kStoreOnceOptionsKey, name, value, win::reg_view_t::k32);
}

// A process log whose file is at a path the test chooses; it keeps its lines.
class path_log_file_t : public logging::receiver::log_file_t {
 public:
  explicit path_log_file_t(std::string path) : m_path(std::move(path)) {}
  // Text is gathered in memory and nothing is written at the path, which exists just to be
  // reported.
  void write(const std::string& text) override { m_text += text; }
  std::string get_path() const override { return m_path; }
  std::string get_line_end() const override { return "\n"; }
  std::uint64_t get_size() const override { return 0; }
  void compress_into(const std::shared_ptr<util::zip_writer_t>&) override {}
  const std::string& text() const { return m_text; }

 private:
  std::string m_path;
  std::string m_text;
};

// Retry waits that take no time: the clock moves by each wait, which is kept.
class fake_clock_t {
 public:
  // The installed functions capture this object's address, which is why copying is deleted and why
  // the destructor must take them out again.
  fake_clock_t() {
    storeonce::retry_clock_t clock;
    clock.now = [this] { return m_now; };
    clock.sleep = [this](std::chrono::seconds wait) {
      // A 5 second wait records 5 and moves the clock 5 seconds on, so retry loops that watch a
      // deadline still reach it, without any real delay.
      m_waits.push_back(wait.count());
      m_now += wait;
    };
    m_previous = storeonce::SetRetryClock(std::move(clock));
  }
  // Without this, the process would go on calling functions that refer to a destroyed object.
  // Nested clocks must end in reverse order.
  ~fake_clock_t() { storeonce::SetRetryClock(std::move(m_previous)); }
  fake_clock_t(const fake_clock_t&) = delete;
  fake_clock_t& operator=(const fake_clock_t&) = delete;

  const std::vector<std::int64_t>& Waits() const { return m_waits; }

 private:
  std::chrono::steady_clock::time_point m_now{};
  std::vector<std::int64_t> m_waits;
  storeonce::retry_clock_t m_previous;
};

// A fresh library context over a copy of the stand-in placed where the
// registry's "TransportSvcPath" says, with the file version the test
// chooses (the Linux build's libraries carry none). Servers live under
// Servers(). Options set before Reload() are what the new context reads.
class standin_scope_t {
 public:
  // Prepares everything the context will look for (library, registry path, version) and renews the
  // context last. In the Windows version layout the upper 16 bits hold the major number, so the
  // default 0x00180000 means 24.0.
  explicit standin_scope_t(const std::string& standin = "storeonce", std::uint32_t versionMS = 0x00180000,
                           std::uint32_t versionLS = 0) {
    // The registry is given just the "svc" folder; the subfolders below it must match the ones the
    // library context adds when it searches.
    const std::filesystem::path folder = std::filesystem::path(m_dir.path()) / "svc" / "x64" / "storeonce";
    std::filesystem::create_directories(folder);
    m_library = (folder / "libHpStoreOnce.dll").string();
    std::filesystem::copy_file(testsupport::standin_path(standin), m_library);
    std::filesystem::create_directories(Servers());
    Registry().SetString(storeonce::kStoreOnceOptionsKey, L"TransportSvcPath",
                         util::utf8_to_wstr((std::filesystem::path(m_dir.path()) / "svc").string()), win::kRegSz,
                         win::reg_view_t::k32);
    SetVersion(versionMS, versionLS);
    m_control = win::LoadLibraryShared(m_library);
    Call<void (*)(const char*)>("standin_storeonce_reset")(Servers().c_str());
    Reload();
  }
  // The context goes first, while the library copy, its folder and the registry still exist; these
  // members are destroyed after this body has run.
  ~standin_scope_t() {
    util::CSingletonManager::Dispose();
    util::CSingletonManager::Init();
    win::SetModuleFacts(m_previousFacts);
  }
  standin_scope_t(const standin_scope_t&) = delete;
  standin_scope_t& operator=(const standin_scope_t&) = delete;

  void SetVersion(std::uint32_t versionMS, std::uint32_t versionLS) {
    win::module_facts_t facts;
    // Reports the same version for any path. The numbers are captured by value because the
    // function is called long after SetVersion has returned.
    facts.fileVersion = [versionMS, versionLS](const std::wstring&, win::fixed_file_info_t& info) {
      info.fileVersionMS = versionMS;
      info.fileVersionLS = versionLS;
    };
    win::module_facts_t previous = win::SetModuleFacts(std::move(facts));
    // SetVersion may be called again by a test. Just the first call sees the facts from before
    // this scope; saving later ones would make the destructor restore the test's own.
    if (!m_factsSet) m_previousFacts = std::move(previous);
    m_factsSet = true;
  }
  // A new library context, which reads the options again.
  static void Reload() {
    // Disposes of all managed singletons, so credentials added to the old context are lost and
    // pointers into it must not be used afterwards.
    util::CSingletonManager::Dispose();
    util::CSingletonManager::Init();
  }

  std::string Servers() const { return m_dir.path() + "/servers"; }
  const std::string& LibraryPath() const { return m_library; }

  template <class Function>
  Function Call(const char* name) const {
    void* address = m_control->GetProcAddress(name);
    if (address == nullptr) throw std::runtime_error(std::string("stand-in lacks ") + name);
    return reinterpret_cast<Function>(address);
  }
  // The record keeps growing during a test, so checks on a single step compare the counts before
  // and after it.
  std::string Calls() const {
    return standin::read_text(Call<std::size_t (*)(char*, std::size_t)>("standin_storeonce_calls"));
  }
  void Script(const char* function, const std::vector<std::int32_t>& statuses) const {
    Call<void (*)(const char*, const std::int32_t*, std::uint32_t)>("standin_storeonce_script")(
        function, statuses.data(), static_cast<std::uint32_t>(statuses.size()));
  }

 private:
  // Declared first, so it is in place before the constructor writes to the registry and is the
  // last member to go. Likewise m_control follows m_dir, so this handle is released before the
  // folder is removed.
  testsupport::memory_registry_scope_t m_registry;
  testsupport::temp_dir_t m_dir;
  std::string m_library;
  std::shared_ptr<win::win_dynamic_dll_t> m_control;
  win::module_facts_t m_previousFacts;
  bool m_factsSet = false;
};

}  // namespace sotest
