/* SPDX-License-Identifier: GPL-3.0-or-later */
#ifndef EXTRACT_CORE_WIN_CRASH_RECORDER_RECORDER_CODES_H
#define EXTRACT_CORE_WIN_CRASH_RECORDER_RECORDER_CODES_H

/* The dump recorder's exit codes, shared by the recorder (C, no run-time
   library) and the generator that starts it. */

enum {
  kRecorderSuccess = 0,
  kRecorderBadArgumentCount = 101,
  kRecorderBadArguments = 102,
  kRecorderCannotCreateFolder = 103,
  kRecorderCannotDeleteOldDumps = 104,
  kRecorderBadDumpName = 105,
  kRecorderCannotCreateFile = 106,
  kRecorderWriterFailed = 107,
  kRecorderNoNtdll = 108,
  kRecorderNoMemset = 109,
  kRecorderNoVsnwprintf = 110,
  kRecorderAccessDenied = 111,
  kRecorderInvalidHandle = 112
};

/* The exit code of a failed minidump writer from its last error (low 16
   bits). A failure that left no error is a failure all the same: the
   generator must never report a dump that was not written. */
static inline int RecorderWriterExitCode(unsigned long lastError) {
  switch (lastError & 0xFFFFu) {
    case 5:
      return kRecorderAccessDenied;
    case 6:
      return kRecorderInvalidHandle;
    default:
      return kRecorderWriterFailed;
  }
}

#endif
