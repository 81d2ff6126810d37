/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The dump recorder: a console program without run-time library that
   writes a minidump of a crashed process from outside and keeps the number
   of dumps in the folder bounded. Started by the out-of-process generator
   with eight items:
     recorder <process handle> <exception pointers address> <thread id>
              <minidump type> <maximum dumps> <folder> <prefix>
   It writes nothing to a console: its exit code is its report. The two
   run-time routines it needs come from ntdll, which every process has. */
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <dbghelp.h>
#include <stdarg.h>

#include "core/win/crash/recorder/recorder_codes.h"

/* The longest text the formatter makes, its terminator included. */
#define kTextChars 260

typedef void*(__cdecl* memset_fn)(void*, int, size_t);
typedef int(__cdecl* vsnwprintf_fn)(wchar_t*, size_t, const wchar_t*, va_list);

static memset_fn g_memset;
static vsnwprintf_fn g_vsnwprintf;

/* A routine of ntdll, as a pointer that any function pointer type may be
   cast from without complaint. */
typedef void (*routine_t)(void);

static routine_t NtdllRoutine(const char* name, int missingCode) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll");
  FARPROC routine;
  if (ntdll == NULL) ExitProcess(kRecorderNoNtdll);
  routine = GetProcAddress(ntdll, name);
  if (routine == NULL) ExitProcess((UINT)missingCode);
  return (routine_t)routine;
}

/* The compiler's own calls (zeroed records) land here too. */
void* __cdecl memset(void* target, int value, size_t size) {
  if (g_memset == NULL) g_memset = (memset_fn)NtdllRoutine("memset", kRecorderNoMemset);
  return g_memset(target, value, size);
}

/* At most kTextChars - 1 characters and the terminator; FALSE when the
   text does not fit. */
static BOOL Format(wchar_t* out, const wchar_t* format, ...) {
  va_list args;
  int written;
  if (g_vsnwprintf == NULL) g_vsnwprintf = (vsnwprintf_fn)NtdllRoutine("_vsnwprintf", kRecorderNoVsnwprintf);
  va_start(args, format);
  written = g_vsnwprintf(out, kTextChars - 1, format, args);
  va_end(args);
  out[kTextChars - 1] = L'\0';
  return written >= 0;
}

static BOOL Parse64(const wchar_t* text, LONGLONG* value) { return StrToInt64ExW(text, STIF_SUPPORT_HEX, value); }

static BOOL Parse32(const wchar_t* text, DWORD* value) {
  int parsed = 0;
  if (!StrToIntExW(text, STIF_SUPPORT_HEX, &parsed)) return FALSE;
  *value = (DWORD)parsed;
  return TRUE;
}

/* Passes until fewer than `maximum` dumps are left, so that the new one
   makes the maximum; each pass deletes the oldest by creation time. */
static int RemoveOldDumps(const wchar_t* folder, const wchar_t* prefix, DWORD maximum) {
  wchar_t pattern[kTextChars];
  wchar_t oldestPath[kTextChars];
  if (!Format(pattern, L"%ls\\%ls_*.mdmp", folder, prefix)) return kRecorderCannotDeleteOldDumps;
  for (;;) {
    WIN32_FIND_DATAW found;
    wchar_t oldestName[MAX_PATH];
    ULONGLONG oldestTime = 0;
    DWORD count = 0;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const ULONGLONG created =
            ((ULONGLONG)found.ftCreationTime.dwHighDateTime << 32) | found.ftCreationTime.dwLowDateTime;
        if (count == 0 || created < oldestTime) {
          oldestTime = created;
          lstrcpynW(oldestName, found.cFileName, MAX_PATH);
        }
        ++count;
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    if (count < maximum) return kRecorderSuccess;
    if (!Format(oldestPath, L"%ls\\%ls", folder, oldestName) || !DeleteFileW(oldestPath))
      return kRecorderCannotDeleteOldDumps;
    if (count <= maximum) return kRecorderSuccess;
  }
}

static BOOL SameBitness(HANDLE process) {
  BOOL theirs = FALSE;
  BOOL ours = FALSE;
  return IsWow64Process(process, &theirs) && IsWow64Process(GetCurrentProcess(), &ours) && theirs == ours;
}

static int Record(void) {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  LONGLONG handleValue = 0;
  LONGLONG pointers = 0;
  DWORD threadId = 0;
  DWORD dumpType = 0;
  DWORD maximum = 0;
  HANDLE process;
  DWORD processId;
  wchar_t path[kTextChars];
  FILETIME now;
  HANDLE file;
  MINIDUMP_EXCEPTION_INFORMATION exception;
  int code;

  if (args == NULL || count != 8) return kRecorderBadArgumentCount;
  if (!Parse64(args[1], &handleValue) || !Parse64(args[2], &pointers) || !Parse32(args[3], &threadId) ||
      !Parse32(args[4], &dumpType) || !Parse32(args[5], &maximum)) {
    return kRecorderBadArguments;
  }
  /* A maximum below 1 would have the clean-up delete a dump it never found. */
  if (args[6][0] == L'\0' || args[7][0] == L'\0' || (LONG)maximum < 1) return kRecorderBadArguments;
  process = (HANDLE)(INT_PTR)handleValue;
  processId = GetProcessId(process);

  if (!CreateDirectoryW(args[6], NULL)) {
    if (GetLastError() != ERROR_ALREADY_EXISTS) return kRecorderCannotCreateFolder;
    code = RemoveOldDumps(args[6], args[7], maximum);
    if (code != kRecorderSuccess) return code;
  }

  GetSystemTimeAsFileTime(&now);
  if (!Format(path, L"%ls\\%ls_%u_%u_%I64u.mdmp", args[6], args[7], processId, threadId,
              ((ULONGLONG)now.dwHighDateTime << 32) | now.dwLowDateTime)) {
    return kRecorderBadDumpName;
  }
  file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                     NULL);
  if (file == INVALID_HANDLE_VALUE) return kRecorderCannotCreateFile;

  exception.ThreadId = threadId;
  exception.ExceptionPointers = (PEXCEPTION_POINTERS)(INT_PTR)pointers;
  exception.ClientPointers = TRUE;
  code = kRecorderSuccess;
  if (!MiniDumpWriteDump(process, processId, file, (MINIDUMP_TYPE)dumpType,
                         pointers != 0 && SameBitness(process) ? &exception : NULL, NULL, NULL)) {
    code = RecorderWriterExitCode(GetLastError());
  }
  CloseHandle(file);
  return code;
}

void RecorderMain(void) {
  /* No dialog may ever wait for a user. */
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ExitProcess((UINT)Record());
}
