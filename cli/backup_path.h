// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// The program opens backup files on this host. A path of a back-end (an S3 bucket, a vSphere
// datastore, an extent of a remote storage service, ...) needs a connection that only a caller of
// the storage library sets up, so such a path is refused in one line that names where it points:
// "[<path>] is on an S3 bucket; this program opens backup files on this host.". A file of this
// host that cannot be opened fails in one line as well: "Backup file [<path>] cannot be opened:
// <the system's reason>.".
void CheckBackupPathOnThisHost(const std::string& path);

// The chain of the backup file at the path, found after the path's check. The chain of an
// increment is found from its folder, so its file is checked to open first; a full backup is its
// own chain, found without opening anything, and its caller checks it once the command runs. A
// name without a backup file's extension is left to the chain discovery, which names what it does
// not support.
std::vector<std::string> FindBackupChainOnThisHost(const std::string& path);

// A restore's output folder is a folder of this host: the restore makes it and its machine folders
// on the host, so a back-end's path there ("NullFs://sink", "s3://bucket/out", ...) would make a
// host folder of that name and then send the files to the back-end. Such a folder is refused,
// before anything is made, in one line that names it and its scheme, as a command-line error
// (CCommandLineValueExc): "Output folder [NullFs://sink] names the [NullFs] back-end; this
// program restores into folders on this host.".
void CheckOutputDirOnThisHost(const std::string& outputDir);
