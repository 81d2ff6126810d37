// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace logging {

// Installs into core what core reaches through interfaces of its own
// because it lies below this library:
// - log lines and exception reports (logging::i_line_sink_t): the channels
//   of the process log;
// - options (util::i_core_options_t): CAgentOptions::Instance();
// - performance events (perf::i_perf_event_sink_t): CPerfLogger::Instance();
// - thread registration (synch::i_thread_registrar_t): the thread-state
//   collection, through monitoring::thread_state_scope_t;
// - the file-access check (security::SetProcessFilesAccessCheck):
//   CCommonLibCtx::Instance()->CheckFilesAccess.
// Each forwards to the process-wide object at the time of the call and
// creates nothing itself. The program calls this first thing at start-up;
// the process log, the options object, the runtime context, the
// performance logger and the thread-state collection also call it when they
// are created, so none of them can be in use while core still goes without
// it. Later calls do nothing; any thread may call it.
void InstallCoreServices();

}  // namespace logging
