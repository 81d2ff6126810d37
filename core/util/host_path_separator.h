// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace util {

// The separator the host's own paths are built with; the characters that
// separate their parts (in the Linux build "\" is a character of a name); and
// whether such a path may begin with a network or extended-length prefix
// ("\\server\share\", "\\?\C:\"), whose parts no folder can be made of.
#if defined(_WIN32)
inline constexpr wchar_t kHostPathSeparatorW = L'\\';
inline constexpr char kHostPathSeparators[] = "\\/";
inline constexpr bool kHostPathPrefixes = true;
#else
inline constexpr wchar_t kHostPathSeparatorW = L'/';
inline constexpr char kHostPathSeparators[] = "/";
inline constexpr bool kHostPathPrefixes = false;
#endif

}  // namespace util
