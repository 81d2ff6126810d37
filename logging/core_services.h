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
// creates nothing itself. Every program calls this first, before anything
// logs, reads an option or starts a thread: the program's start-up
// (InstallRuntimeServices), the test environments, the benchmarks' main and
// the fuzz programs. Until then core drops its lines, reads the default
// options, registers no thread and checks no path. The process-wide objects
// do not call it, so that they need nothing above them. Later calls do
// nothing; any thread may call it.
void InstallCoreServices();

}  // namespace logging
