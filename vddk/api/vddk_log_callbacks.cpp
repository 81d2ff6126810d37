// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/api/vddk_log_callbacks.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <type_traits>

#include "core/util/fs_path_name.h"
#include "core/util/str_helpers.h"
#include "logging/channels.h"
#include "logging/exc_report.h"
#include "vddk/vddk_log_texts.h"

namespace disklib::vddk::api {

namespace {

constexpr std::size_t kFirstFormatBuffer = 256;
// A fragment is "0x" and at most four more characters.
constexpr std::size_t kMaxFragmentLength = 6;

// The most held fragments take; a longer run of them is logged as it stands
// before the next fragment is held.
constexpr std::size_t kMaxHeldFragments = 4096;

// Hexadecimal fragments waiting for this thread's next message; dropped
// unlogged when the thread ends. Plain storage with no destructor: the
// Windows build frees a thread_local's storage before it runs the
// destructor at the thread's end, which would then free what lies there.
struct held_fragments_t {
  std::size_t size;
  char text[kMaxHeldFragments];
};
thread_local held_fragments_t t_fragments;
static_assert(std::is_trivially_destructible_v<held_fragments_t>);

std::string FormatVa(const char* format, va_list args) {
  if (!format) return std::string();
  std::vector<char> buffer(kFirstFormatBuffer);
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    const int written = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    if (written < 0) return std::string();
    if (static_cast<std::size_t>(written) < buffer.size()) return std::string(buffer.data(), written);
    buffer.resize(static_cast<std::size_t>(written) + 1);
  }
}

std::string CurrentFolder() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? std::string() : util::fs_path_to_utf8(folder);
}

bool IsFragment(const std::string& text) {
  return text.size() <= kMaxFragmentLength && text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

std::vector<std::string> SplitVddkLogText(const std::string& text) {
  std::string line = util::str_replace_all(text, "\r\n", "\n");
  while (!line.empty() && line.back() == '\n') line.pop_back();
  std::vector<std::string> result;
  if (line.empty()) return result;
  held_fragments_t& held = t_fragments;
  const auto release = [&] {
    if (held.size == 0) return;
    result.emplace_back(held.text, held.size);
    held.size = 0;
  };
  if (IsFragment(line)) {
    if (held.size + line.size() > kMaxHeldFragments) release();
    std::memcpy(held.text + held.size, line.data(), line.size());
    held.size += line.size();
    return result;
  }
  release();
  result.push_back(std::move(line));
  return result;
}

void VddkLogCallback(const char* format, va_list args) {
  try {
    const std::string text = FormatVa(format, args);
    if (IsVddkNoiseText(text)) return;
    const bool pluginsMissing = text.find("Could not load default plugins") != std::string::npos;
    for (const std::string& entry : SplitVddkLogText(text)) {
      logging::channels::vdl().trace(util::str_format("[vddk] %1", entry));
      // The library then runs without its transports: say where it looked.
      if (pluginsMissing) logging::channels::vdl().warning("Failed to load library from path %1.", CurrentFolder());
    }
  } catch (const std::exception& e) {
    logging::LogErrorText(e);
  }
}

void VddkWarnCallback(const char* format, va_list args) {
  try {
    for (const std::string& entry : SplitVddkLogText(FormatVa(format, args))) {
      logging::channels::vdl().warning("[vddk] warn %1", entry);
    }
  } catch (const std::exception& e) {
    logging::LogErrorText(e);
  }
}

void VddkPanicCallback(const char* format, va_list args) {
  try {
    for (const std::string& entry : SplitVddkLogText(FormatVa(format, args))) {
      logging::channels::vdl().error("[vddk] Fatal VDDK error: %1", entry);
    }
    logging::channels::vdl().info(util::str_format("Current working directory was %1.", CurrentFolder()));
  } catch (const std::exception& e) {
    logging::LogErrorText(e);
  }
}

void VddkQuietCallback(const char*, va_list) {}

}  // namespace disklib::vddk::api
