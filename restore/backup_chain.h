// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "restore/storage_name.h"

namespace stglib {
class CStgPath;
}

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
// last. A full backup is its own chain and is returned as given, unchecked, unless a rollback of
// its own chain key and time lies beside it: a synthetic run that did not end leaves one (it
// renames the full backup after the new point at its end), and the point holds only with it, so
// the chain is that rollback and the full backup. Such a rollback that cannot be opened as a
// storage (the run broke off while making it, before it wrote anything) is left out of every
// chain, with a warning in the log, and so is an older increment of that kind in a forward chain.
// The other files are found in the folder of `path` (the current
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

// The storage is none yet: the run that made it broke off while it formatted it, before it wrote
// anything into it (its format page is short or not marked initialized). False for a storage that
// fails to open for any other reason.
bool IsUnwrittenStorage(const stglib::CStgPath& path);
bool IsUnwrittenStorage(const std::string& path);

// Passes on the failure to open the file at the path, which is no storage yet
// (tstg::CTStgNotInitExc), with the line that says so: "Backup file [%1] was left by a backup run
// that broke off before it wrote anything: it holds no restore point."
[[noreturn]] void RethrowUnwrittenStorage(const std::string& path, const std::exception& failure);

// Whether the first file is a rollback with the chain key and time of the second, a full backup:
// what a synthetic run leaves until its end renames the full backup after the new point. Paths or
// names; only the last component counts.
bool IsRunsOwnRollback(const std::string& rollbackPath, const std::string& fullPath);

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
