// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace util {

// The separator the host's own paths are built with.
#if defined(_WIN32)
inline constexpr wchar_t kHostPathSeparatorW = L'\\';
#else
inline constexpr wchar_t kHostPathSeparatorW = L'/';
#endif

}  // namespace util
