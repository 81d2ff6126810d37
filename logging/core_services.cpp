// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/core_services.h"

#include <mutex>

#include "core/log/line_sink.h"
#include "core/perf/perf_event.h"
#include "core/security/files_access.h"
#include "core/synch/thread_registrar.h"
#include "core/util/core_options.h"
#include "logging/channel.h"
#include "logging/channels.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/options/options.h"
#include "logging/perf_log.h"
#include "logging/thread_registration.h"
#include "logging/trace.h"

namespace logging {
namespace {

// Forwards what core asks for through its own interfaces to the process-wide log channels,
// options, performance logger, thread-state scopes and runtime context. InstallCoreServices
// creates one adapter per interface and hands it to core, after which calls run from core through
// the adapter to the target. The adapters have no data members of their own, so they add no
// locking; the one exception is the registration object, which owns a scope for its caller.
// Targets are looked up inside each call, so installing the adapters does not by itself create the
// objects behind them.
class process_log_sink_t : public i_line_sink_t {
 public:
  void write(core_channel_t channel, core_level_t level, const std::string& text) override {
    // The untagged channel is a short-lived one, as the exception reports use.
    if (channel == core_channel_t::kUntagged)
      write_to(channel_t(), level, text);
    else
      write_to(tagged(channel), level, text);
  }

  std::unique_ptr<i_trace_t> open_fail_trace(core_channel_t channel, const std::string& text) override {
    // The temporary channel lives only until the return statement ends, so the trace object cannot
    // rely on a reference to it afterwards.
    if (channel == core_channel_t::kUntagged) return std::make_unique<trace_fail_t>(channel_t(), text);
    return std::make_unique<trace_fail_t>(tagged(channel), text);
  }

  std::unique_ptr<i_trace_t> open_trace(core_channel_t channel, const std::string& text) override {
    if (channel == core_channel_t::kUntagged) return std::make_unique<trace_t>(channel_t(), text);
    return std::make_unique<trace_t>(tagged(channel), text);
  }

  // The caller sees only a void pointer, but make_shared remembers the real type, so dropping the
  // last copy still runs the destructor of indent_scope_t.
  std::shared_ptr<void> open_indent(core_channel_t channel) override {
    if (channel == core_channel_t::kUntagged) return std::make_shared<indent_scope_t>();
    return std::make_shared<indent_scope_t>(tagged(channel));
  }

 private:
  // Everything except kCli maps to the general channel, kUntagged included, so callers must test
  // for kUntagged before they come here.
  static const channel_t& tagged(core_channel_t channel) {
    return channel == core_channel_t::kCli ? channels::cli() : channels::general();
  }

  // There is no default branch: a level outside the four listed writes nothing.
  static void write_to(const channel_t& target, core_level_t level, const std::string& text) {
    switch (level) {
      case core_level_t::kTrace:
        target.trace(text);
        break;
      case core_level_t::kInfo:
        target.info(text);
        break;
      case core_level_t::kWarning:
        target.warning(text);
        break;
      case core_level_t::kError:
        target.error(text);
        break;
    }
  }
};

// Nothing is cached here: each getter asks CAgentOptions again, so core sees the value that is
// current at the time of its call.
class agent_options_t : public util::i_core_options_t {
 public:
  std::uint32_t GetBufReaderMaxDataSize() const override { return CAgentOptions::Instance().GetBufReaderMaxDataSize(); }
  std::int32_t GetMaxRwFlushCntr() const override { return CAgentOptions::Instance().GetMaxRwFlushCntr(); }
  std::int32_t GetMtaThreadMaxIdleMs() const override { return CAgentOptions::Instance().GetMtaThreadMaxIdleMs(); }
  std::uint32_t GetPosixFileWriteRetryCount() const override {
    return CAgentOptions::Instance().GetPosixFileWriteRetryCount();
  }
  std::uint32_t GetWinFileWriteRetryCount() const override {
    return CAgentOptions::Instance().GetWinFileWriteRetryCount();
  }
  std::uint32_t GetWinFileWriteRetryMaxTimeoutMsec() const override {
    return CAgentOptions::Instance().GetWinFileWriteRetryMaxTimeoutMsec();
  }
  bool IsOutOfProcDumpGen() const override { return CAgentOptions::Instance().IsOutOfProcDumpGen(); }
  std::string GetMiniDumpModeType() const override { return CAgentOptions::Instance().GetMiniDumpModeType(); }
  std::uint32_t GetMiniDumpModeMask() const override { return CAgentOptions::Instance().GetMiniDumpModeMask(); }
};

class perf_logger_sink_t : public perf::i_perf_event_sink_t {
 public:
  bool IsStarted() const override { return perf::CPerfLogger::Instance().IsStarted(); }
  bool IsEnabled(std::int32_t id) const override {
    return perf::CPerfLogger::Instance().GetEnabledEvents().IsEnabled(id);
  }
  bool IsGroupEnabled(std::int32_t id) const override {
    return perf::CPerfLogger::Instance().GetEnabledEvents().IsGroupEnabled(id);
  }
  // Passes the event on without asking IsStarted or IsEnabled first. The payload is handed over as
  // a bare pointer and is not copied here, so it must stay valid for the duration of the call.
  void WriteEvent(std::int32_t id, std::uint64_t size, const void* payload) override {
    perf::CPerfLogger::Instance().WriteEvent(id, size, payload);
  }
  void Flush() override { perf::CPerfLogger::Instance().Flush(); }
};

class thread_states_registrar_t : public synch::i_thread_registrar_t {
 public:
  std::unique_ptr<i_registration_t> register_thread(const std::string& role, std::uint64_t parentThreadId) override {
    return std::make_unique<registration_t>(role, parentThreadId);
  }

 private:
  // Ties the scope to the object returned to core: the scope starts in the constructor and ends
  // when the caller destroys the registration, so the caller must keep it for as long as the
  // thread should count as registered.
  class registration_t : public i_registration_t {
   public:
    registration_t(const std::string& role, std::uint64_t parentThreadId) : m_scope(role, parentThreadId) {}

   private:
    monitoring::thread_state_scope_t m_scope;
  };
};

// An exception from the context's check reaches core unchanged. This object must not be given to
// SetFilesAccessPermissions, because the context would then lead each check back to itself.
class runtime_context_check_t : public security::IFilesAccessPermissions {
 public:
  void Check(const std::wstring& path) override { CCommonLibCtx::Instance()->CheckFilesAccess(path); }
};

}  // namespace

void InstallCoreServices() {
  static std::once_flag installed;
  // Threads that arrive during the first call wait for it, so all five services are in place
  // whenever this returns. If a step throws, the flag stays unset and the next call repeats the
  // whole list.
  std::call_once(installed, [] {
    // The line sink goes first, so a line core logs during the later steps can already reach the
    // process log.
    set_line_sink(std::make_shared<process_log_sink_t>());
    util::set_core_options(std::make_shared<agent_options_t>());
    perf::SetPerfEventSink(std::make_shared<perf_logger_sink_t>());
    synch::set_thread_registrar(std::make_shared<thread_states_registrar_t>());
    security::SetProcessFilesAccessCheck(std::make_shared<runtime_context_check_t>());
  });
}

}  // namespace logging
