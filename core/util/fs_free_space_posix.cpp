// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/fs_free_space.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/posix/errno_exc.h"
#include "core/posix/path_utils.h"
#include "core/security/files_access.h"
#include "core/util/fs_helpers.h"
#include "core/util/fs_path_name.h"
#include "core/util/readable.h"
#include "core/util/str_helpers.h"

// Decides whether a folder's file system has room for a number of bytes and throws when it has
// not. After the access check, a path under the datastore root goes to the process-wide query and
// any other path to std::filesystem::space. The default query spawns perl with an embedded script
// and turns its exit status into true, false or an exception. The query pointer is shared by all
// threads, so a mutex guards both its reading and its replacement.
extern char** environ;

namespace util {
namespace {

const std::string kVmfsRoot = "/vmfs/volumes/";

std::mutex g_queryLock;
std::shared_ptr<IVmfsFreeSpaceQuery> g_query;

// Hands out a shared_ptr copy, so the lock is not held while a query runs, and a query replaced in
// the meantime lives until its last call ends. The default query is created on first use.
std::shared_ptr<IVmfsFreeSpaceQuery> CurrentQuery() {
  std::lock_guard<std::mutex> guard(g_queryLock);
  if (!g_query) g_query = std::make_shared<CVmfsToolFreeSpaceQuery>();
  return g_query;
}

// Starts the program and returns its exit status.
int RunAndWait(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // The argument list must end with a null pointer. The strings still belong to `args`, which
  // therefore has to outlive the spawn call.
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawnError = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns its error number instead of setting errno.
  if (spawnError != 0) throw posix::errno_exc_t("Failed to start [%1].", program, spawnError);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, 0) == -1) {
      const int error = errno;
      // A signal handled by this process can interrupt the wait; the child has not been reaped
      // then, so wait again.
      if (error == EINTR) continue;
      throw posix::errno_exc_t("waitpid() function call has failed.", error);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) throw posix::errno_exc_t("Child was terminated by signal.", errno);
    if (WIFSTOPPED(status)) continue;
    throw posix::errno_exc_t("Child was terminated.", errno);
  }
}

}  // namespace

CVmfsToolFreeSpaceQuery::CVmfsToolFreeSpaceQuery(std::string toolPath, std::string perlPath)
    : m_toolPath(std::move(toolPath)), m_perlPath(std::move(perlPath)) {}

const std::string& CVmfsToolFreeSpaceQuery::Script() {
  // Exit 1 only for too little room; 2 for a tool that cannot be run or
  // gives no usable answer (perl's own failures exit with 255).
  static const std::string script = R"PERL(
use strict;
my ($volume, $requested, $tool) = @ARGV;
if (!-x $tool) { print STDERR "$tool doesn't exists\n"; exit 2; }
my $out;
if (!open($out, '-|', $tool, '-P', $volume)) { print STDERR "Failed to run $tool: $!\n"; exit 2; }
my ($mount, $capacity, $available, $device);
while (my $line = <$out>) {
  if ($line =~ /^File system label \(if any\):\s*(\S.*)\s*$/) { $mount = "/vmfs/volumes/" . $1; }
  if ($line =~ /Capacity ([0-9]*) .*, ([0-9]*) .*avail/) { $capacity = $1; $available = $2; $device = $volume; }
}
close($out);
if (!defined($mount) || !defined($capacity)) {
  print STDERR "vmkfstools command doesn't return necessary fields\n";
  exit 2;
}
if ($available < $requested) {
  print STDERR "Insufficient disk space on " . $mount . ". Only " . $available . " bytes available.\n";
  exit 1;
}
print "available space:" . $available . " bytes on " . $mount . "\n";
exit 0;
)PERL";
  return script;
}

bool CVmfsToolFreeSpaceQuery::HasFreeSpace(const std::string& volume, std::uint64_t requested) {
  const std::string perl = m_perlPath.empty() ? PathUtils::getCommandFullPath("perl") : m_perlPath;
  // "--" ends perl's own switches: the arguments are data.
  const int status = RunAndWait(perl, {perl, "-e", Script(), "--", volume, to_str(requested), m_toolPath});
  // With 400 bytes reported available, a request for 400 exits with 0 and one for 500 exits with
  // 1. Statuses such as 2 or 255 become an exception, so a broken query is not taken for a full
  // volume.
  if (status == 0) return true;
  if (status == kInsufficientSpaceExit) return false;
  throw exc::runtime_exc_t("The free-space query ended with exit status %1.", util::to_str(status));
}

std::shared_ptr<IVmfsFreeSpaceQuery> set_vmfs_free_space_query(std::shared_ptr<IVmfsFreeSpaceQuery> query) {
  std::lock_guard<std::mutex> guard(g_queryLock);
  // Taken out under the same lock that CurrentQuery uses. It is null when no query was set or used
  // before; handing that null back later simply selects the default again.
  std::shared_ptr<IVmfsFreeSpaceQuery> previous = std::move(g_query);
  g_query = query ? std::move(query) : std::make_shared<CVmfsToolFreeSpaceQuery>();
  return previous;
}

bool fs_is_vmfs_path(const std::string& path, std::string& volume) {
  if (path.size() < kVmfsRoot.size() || !str_is_equal_no_case(path.substr(0, kVmfsRoot.size()), kVmfsRoot)) {
    return false;
  }
  // The search starts after the 14 characters of the root: "/vmfs/volumes/ds1/vm/disk" gives
  // "/vmfs/volumes/ds1". Without a further separator find_first_of returns npos and the whole path
  // is the volume. The letter case stays as the caller wrote it.
  volume = path.substr(0, path.find_first_of("/\\", kVmfsRoot.size()));
  return true;
}

bool fs_check_vmfs_free_space(const std::string& volume, std::uint64_t requested) {
  try {
    return CurrentQuery()->HasFreeSpace(volume, requested);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to retrieve the amount of free space available of the VMFS volume. Volume: [%1].",
                          volume, e);
  }
}

void fs_check_free_space(const std::string& folder, std::uint64_t requested) {
  security::CheckFilesAccess(folder);
  const auto session = create_impersonation_session();
  std::string volume;
  if (fs_is_vmfs_path(folder, volume)) {
    if (!fs_check_vmfs_free_space(volume, requested)) {
      throw exc::runtime_exc_t("Insufficient disk space. VMFS volume [%1]. Requested space: [%2].", volume,
                               to_str_thousands(requested));
    }
    return;
  }
  const std::uint64_t available = std::filesystem::space(fs_path_from_utf8(folder)).available;
  if (available < requested) {
    throw exc::runtime_exc_t(
        "Insufficient disk space. Folder: [%1]. Requested space: [%2]. Available free space: [%3].", folder,
        to_str_thousands(requested), to_str_thousands(available));
  }
}

}  // namespace util
