// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cpprest/asyncrt_utils.h>

#include <string>

// cloud keeps its texts in UTF-8; the HTTP library's (URIs, headers, JSON,
// reason phrases) are UTF-8 on Linux and UTF-16 on Windows, converted where
// the two meet. Text that is not valid UTF-8 (or UTF-16) fails the
// conversion instead of changing silently.
namespace amazon_rest {

inline utility::string_t ToLibText(const std::string& text) { return utility::conversions::to_string_t(text); }
inline std::string FromLibText(const utility::string_t& text) { return utility::conversions::to_utf8string(text); }

}  // namespace amazon_rest
