// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace util {

// How the free space of a datastore under "/vmfs/volumes/" is learnt: the
// ordinary file-system query does not report it there. The datastore
// branch is the Linux build's only; the Windows build has the folder check.
class IVmfsFreeSpaceQuery {
 public:
  virtual ~IVmfsFreeSpaceQuery() = default;
  // True when the volume has room for `requested` bytes, false when it has
  // not. A query that could not be made (the tool missing or failing, an
  // answer without the expected fields) throws: that is no "too little space".
  virtual bool HasFreeSpace(const std::string& volume, std::uint64_t requested) = 0;
};

// The host's datastore tool, asked through a small perl program. Both are
// run by absolute path with their arguments passed as they are (no PATH
// lookup, no shell); perl is looked up in the fixed command folders when no
// path is given. The program's own output and errors reach the console.
class CVmfsToolFreeSpaceQuery : public IVmfsFreeSpaceQuery {
 public:
  static constexpr const char* kDefaultToolPath = "/usr/sbin/vmkfstools";
  // Exit status of the program for "too little space"; any other failure
  // exits with another status.
  static constexpr int kInsufficientSpaceExit = 1;

  explicit CVmfsToolFreeSpaceQuery(std::string toolPath = kDefaultToolPath, std::string perlPath = std::string());
  bool HasFreeSpace(const std::string& volume, std::uint64_t requested) override;

  // The perl program (given with -e; arguments: volume, requested bytes, tool path).
  static const std::string& Script();

 private:
  std::string m_toolPath;
  std::string m_perlPath;
};

// Replaces the process's query (tests); returns the previous one. Null
// restores the datastore tool.
std::shared_ptr<IVmfsFreeSpaceQuery> set_vmfs_free_space_query(std::shared_ptr<IVmfsFreeSpaceQuery> query);

// True when the path lies under "/vmfs/volumes/" (case ignored); `volume`
// becomes the datastore's root, the path up to the next "/" or "\".
bool fs_is_vmfs_path(const std::string& path, std::string& volume);
// The process's query; failures gain "Failed to retrieve the amount of free
// space available of the VMFS volume. Volume: [%1].".
bool fs_check_vmfs_free_space(const std::string& volume, std::uint64_t requested);
// Returns when the folder's file system has room for `requested` bytes
// (equal amounts pass); throws "Insufficient disk space. ..." otherwise.
void fs_check_free_space(const std::string& folder, std::uint64_t requested);

}  // namespace util
