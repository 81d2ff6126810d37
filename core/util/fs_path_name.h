// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

namespace util {

// The file-name part of a path as wide text, through the path's own codecvt.
std::wstring fs_get_file_name_w(const boost::filesystem::path& path);

}  // namespace util
