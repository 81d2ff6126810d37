// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

// The three logging functions handed to the library's initialisation. The
// library may call them from any of its threads; nothing they raise reaches
// it. Short hexadecimal fragments the library writes as messages of their own
// wait, per thread, for that thread's next message and are logged before it.
namespace disklib::vddk::api {

using vddk_log_callback_t = void (*)(const char* format, va_list args);

// Trace lines on the "vdl" channel, noise dropped.
void VddkLogCallback(const char* format, va_list args);
// Warnings, nothing dropped.
void VddkWarnCallback(const char* format, va_list args);
// Errors, followed by the current folder; returns normally.
void VddkPanicCallback(const char* format, va_list args);
// Logs nothing: the callbacks of a library initialised quietly.
void VddkQuietCallback(const char* format, va_list args);

// The texts to log for one formatted message: none, the message, or the
// calling thread's held fragments followed by the message.
std::vector<std::string> SplitVddkLogText(const std::string& text);

}  // namespace disklib::vddk::api
