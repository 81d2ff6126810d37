// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace stglib::tstg {

class IStg;

// What a folder of a storage says of the backup run that wrote it, read from its item records
// (StgLib/stglib/shared/restorepoint/run_marks.h): the items of the run that are not there or whose
// update is not completed, in the order the run named them. A run is the union of the item names
// its items carry; a folder whose items name none counts as unfinished only when none of its items
// was completed, and then its items are given. Empty for a run that ended, a folder that is not
// there or holds no item, and a storage that is no local one of the current format (whose items
// are read as before). A damaged run mark is refused with its own text.
std::vector<std::string> FindUnfinishedRunItems(IStg& storage, const std::string& folderPath);

}  // namespace stglib::tstg
