// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/temp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/exc/exceptions.h"
#include "core/posix/errno_exc.h"

namespace posix {
namespace {

const char kDefaultTempFolder[] = "/tmp/KolvaBackup/";
constexpr mode_t kPrivateMode = 0700;

std::mutex g_folderLock;
std::string g_folder = kDefaultTempFolder;

std::string WithoutFinalSlash(const std::string& folder) {
  std::string out = folder;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// mkdir with 0700, then the checks on whatever stands at the path.
void MakePrivateFolder(const std::string& folder) {
  const std::string path = WithoutFinalSlash(folder);
  if (mkdir(path.c_str(), kPrivateMode) != 0 && errno != EEXIST) {
    const int error = errno;
    throw errno_exc_t("Failed to create directory '" + path + "'", error);
  }
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    const int error = errno;
    throw errno_exc_t("lstat64(%1) has failed.", path, error);
  }
  if (S_ISLNK(info.st_mode)) {
    throw exc::runtime_exc_t("The temporary folder [%1] is a symbolic link and is not used.", path);
  }
  if (!S_ISDIR(info.st_mode)) throw exc::runtime_exc_t("The temporary folder [%1] is not a folder.", path);
  if (info.st_uid != geteuid()) {
    throw exc::runtime_exc_t("The temporary folder [%1] belongs to another user (uid %2) and is not used.", path,
                             util::to_str(static_cast<std::uint32_t>(info.st_uid)));
  }
  if ((info.st_mode & 077) != 0 && chmod(path.c_str(), kPrivateMode) != 0) {
    const int error = errno;
    throw errno_exc_t("chmod(%1) has failed.", path, error);
  }
}

}  // namespace

std::string get_temp_folder() {
  std::lock_guard<std::mutex> guard(g_folderLock);
  return g_folder;
}

std::string set_temp_folder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(g_folderLock);
  std::string previous = g_folder;
  g_folder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  return previous;
}

std::string get_temp_file_path(const std::string& name) { return get_temp_folder() + name; }

bool get_temp_alternative_path(const std::string& path, std::string& out) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  out = get_temp_folder();
  if (slash + 1 == path.size()) {
    out += '.';
  } else {
    out.append(path, slash + 1, std::string::npos);
  }
  return true;
}

bool is_in_temp_folder(const std::string& path) {
  const std::string folder = get_temp_folder();
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
}

int temp_open_flags(const std::string& path) { return is_in_temp_folder(path) ? O_NOFOLLOW : 0; }

void ensure_temp_folder() { MakePrivateFolder(get_temp_folder()); }

void create_private_folders(const std::string& folder) {
  const std::string root = get_temp_folder();
  const std::string target = WithoutFinalSlash(folder);
  if (target + "/" != root && !is_in_temp_folder(target)) {
    throw exc::runtime_exc_t("The folder [%1] does not lie in the temporary folder.", folder);
  }
  MakePrivateFolder(root);
  for (std::string::size_type at = root.size(); at <= target.size(); ++at) {
    if (at == target.size() || target[at] == '/') {
      if (at > root.size()) MakePrivateFolder(target.substr(0, at));
    }
  }
}

bool get_log_ageing_settings(std::uint64_t& maxSize, std::uint32_t& maxCount) { return false; }

}  // namespace posix
