// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/crash/crash_trigger.h"

#include <exception>

#include "core/log/line_sink.h"

namespace crash {
namespace {

const logging::core_log_t& Log() { return logging::core_logs::general; }

}  // namespace

void deinit_seq_t::AddHandler(std::uint64_t key, std::shared_ptr<ICrashHandler> handler) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_handlers[key] = std::move(handler);
}

void deinit_seq_t::RemoveHandler(std::uint64_t key) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_handlers.erase(key);
}

void deinit_seq_t::Execute() {
  const auto trace = Log().trace_scope("Executing crash handlers.");
  try {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& entry : m_handlers) {
      const std::shared_ptr<ICrashHandler> handler = entry.second;
      if (handler) handler->Execute();
    }
  } catch (const std::exception& e) {
    trace->finish_failed();
    Log().error_exc("Crash handlers cannot be executed.", e);
    return;
  }
  trace->finish_quietly();
  Log().trace("Crash handlers were successfully executed.");
}

namespace win32 {

crash_trigger_t& crash_trigger_t::Instance() {
  static crash_trigger_t trigger;
  return trigger;
}

crash_trigger_t::crash_trigger_t(generator_factory_t createGenerator)
    : m_createGenerator(createGenerator ? std::move(createGenerator) : generator_factory_t(&CreateDumpGenerator)) {}

void crash_trigger_t::SetDumpLocation(const std::wstring& folder, const std::wstring& prefix) {
  m_folder = folder;
  m_prefix = prefix;
}

namespace {

constexpr DWORD kTriggerStackOverflow = 0xC00000FD;

struct fresh_stack_call_t {
  crash_trigger_t* trigger;
  EXCEPTION_POINTERS* pointers;
  LONG decision;
  void* caller;
};

}  // namespace

LONG crash_trigger_t::OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  if (m_disabled) return EXCEPTION_EXECUTE_HANDLER;
  // After a stack overflow the few pages left cannot carry the dump's
  // preparation: it runs on a fiber of its own, as the generator's start of
  // the recorder does.
  if (pointers != nullptr && pointers->ExceptionRecord != nullptr &&
      pointers->ExceptionRecord->ExceptionCode == kTriggerStackOverflow) {
    bool converted = false;
    void* caller = ConvertThreadToFiber(nullptr);
    if (caller != nullptr)
      converted = true;
    else if (GetLastError() == ERROR_ALREADY_FIBER)
      caller = CurrentFiber();
    fresh_stack_call_t call{this, pointers, EXCEPTION_EXECUTE_HANDLER, caller};
    void* fiber = caller != nullptr ? CreateFiber(0,
                                                  [](void* parameter) {
                                                    auto& c = *static_cast<fresh_stack_call_t*>(parameter);
                                                    c.decision = c.trigger->ProcessException(c.pointers);
                                                    SwitchToFiber(c.caller);
                                                  },
                                                  &call)
                                    : nullptr;
    if (fiber != nullptr) {
      SwitchToFiber(fiber);
      DeleteFiber(fiber);
      if (converted) ConvertFiberToThread();
      return call.decision;
    }
    if (converted) ConvertFiberToThread();
  }
  return ProcessException(pointers);
}

LONG crash_trigger_t::ProcessException(EXCEPTION_POINTERS* pointers) {
  try {
    GenerateDump(pointers);
    RunCrashHandlers();
    if (m_previous != nullptr) return m_previous(pointers);
  } catch (const std::exception& e) {
    Log().error_exc("Cannot process an unhandled exception.", e);
  } catch (...) {
    Log().error("Cannot process an unhandled exception.");
  }
  return EXCEPTION_EXECUTE_HANDLER;
}

void crash_trigger_t::GenerateDump(EXCEPTION_POINTERS* pointers) {
  try {
    Log().info("Trying to generate crash dump");
    const std::shared_ptr<dump_gen_base_t> generator = m_createGenerator();
    generator->Generate(kDumpKindFromSettings, m_folder, m_prefix, pointers);
  } catch (const std::exception& e) {
    Log().error_exc("Cannot generate crash dump.", e);
  }
}

void crash_trigger_t::RunCrashHandlers() {
  try {
    m_handlers->Execute();
  } catch (const std::exception& e) {
    Log().error_exc(e);
  }
}

LONG WINAPI TopLevelExceptionFilter(EXCEPTION_POINTERS* pointers) {
  return crash_trigger_t::Instance().OnUnhandledException(pointers);
}

void InstallCrashTrigger(const std::wstring& folder, const std::wstring& prefix) {
  crash_trigger_t& trigger = crash_trigger_t::Instance();
  trigger.SetDumpLocation(folder, prefix);
  // The filter the C run-time installed at start would hand the crash to a
  // debugger; the trigger ends it: the previous filter stays unset.
  SetUnhandledExceptionFilter(&TopLevelExceptionFilter);
}

}  // namespace win32
}  // namespace crash
