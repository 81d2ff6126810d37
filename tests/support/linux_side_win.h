// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Under wine only: Linux programs on the Linux side, started by the test.
// Wine starts a Linux program through CreateProcessW, but hands back no
// process handle, passes none of the caller's pipes and leaves it the test's
// own standard error: so a shell command writes its output and status to
// files that are polled, and a peer is started and stopped by the peer
// keeper (tests/support/peer_keeper.cpp, built for the host in
// build-win/host/), whose keeper process lets go of every inherited stream
// and stops the peer by its process id. Paths the test hands over are the
// Linux side's (linux_path); every wait is bounded (time_bounds.h).

#include "core/win/windows_api.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peer_keeper.h"
#include "tests/support/time_bounds.h"

namespace testsupport {

// The Linux path of a Windows one ("C:/users/..." or "C:\users\..."); a
// path without a drive is the Linux side's already and stays as it is.
inline std::string linux_path(const std::string& path) {
  if (path.size() < 3 || path[1] != ':' || (path[2] != '/' && path[2] != '\\')) return path;
  using convert_t = char*(CDECL*)(const wchar_t*);
  static const auto convert = reinterpret_cast<convert_t>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) throw std::runtime_error("not under wine: no Linux path for " + path);
  const std::wstring wide = std::filesystem::path(path).make_preferred().wstring();
  char* unix = convert(wide.c_str());
  if (unix == nullptr) throw std::runtime_error("no Linux path for " + path);
  std::string result = unix;
  ::HeapFree(::GetProcessHeap(), 0, unix);
  // dosdevices/c: is a link to drive_c: a path without the colon, which
  // option lists (socat's) would split at.
  const auto device = result.find("/dosdevices/c:/");
  if (device != std::string::npos) result.replace(device, 15, "/drive_c/");
  return result;
}

// Every path in a text (a command line, "name=X:/..."), up to a quote, a
// blank or a comma, as the Linux side's: "X:/..." ones through linux_path
// (a drive letter follows no letter or digit: "https://" is no path), and
// rooted ones ("/work/...") with the separators std::filesystem joins
// them with on Windows turned into slashes.
inline std::string linux_paths_in(const std::string& text) {
  static const std::regex anyPath(R"((^|[^A-Za-z0-9])([A-Za-z]:[/\\][^'"\s,]*|/[^'"\s,]*))");
  std::string result;
  auto last = text.cbegin();
  for (auto it = std::sregex_iterator(text.begin(), text.end(), anyPath); it != std::sregex_iterator(); ++it) {
    const auto start = text.cbegin() + it->position(2);
    result.append(last, start);
    std::string path = (*it)[2].str();
    if (path.front() == '/') {
      for (char& c : path)
        if (c == '\\') c = '/';
    } else {
      path = linux_path(path);
    }
    result += path;
    last = start + it->length(2);
  }
  result.append(last, text.cend());
  return result;
}

// One argument on a Windows command line, as wine splits it again.
inline std::wstring quoted_argument(const std::string& argument) {
  std::wstring wide(argument.begin(), argument.end());
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : wide) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Starts a Linux program; false when wine refused to.
inline bool launch_linux(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const auto& argument : argv) line += (line.empty() ? L"" : L" ") + quoted_argument(argument);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  if (process.hThread != nullptr) ::CloseHandle(process.hThread);
  if (process.hProcess != nullptr) ::CloseHandle(process.hProcess);
  return true;
}

// A file name of this build tree no other call of any test process takes.
inline std::string linux_side_scratch(const std::string& stem) {
  static std::atomic<unsigned> next{0};
  const std::string dir = std::string(EXTRACT_BINARY_DIR) + "/tests/linux-side";
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir + "/" + stem + "-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(next++);
}

inline bool wait_for_file(const std::string& path, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms(seconds));
  std::error_code ignored;
  while (!std::filesystem::exists(path, ignored)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::string whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command on the Linux side (its Windows paths made Linux
// ones) and returns its standard output and error; the exit status goes to
// `status` (-1 when it did not end within `seconds`).
inline std::string run_linux(const std::string& command, int* status = nullptr, int seconds = 60) {
  const std::string base = linux_side_scratch("run");
  const std::string script = "{ " + linux_paths_in(command) + "\n} >'" + base + ".out' 2>&1; echo $? >'" + base +
                             ".part' && mv '" + base + ".part' '" + base + ".status'";
  int code = -1;
  std::string output;
  if (launch_linux({"/bin/sh", "-c", script}) && wait_for_file(base + ".status", seconds)) {
    code = std::atoi(whole_file(base + ".status").c_str());
    output = whole_file(base + ".out");
  }
  std::error_code ignored;
  for (const char* suffix : {".out", ".status", ".part"}) std::filesystem::remove(base + suffix, ignored);
  if (status != nullptr) *status = code;
  return output;
}

// A Linux peer on 127.0.0.1 port 0 that prints its port, kept by the peer
// keeper while this object lives: port() as the keeper read it, output()
// what the peer printed so far (the keeper's log of it, rewritten as it
// grows). Windows paths in the arguments go over as Linux paths.
class linux_peer_t {
 public:
  linux_peer_t(std::vector<std::string> argv, const std::string& portPattern, int startSeconds = 10)
      : m_state(linux_side_scratch("peer") + ".state") {
    for (auto& argument : argv) argument = linux_paths_in(argument);
    std::vector<std::string> keeper{std::string(EXTRACT_BINARY_DIR) + "/host/peer_keeper", "start", m_state,
                                    portPattern, "--"};
    keeper.insert(keeper.end(), argv.begin(), argv.end());
    // The keeper's own complaint, should the peer not start, lands beside the state file.
    std::string line;
    for (const auto& argument : keeper) line += (line.empty() ? "'" : " '") + shell_quoted(argument) + "'";
    if (!launch_linux({"/bin/sh", "-c", line + " >'" + m_state + ".start' 2>&1"}) ||
        !wait_for_state(startSeconds + 15))
      throw std::runtime_error("peer " + argv.front() + " did not start: " + whole_file(m_state + ".start"));
  }
  ~linux_peer_t() { stop(); }
  linux_peer_t(const linux_peer_t&) = delete;
  linux_peer_t& operator=(const linux_peer_t&) = delete;

  int port() const { return m_port; }
  // Asked of the keeper, so that a line the peer printed before it answered
  // the test is there, as it would be in peer_process_t's output.
  std::string output() const { return keeper_output(m_state); }

  // Waits up to `seconds` for a line of the output to match `pattern`.
  bool wait_for(const std::string& pattern, int seconds) const {
    const std::regex wanted(pattern);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms(seconds));
    for (;;) {
      if (std::regex_search(whole_file(m_state + ".log"), wanted)) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The keeper stops the peer by its process id; bounded by the keeper's own wait.
  void stop() {
    if (m_stopped) return;
    m_stopped = true;
    launch_linux({std::string(EXTRACT_BINARY_DIR) + "/host/peer_keeper", "stop", m_state});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms(40));
    std::error_code ignored;
    while (std::filesystem::exists(m_state, ignored) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Once the keeper has ended, nothing of the peer is left behind.
    if (!std::filesystem::exists(m_state, ignored)) {
      std::filesystem::remove(m_state + ".log", ignored);
      std::filesystem::remove_all(m_state + ".asks", ignored);
    }
    std::filesystem::remove(m_state + ".start", ignored);
  }

 private:
  static std::string shell_quoted(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
  }

  bool wait_for_state(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms(seconds));
    for (;;) {
      std::ifstream in(m_state);
      int port = 0;
      long pid = 0;
      if (in >> port >> pid && port > 0) {
        m_port = port;
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string m_state;
  int m_port = 0;
  bool m_stopped = false;
};

}  // namespace testsupport
