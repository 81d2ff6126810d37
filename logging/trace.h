// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "core/log/trace_scope.h"
#include "logging/channel.h"
#include "logging/thread_states.h"

namespace logging {

// Writes its text on opening and indents every later line of the same
// thread in the same log until it ends; ends with text + " ok." or
// text + " Failed." at the opening line's indentation. Destroyed unfinished
// (an exception left the block) it reports " Failed." by itself. While it
// lives, its text stands on the thread's state for hang reports when the
// thread is registered. Belongs to the thread that opened it; scopes of a
// thread must end in the reverse order of their opening, as locals do.
class trace_t : public i_trace_t {
 public:
  trace_t(const channel_t& channel, const std::string& text);
  // A silent scope writes no opening line but indents and closes as usual.
  trace_t(bool silent, const channel_t& channel, const std::string& text);
  ~trace_t() override;
  trace_t(const trace_t&) = delete;
  trace_t& operator=(const trace_t&) = delete;

  // The finishing operations do nothing once the scope is finished.
  void finish_quietly() override;
  // text + " ok." at trace level.
  void finish_ok() override;
  // text + " Failed." at info level.
  void finish_failed() override;
  // The message alone, at trace level.
  void finish_with_message(const std::string& message);

 private:
  bool finish();

  // A copy (two shared pointers), so a scope never outlives its channel.
  const channel_t m_channel;
  bool m_finished = false;
  const std::string m_text;
  std::shared_ptr<monitoring::CThreadState> m_state;
};

// Failure-only scope: silent while things go well, text + " Failed." when
// destroyed unfinished. It does not indent.
class trace_fail_t : public i_trace_t {
 public:
  trace_fail_t(const channel_t& channel, std::string text);
  ~trace_fail_t() override;
  trace_fail_t(const trace_fail_t&) = delete;
  trace_fail_t& operator=(const trace_fail_t&) = delete;

  // Both only mark the scope finished.
  void finish_quietly() override;
  void finish_ok() override;
  // text + " Failed." at info level and the current depth.
  void finish_failed() override;
  // The message at trace level and the current depth.
  void finish_with_message(const std::string& message);

 private:
  const channel_t m_channel;
  bool m_finished = false;
  const std::string m_text;
  std::shared_ptr<monitoring::CThreadState> m_state;
};

// A scope behind a shared pointer: a trace_fail_t when failOnly is set, else
// a writing trace_t. It ends like a local scope when the last pointer goes.
std::shared_ptr<i_trace_t> make_trace(bool failOnly, const channel_t& channel, const std::string& text);

}  // namespace logging
