// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a stand-in library keeps of the calls made to it for its test: the
// calls it logs as lines, the count of each export's calls, the failures the
// test plants by export and call number, and the calls it holds until the
// test releases them. None of it locks: the stand-in uses it under its own lock.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace standin {

// Into the caller's room, cut to fit with its terminator; the size the whole text needs.
inline std::size_t copy_text(const std::string& text, char* out, std::size_t room) {
  if (out != nullptr && room > 0) {
    const std::size_t n = std::min(text.size(), room - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return text.size();
}

// The test's side: the whole text an export that copies with copy_text gives,
// asked for its size first.
template <class CopyExport>
std::string read_text(CopyExport copy) {
  std::string text(copy(nullptr, 0) + 1, '\0');
  text.resize(std::min(copy(text.data(), text.size()), text.size() - 1));
  return text;
}

// The test's side: the lines of a call log that are calls of the export,
// its name alone or followed by a blank and the call's details.
inline std::vector<std::string> calls_of(const std::string& log, const std::string& name) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = std::min(log.find('\n', at), log.size());
    const std::string line = log.substr(at, end - at);
    if (line == name || line.rfind(name + " ", 0) == 0) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

template <class Failure>
class call_book_t {
 public:
  // Counts a call of the export; its number, from 1.
  std::uint64_t Count(const std::string& name) { return ++m_counts[name]; }
  // The export's calls so far.
  std::uint64_t Calls(const std::string& name) const {
    const auto found = m_counts.find(name);
    return found == m_counts.end() ? 0 : found->second;
  }

  void Log(std::string line) { m_lines.push_back(std::move(line)); }
  // The logged calls, a line each.
  std::string Text() const {
    std::string text;
    for (const std::string& line : m_lines) text += line + "\n";
    return text;
  }

  // The call of that number (from 1) answers the failure; 0 plants it in
  // every call. A later failure for the same number takes the earlier's place;
  // otherwise the first planted that matches answers.
  void Plant(const std::string& name, std::uint64_t call, Failure failure) {
    auto& planted = m_planted[name];
    for (auto& [number, earlier] : planted) {
      if (call != 0 && number == call) {
        earlier = std::move(failure);
        return;
      }
    }
    planted.emplace_back(call, std::move(failure));
  }
  void Unplant(const std::string& name) { m_planted.erase(name); }
  // What is planted for the call of that number; none: nullptr.
  const Failure* Planted(const std::string& name, std::uint64_t call) const {
    const auto found = m_planted.find(name);
    if (found == m_planted.end()) return nullptr;
    for (const auto& [number, failure] : found->second) {
      if (number == 0 || number == call) return &failure;
    }
    return nullptr;
  }
  // Counts the call and gives what is planted for it.
  const Failure* Enter(const std::string& name) { return Planted(name, Count(name)); }

  void Clear() {
    m_counts.clear();
    m_lines.clear();
    m_planted.clear();
  }

 private:
  std::map<std::string, std::uint64_t> m_counts;
  std::vector<std::string> m_lines;
  std::map<std::string, std::vector<std::pair<std::uint64_t, Failure>>> m_planted;
};

// Calls held by export and call number (0: every call of the export) until the
// test releases them. The waits take the stand-in's own lock, held.
class call_holds_t {
 public:
  void Hold(const std::string& name, std::uint64_t call) { m_held[name].push_back(call); }
  void Release(const std::string& name, std::uint64_t call) {
    auto& held = m_held[name];
    held.erase(std::remove(held.begin(), held.end(), call), held.end());
    m_changed.notify_all();
  }
  void ReleaseAll() {
    m_held.clear();
    m_changed.notify_all();
  }

  // A held call waits here until it is released.
  template <class Lock>
  void WaitIfHeld(Lock& lock, const std::string& name, std::uint64_t call) {
    if (!IsHeld(name, call)) return;
    m_waiting[name].push_back(call);
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return !IsHeld(name, call); });
    auto& waiting = m_waiting[name];
    waiting.erase(std::find(waiting.begin(), waiting.end(), call));
  }
  // The calls of the export waiting now.
  int Waiting(const std::string& name) const {
    const auto found = m_waiting.find(name);
    return found == m_waiting.end() ? 0 : static_cast<int>(found->second.size());
  }
  // True while a call of any export waits.
  bool AnyWaiting() const {
    return std::any_of(m_waiting.begin(), m_waiting.end(), [](const auto& entry) { return !entry.second.empty(); });
  }
  // True once the call of that number (0: any call of the export) waits; waits at most `ms`.
  template <class Lock>
  bool WaitUntilWaiting(Lock& lock, const std::string& name, std::uint64_t call, int ms) {
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      const auto found = m_waiting.find(name);
      if (found == m_waiting.end()) return false;
      return call == 0 ? !found->second.empty()
                       : std::find(found->second.begin(), found->second.end(), call) != found->second.end();
    });
  }

 private:
  bool IsHeld(const std::string& name, std::uint64_t call) const {
    const auto found = m_held.find(name);
    if (found == m_held.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [call](std::uint64_t held) { return held == 0 || held == call; });
  }

  std::map<std::string, std::vector<std::uint64_t>> m_held;
  std::map<std::string, std::vector<std::uint64_t>> m_waiting;
  std::condition_variable_any m_changed;
};

}  // namespace standin
