// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "core/exc/exceptions.h"

// Text of what a call throws, for tests that compare messages. Each helper answers
// kNoException when the call returns normally, so a missing failure never matches a message.
namespace testsupport {

inline constexpr const char* kNoException = "<no exception>";
// Marks the what() text of an exception that is not an exc::exc_base_t.
inline constexpr const char* kForeignPrefix = "<foreign> ";

// The whole what() text (trace lines included) of the E that `f` throws; other exceptions pass through.
template <class E = std::exception, class F>
std::string what_of(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const E& e) {
    return e.what();
  }
  return kNoException;
}

// The first (innermost) message of the E that `f` throws; other exceptions pass through.
template <class E = exc::exc_base_t, class F>
std::string first_msg_of(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const E& e) {
    return e.get_first_msg();
  }
  return kNoException;
}

// As first_msg_of, but any other std::exception answers kForeignPrefix followed by its what().
template <class F>
std::string first_msg_or_foreign_of(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const exc::exc_base_t& e) {
    return e.get_first_msg();
  } catch (const std::exception& e) {
    return std::string(kForeignPrefix) + e.what();
  }
  return kNoException;
}

// The first line of what_of: the message of the step that failed, without the trace.
template <class F>
std::string first_line_of(F&& f) {
  const std::string text = what_of(std::forward<F>(f));
  return text.substr(0, text.find('\n'));
}

}  // namespace testsupport
