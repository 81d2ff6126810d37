// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace testsupport {

// The file name ending of the stand-in libraries that extract_standin builds.
#if defined(_WIN32)
inline constexpr char kStandinSuffix[] = ".dll";
#else
inline constexpr char kStandinSuffix[] = ".so";
#endif

// The path of the stand-in library extract_standin(<name>) builds.
inline std::string standin_path(const std::string& name) {
  return std::string(EXTRACT_BINARY_DIR) + "/standin/" + name + kStandinSuffix;
}

}  // namespace testsupport
