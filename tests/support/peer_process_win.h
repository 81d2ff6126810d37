// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Windows half of peer_process.h (include that one): the same peer
// starter over CreateProcessW.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/time_bounds.h"

namespace testsupport {

// A peer program the test starts: a child of the test's own (the crashing
// test program, the dump recorder, the program under test), or a peer on
// 127.0.0.1 port 0 that prints its port. As on Linux, its standard output
// and error are read together in the background through one pipe, every
// wait is bounded by time_bounds.h, and its standard input is a pipe until
// close_stdin or stop. The child inherits the handles the test made
// inheritable (a process handle it is to act on), besides its pipes.
// It is stopped by its process handle: TerminateProcess, then a bounded
// wait for its end, at the latest when the object is destroyed. A program
// that cannot be started counts as one that ended with 127, with the
// system's reason as its output.
class peer_process_t : public peer_output_t<peer_process_t> {
  friend class peer_output_t<peer_process_t>;

 public:
  peer_process_t(std::vector<std::string> argv, const std::string& portPattern, int startSeconds = 10)
      : peer_output_t(std::move(argv)) {
    start();
    await_port(portPattern, startSeconds);
  }

  peer_process_t(std::vector<std::string> argv, const until_output_t& ready) : peer_output_t(std::move(argv)) {
    start();
    await_output(ready);
  }

  peer_process_t(std::vector<std::string> argv, no_wait_t) : peer_output_t(std::move(argv)) { start(); }

  ~peer_process_t() { stop(); }
  peer_process_t(const peer_process_t&) = delete;
  peer_process_t& operator=(const peer_process_t&) = delete;

  DWORD pid() const { return m_pid; }
  HANDLE process_handle() const { return m_process; }

  // Waits up to `seconds` for the peer to end by itself; true when it did.
  bool wait_exit(int seconds) {
    if (m_exited) return true;
    if (m_process == nullptr) return false;
    if (WaitForSingleObject(m_process, static_cast<DWORD>(bound_ms(seconds))) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(m_process, &code);
    m_exitCode = static_cast<int>(code);
    m_exited = true;
    return true;
  }

  // The exit code once the peer has ended (see wait_exit); exit_status is
  // the same on Windows.
  int exit_code() const { return m_exitCode; }
  int exit_status() const { return m_exitCode; }

  void write_stdin(const std::string& bytes) {
    std::size_t done = 0;
    while (m_stdin != nullptr && done < bytes.size()) {
      DWORD written = 0;
      if (!WriteFile(m_stdin, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr) ||
          written == 0) {
        break;
      }
      done += written;
    }
  }

  void close_stdin() {
    if (m_stdin != nullptr) CloseHandle(m_stdin);
    m_stdin = nullptr;
  }

  // TerminateProcess while it still runs, a bounded wait for its end; the
  // reader thread ends with it.
  void stop() {
    close_stdin();
    if (m_process != nullptr && !wait_exit(0)) {
      TerminateProcess(m_process, 1);
      wait_exit(5);
    }
    m_stopReader = true;
    if (m_reader.joinable()) m_reader.join();
    if (m_outRead != nullptr) CloseHandle(m_outRead);
    m_outRead = nullptr;
    if (m_process != nullptr) CloseHandle(m_process);
    m_process = nullptr;
  }

 private:
  // One argument as the C run-time's splitter reads it back: quoted when it
  // is empty or holds blanks or quotes, a quote escaped with a backslash,
  // and the backslashes before a quote (or the closing one) doubled.
  static std::wstring quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
      if (c == L'\\') {
        ++slashes;
        continue;
      }
      out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
      slashes = 0;
      out.push_back(c);
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
  }

  static std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
  }

  void start() {
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    HANDLE outWrite = nullptr;
    HANDLE inRead = nullptr;
    if (!CreatePipe(&m_outRead, &outWrite, &inheritable, 0) || !CreatePipe(&inRead, &m_stdin, &inheritable, 0))
      throw std::runtime_error("CreatePipe failed: " + std::to_string(GetLastError()));
    // The test's own ends stay with the test.
    SetHandleInformation(m_outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(m_stdin, HANDLE_FLAG_INHERIT, 0);

    std::wstring commandLine;
    for (const std::string& arg : m_argv) commandLine += (commandLine.empty() ? L"" : L" ") + quote(widen(arg));
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = outWrite;
    PROCESS_INFORMATION info = {};
    BOOL started = FALSE;
    DWORD error = 0;
    // Wine answers ERROR_INTERNAL_ERROR when the new process ended before
    // it had set itself up, as it now and then does on a loaded machine (its
    // loader could not place itself): started again, a few times, each
    // failure said on the test's standard error.
    for (int attempt = 1;; ++attempt) {
      started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &info);
      error = GetLastError();
      if (started || error != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) break;
      std::fprintf(stderr, "peer_process_t: CreateProcessW of %s failed with %lu; starting it once more\n",
                   m_argv.front().c_str(), static_cast<unsigned long>(error));
    }
    // The child holds its own copies: once it and its children end, the
    // output pipe breaks.
    CloseHandle(outWrite);
    CloseHandle(inRead);
    if (!started) {
      m_output = "CreateProcessW failed with " + std::to_string(error);
      m_outputEnded = true;
      m_exited = true;
      m_exitCode = 127;
      return;
    }
    CloseHandle(info.hThread);
    m_process = info.hProcess;
    m_pid = info.dwProcessId;
    m_reader = std::thread([this] { read_output(); });
  }

  // Takes what the pipe holds now, under m_lock, so that bytes are never
  // read but not yet appended; false once the pipe has ended. Reads only
  // what is there and so never blocks.
  bool drain_locked() const {
    if (m_outputEnded) return false;
    char buffer[4096];
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(m_outRead, nullptr, 0, nullptr, &available, nullptr)) return false;
      if (available == 0) return true;
      DWORD read = 0;
      const DWORD wanted = available < sizeof(buffer) ? available : static_cast<DWORD>(sizeof(buffer));
      if (!ReadFile(m_outRead, buffer, wanted, &read, nullptr) || read == 0) return false;
      m_output.append(buffer, read);
    }
  }

  // Polls the pipe, so that stop can end the reader while a grandchild
  // still holds the pipe's other end.
  void read_output() {
    for (;;) {
      {
        std::lock_guard lock(m_lock);
        const std::size_t before = m_output.size();
        const bool open = drain_locked();
        if (m_output.size() != before) m_changed.notify_all();
        if (!open) break;
      }
      if (m_stopReader) break;
      Sleep(5);
    }
    std::lock_guard lock(m_lock);
    drain_locked();
    m_outputEnded = true;
    m_changed.notify_all();
  }

  static constexpr int kStartAttempts = 3;

  HANDLE m_process = nullptr;
  DWORD m_pid = 0;
  bool m_exited = false;
  int m_exitCode = 0;
  HANDLE m_stdin = nullptr;
  HANDLE m_outRead = nullptr;
  std::atomic<bool> m_stopReader{false};
  std::thread m_reader;
};

}  // namespace testsupport
