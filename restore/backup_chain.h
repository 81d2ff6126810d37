// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "restore/storage_name.h"

namespace restore {

// Extensions of the three kinds of backup file, compared without regard to case.
inline constexpr const char* kFullBackupExt = "ksf";
inline constexpr const char* kIncrementalBackupExt = "ksi";
inline constexpr const char* kReverseIncrementalBackupExt = "ksr";

// Kind code of a file that is not a full backup; it also says on which side in time of that file
// the rest of its chain lies.
inline constexpr std::int32_t kIncrementalKind = 0;         // the others are not later
inline constexpr std::int32_t kReverseIncrementalKind = 1;  // the others are not earlier

// The files of the chain that holds the restore point of `path`, from the requested file to the
// full backup: the requested file first (before files of its own timestamp too), the full backup
// last. A full backup is its own chain and
// is returned as given, unchecked. The other files are found in the folder of `path` (the current
// folder for a bare name) by their extensions and the chain key and timestamp of their names, and
// are named the way `path` is: "x.ksi" gives "x.ksf", "./x.ksi" gives "./x.ksf". In the Windows
// build a file name typed in another case than its folder lists it is replaced by the listed one
// first, so its chain is the one its own name gives; the Linux build takes names exactly. When
// several listed names equal it without regard to case and none exactly (a folder that tells case
// apart), the search's failure gets the line "[A] and [a] both name this file without regard to
// case." ("[A], [a] and [a2] all ..." for more).
//
// "File not found: [%1]" when the named incremental file is not there (a chain built without it
// would restore another point); "File [%1] is not among the backup files its folder lists (a
// name that is not UTF-8 is not listed)." when it is there but the listing leaves it out; "File
// %1 is not supported." for another extension; "Cannot find full backup for %1" when no full
// backup of the chain lies on the required side.
std::vector<std::string> FindBackupChain(const std::string& path);

// kIncrementalKind for "ksi", kReverseIncrementalKind for "ksr"; "File %1 is not supported." else.
std::int32_t GetBackupFileKind(const std::string& fileName);

// The parsed names of the regular files directly in the folder with the extension, ascending by
// timestamp. Equal timestamps keep no defined order.
std::vector<SStorageNameParts> ListChainCandidates(const std::string& folder, const std::string& extension);

// Keeps, in their order, the candidates with the reference's chain key that lie on the given side
// of it in time: not earlier when keepNotEarlier, else not later. Equal timestamps stay.
void FilterChainCandidates(const SStorageNameParts& reference, bool keepNotEarlier,
                           std::vector<SStorageNameParts>& candidates);

}  // namespace restore
