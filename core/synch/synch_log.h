#pragma once

#include <exception>
#include <functional>
#include <string>

// The few log calls the synchronisation layer makes, kept in one place until
// the log core is linked in. Nothing here throws to the caller.
namespace synch::log {

// An error line with `text`, then the exception's text and the thread it came from.
void error_exc(const std::string& text, const std::exception& e) noexcept;
// The exception's text and the thread it came from, at error level.
void error_exc(const std::exception& e) noexcept;
// The exception's text as one error line.
void exception(const std::exception& e) noexcept;

// Tests watch the lines written here; an empty function restores the default.
using line_hook_t = std::function<void(const std::string& line)>;
void set_line_hook(line_hook_t hook);

}  // namespace synch::log
