// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/cout_multiplexor.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>

#include "core/util/format.h"
#include "logging/channels.h"

namespace io {

namespace {

using guard_t = std::lock_guard<std::recursive_mutex>;

// Frames console messages and passes them to the registered redirectors in the order of
// registration. Registration, removal and writing share one list under one recursive lock, and
// writing walks a copy of that list. A redirector that throws a standard exception costs only its
// own message: the failure goes to the cli log channel and the next redirector is served.
std::string address_text(const void* object) { return util::to_str(reinterpret_cast<std::uintptr_t>(object)); }

}  // namespace

void CCoutMultiplexor::Register(const std::shared_ptr<IInOut>& redirector) {
  guard_t guard(m_lock);
  logging::channels::cli().info(
      util::str_format("Registering stdin/stdout redirector: '%1'.", address_text(redirector.get())));
  m_redirectors.push_back(redirector);
}

void CCoutMultiplexor::Remove(const std::shared_ptr<IInOut>& redirector) {
  guard_t guard(m_lock);
  logging::channels::cli().info(
      util::str_format("Removing stdin/stdout redirector: '%1'.", address_text(redirector.get())));
  // Compares object addresses and erases a single entry, so a redirector registered twice still
  // receives messages after one Remove.
  const auto found =
      std::find_if(m_redirectors.begin(), m_redirectors.end(),
                   [&](const std::shared_ptr<IInOut>& entry) { return entry.get() == redirector.get(); });
  if (found != m_redirectors.end()) m_redirectors.erase(found);
}

void CCoutMultiplexor::Clear() {
  guard_t guard(m_lock);
  // Leaves before the log line, so clearing an empty list is silent.
  if (m_redirectors.empty()) return;
  logging::channels::cli().info("Clearing collection of cout multiplexors.");
  m_redirectors.clear();
}

void CCoutMultiplexor::WriteError(const std::string& text) {
  guard_t guard(m_lock);
  // Standard error gets the bare text, without the frame lines that redirectors receive.
  if (m_redirectors.empty()) {
    std::cerr << text << '\n';
    std::cerr.flush();
    return;
  }
  // A copy: a redirector may register or remove redirectors from inside WriteLine.
  const std::vector<std::shared_ptr<IInOut>> redirectors = m_redirectors;
  for (const std::shared_ptr<IInOut>& redirector : redirectors) {
    // An exception skips the remaining pieces for this redirector only.
    try {
      redirector->WriteLine("--err:\n");
      redirector->WriteLine(text);
      redirector->WriteLine(":err--\n");
    } catch (const std::exception& e) {
      // Reported to the log and not through WriteError, which would call the failing redirector
      // again. The null test matters because a std::string must not be built from a null pointer.
      logging::channels::cli().warning("Cannot write error message [%1] over redirector. Error: [%2]", text,
                                       std::string(e.what() != nullptr ? e.what() : ""));
    }
  }
}

// Sends the framed line; the unframed text serves only the warning. With no redirectors the loop
// has nothing to visit and the message is dropped.
void CCoutMultiplexor::WriteMessage(const std::string& line, const std::string& text) {
  guard_t guard(m_lock);
  const std::vector<std::shared_ptr<IInOut>> redirectors = m_redirectors;
  for (const std::shared_ptr<IInOut>& redirector : redirectors) {
    try {
      redirector->WriteLine(line);
    } catch (const std::exception& e) {
      logging::channels::cli().warning("Cannot write message message [%1] over redirector. Error: [%2]", text,
                                       std::string(e.what() != nullptr ? e.what() : ""));
    }
  }
}

void CCoutMultiplexor::WriteAsyncNotification(const std::string& text, std::int32_t kind) {
  WriteMessage(GetAsyncMessageText(text, kind), text);
}

// Name "job" with text "done" is sent as "--asyncNtf:--named_wn:job:done".
void CCoutMultiplexor::WriteNamedNotification(const std::string& name, const std::string& text) {
  WriteMessage("--asyncNtf:--named_wn:" + name + ":" + text, text);
}

std::string GetAsyncMessageText(const std::string& text, std::int32_t kind) {
  // Text "done" becomes "--asyncNtf:done" for kind 2 and stays "done" for kind 1.
  return kind == kConsoleNotification ? "--asyncNtf:" + text : text;
}

std::shared_ptr<CCoutMultiplexor> GetProcessCoutMultiplexor() {
  // The language makes this initialisation thread-safe, so simultaneous first callers get the same
  // object.
  static const std::shared_ptr<CCoutMultiplexor> multiplexor = std::make_shared<CCoutMultiplexor>();
  return multiplexor;
}

}  // namespace io
