// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/io/in_out.h"

namespace io {

// Kinds of console messages; the program sends only notifications.
inline constexpr std::int32_t kConsoleNotification = 2;

// Sends messages meant for whoever watches the console (errors that end
// the process, notifications from deep inside the library) to every
// registered redirector, framed so that a reader can tell them from plain
// output. Without redirectors errors go to standard error and
// notifications are dropped. The recursive lock is held for a whole
// message, including the calls into the redirectors, so the pieces of one
// message are never interleaved with another; a redirector may write back
// into the multiplexor from the same thread.
class CCoutMultiplexor {
 public:
  CCoutMultiplexor() = default;
  CCoutMultiplexor(const CCoutMultiplexor&) = delete;
  CCoutMultiplexor& operator=(const CCoutMultiplexor&) = delete;

  // The same channel may be registered more than once.
  void Register(const std::shared_ptr<IInOut>& redirector);
  // Removes the first entry holding the same object; none is no error.
  void Remove(const std::shared_ptr<IInOut>& redirector);
  void Clear();
  // On a redirector: "--err:\n", the text, ":err--\n", one WriteLine each.
  void WriteError(const std::string& text);
  // GetAsyncMessageText of the text and kind, one WriteLine per redirector.
  void WriteAsyncNotification(const std::string& text, std::int32_t kind);
  // "--asyncNtf:--named_wn:" + name + ":" + text.
  void WriteNamedNotification(const std::string& name, const std::string& text);

 private:
  void WriteMessage(const std::string& line, const std::string& text);

  std::recursive_mutex m_lock;
  std::vector<std::shared_ptr<IInOut>> m_redirectors;
};

// "--asyncNtf:" + text for a notification, the text itself for other kinds.
std::string GetAsyncMessageText(const std::string& text, std::int32_t kind);

// The process's one multiplexor, created on first use; the runtime context
// hands out this same object.
std::shared_ptr<CCoutMultiplexor> GetProcessCoutMultiplexor();

}  // namespace io
