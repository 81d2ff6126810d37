// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/win/crash/dump_generators.h"
#include "core/win/windows_api.h"

namespace crash {

// Work done after a crash dump, before the process ends.
class ICrashHandler {
 public:
  virtual ~ICrashHandler() = default;
  virtual void Execute() = 0;
};

// The crash handlers in the order of their keys. A second crashing thread
// waits in Execute until the first has run them.
class deinit_seq_t {
 public:
  // Replaces a handler of the same key.
  void AddHandler(std::uint64_t key, std::shared_ptr<ICrashHandler> handler);
  void RemoveHandler(std::uint64_t key);
  // A throwing handler stops the walk; its failure is logged with
  // "Crash handlers cannot be executed." and not passed on.
  void Execute();

 private:
  std::mutex m_lock;
  std::map<std::uint64_t, std::shared_ptr<ICrashHandler>> m_handlers;
};

namespace win32 {

// What the operating system calls for an exception nobody handles: a dump
// through the generator chosen for the crash, the crash handlers, then the
// filter installed before (or EXCEPTION_EXECUTE_HANDLER). No failure leaves
// it. Disabled, it returns at once, so that a termination the program
// performs itself leaves no dump.
class crash_trigger_t {
 public:
  using filter_t = LONG(WINAPI*)(EXCEPTION_POINTERS*);
  using generator_factory_t = std::function<std::shared_ptr<dump_gen_base_t>()>;

  // The process's trigger, created on first use.
  static crash_trigger_t& Instance();

  // Processes use Instance(); separate triggers serve tests. The factory
  // defaults to CreateDumpGenerator.
  explicit crash_trigger_t(generator_factory_t createGenerator = {});

  // One way.
  void Disable() { m_disabled = true; }
  bool IsDisabled() const { return m_disabled; }

  LONG OnUnhandledException(EXCEPTION_POINTERS* pointers);
  // Steps of OnUnhandledException after the disabled test, on whatever
  // stack it runs.
  LONG ProcessException(EXCEPTION_POINTERS* pointers);
  void GenerateDump(EXCEPTION_POINTERS* pointers);
  void RunCrashHandlers();

  const std::shared_ptr<deinit_seq_t>& GetHandlers() const { return m_handlers; }
  // Where dumps go: an empty folder is the current one; prefix "KA" at first.
  void SetDumpLocation(const std::wstring& folder, const std::wstring& prefix);
  void SetPreviousFilter(filter_t filter) { m_previous = filter; }

 private:
  std::shared_ptr<deinit_seq_t> m_handlers = std::make_shared<deinit_seq_t>();
  filter_t m_previous = nullptr;
  std::wstring m_folder;
  std::wstring m_prefix = L"KA";
  volatile bool m_disabled = false;
  generator_factory_t m_createGenerator;
};

// The process's top-level exception filter: the trigger's OnUnhandledException.
LONG WINAPI TopLevelExceptionFilter(EXCEPTION_POINTERS* pointers);

// Sets the dump location of the process's trigger and makes its filter the
// process's; the filter installed before is not called.
void InstallCrashTrigger(const std::wstring& folder, const std::wstring& prefix);

}  // namespace win32
}  // namespace crash
