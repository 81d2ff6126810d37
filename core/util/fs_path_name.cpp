// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/fs_path_name.h"

namespace util {

std::wstring fs_get_file_name_w(const boost::filesystem::path& path) { return path.filename().wstring(); }

}  // namespace util
