#pragma once

#include <exception>
#include <functional>
#include <string>

// The few log lines of the foundation layers go through here until the
// process log (logging::channel_t) is linked below them; then only the body
// of write() changes. Tags are channel tags: "" is the general channel.
namespace util::log_seam {

enum class level_t { trace, info, warning, error };

// Never throws: a line that cannot be written is dropped.
void write(level_t level, const std::string& tag, const std::string& text) noexcept;
// An error line with the text, then the exception's what() (or "Exception
// message is not available.") as a continuation line.
void write_exc(const std::string& tag, const std::string& text, const std::exception& e) noexcept;

using sink_t = std::function<void(level_t level, const std::string& tag, const std::string& text)>;
// Replaces where lines go (tests capture them); an empty sink restores the
// default, which writes to stderr. Returns the sink that was installed.
sink_t set_sink(sink_t sink);

}  // namespace util::log_seam
