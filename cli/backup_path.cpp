// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/backup_path.h"

#include "StgLib/stglib/stg_path.h"
#include "cli/backup_file_open.h"
#include "cli/command.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/str_helpers.h"
#include "fs/path_factory.h"
#include "restore/backup_chain.h"

namespace {

constexpr const char* kNotOnThisHost = "[%1] %2; this program opens backup files on this host.";

// Where the back-ends the storage library knows keep their files, by the platform word before
// "://" (compared without regard to case).
struct backend_place_t {
  const char* platform;
  const char* place;
};
constexpr backend_place_t kBackendPlaces[] = {
    {"s3", "is on an S3 bucket"},
    {"AmazonS3RestApiFs", "is on an S3 bucket"},
    {"glacier", "is in a Glacier vault"},
    {"AmazonGlacierRestApiFs", "is in a Glacier vault"},
    {"nfc", "is on a vSphere datastore"},
    {"nfs", "is on an NFS share"},
    {"nfs3", "is on an NFS share"},
    {"nfs41", "is on an NFS share"},
    {"storeonce", "is on a StoreOnce appliance"},
    {"fakestoreonce", "is on a StoreOnce appliance"},
    {"ddboost", "is on a DD Boost appliance"},
    {"tdatafs", "is on a tape"},
    {"TapeFs", "is on a tape"},
};

std::string BackendPlace(const stglib::CStgPath& path) {
  if (!path.GetExtentLocation().IsEmpty()) return "is on an extent of a remote storage service";
  for (const backend_place_t& backend : kBackendPlaces) {
    if (util::str_is_equal_no_case(path.GetPlatform(), backend.platform)) return backend.place;
  }
  return "names the [" + path.GetPlatform() + "] back-end";
}

bool IsIncrementName(const std::string& path) {
  const std::string::size_type dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = path.substr(dot + 1);
  return util::str_is_equal_no_case(extension, restore::kIncrementalBackupExt) ||
         util::str_is_equal_no_case(extension, restore::kReverseIncrementalBackupExt);
}

// The path parsed as the storage library parses it, refused unless it is a path of this host.
stglib::CStgPath CheckNotOnBackend(const std::string& path) {
  stglib::CStgPath parsed(path);
  if (!parsed.GetExtentLocation().IsEmpty() ||
      !util::str_is_equal_no_case(parsed.GetPlatform(), stglib::CStgPath::kHostFsPlatform))
    throw exc::runtime_exc_t(kNotOnThisHost, path, BackendPlace(parsed));
  return parsed;
}

void CheckOpens(const std::string& path, const stglib::CStgPath& parsed) {
  const std::string failure = BackupFileOpenFailure(parsed.GetPath());
  if (!failure.empty()) throw exc::runtime_exc_t("Backup file [%1] cannot be opened: %2.", path, failure);
}

// The word before "://" at the start of the text, as the path factory reads a back-end's prefix
// ("tdatafs:\\" too); empty for a path of this host. A word with a separator belongs to a folder
// of this host ("/data/x://y"), and a single letter is a drive ("C://out" on Windows).
std::string SchemeOf(const std::string& path) {
  if (fslib::IsTapeDataFsPath(path)) return "tdatafs";
  const std::string::size_type colon = path.find(':');
  if (colon == std::string::npos || colon < 2 || path.compare(colon, 3, "://") != 0) return "";
  const std::string word = path.substr(0, colon);
  return word.find_first_of("/\\") == std::string::npos ? word : "";
}

}  // namespace

void CheckOutputDirOnThisHost(const std::string& outputDir) {
  const std::string scheme = SchemeOf(outputDir);
  if (scheme.empty()) return;
  throw CCommandLineValueExc(
      util::str_format("Output folder [%1] names the [%2] back-end; this program restores into folders on this host.",
                       outputDir, scheme));
}

void CheckBackupPathOnThisHost(const std::string& path) { CheckOpens(path, CheckNotOnBackend(path)); }

std::vector<std::string> FindBackupChainOnThisHost(const std::string& path) {
  const stglib::CStgPath parsed = CheckNotOnBackend(path);
  if (IsIncrementName(path)) CheckOpens(path, parsed);
  return restore::FindBackupChain(path);
}
