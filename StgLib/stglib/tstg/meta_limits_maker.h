// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace stglib::tstg {

// Has the storage library context make its metadata cache limits from the options.
void InstallMetaLimitsMaker();

}  // namespace stglib::tstg
