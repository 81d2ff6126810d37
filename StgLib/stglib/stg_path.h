// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "core/io/binary_stream.h"
#include "core/util/guid.h"
#include "fs/extent_path.h"

namespace stglib {

// Where one storage file lies: the platform word of the back-end that holds it, the path within
// that platform and, for a storage on an extent of a multi-extent repository, the extent location.
// A value; copies are independent.
//
// Text form: [extent prefix] platform "://" path, the extent prefix being
// "ExtentExFS[" extent-id [",arch=" archive-id] "]" when the location is not null. A text without
// a "://" right after its first ":" is a "HostFS" path taken whole.
//
// Ordering and equality compare the effective platform (after the relative-root and NFS mappings
// of CStgPathMapping) without regard to case, then the effective path (exactly for "HostFS" paths,
// whose file systems tell case apart; without regard to case on other platforms), then the extent
// location; so they may log a first mapping, and fail as the mapping fails for a "RelativePath"
// path while no root is set.
class CStgPath {
 public:
  static constexpr const char* kHostFsPlatform = "HostFS";
  static constexpr const char* kRelativePathPlatform = "RelativePath";

  // Empty path and platform, null location.
  CStgPath() = default;
  // Parses the text form. Fails only in the extent prefix ("There is no close bracket in path.").
  explicit CStgPath(const std::string& text);
  // A null extent id is replaced by the local extent id of the context's remote extent connector,
  // when one is set.
  CStgPath(const std::string& platform, const std::string& path, const fslib::extent_location_t& location);

  const std::string& GetPath() const { return m_path; }
  const std::string& GetPlatform() const { return m_platform; }
  const fslib::extent_location_t& GetExtentLocation() const { return m_location; }
  util::guid_t GetExtentId() const { return m_location.GetExtentId(); }
  void SetExtentId(const util::guid_t& extentId);

  // The platform is exactly "HostFS".
  bool IsHostFs() const;
  // The path's extension, lower-cased, is "ksb": a new storage there is a synthesized one.
  bool HasKsbExtension() const;

  std::string ToString() const;
  // The extent prefix followed by the platform.
  std::string GetQualifiedPlatform() const;
  // "HostFS" paths without the platform word, others as ToString.
  std::string ToDisplayString() const;
  // For logs: "FsPath: <path> Platform: <platform>" and the non-null extent and archive ids.
  std::string Describe() const;

  // The extent id is null or the local extent's. A non-null id counts as remote while no remote
  // extent connector is set.
  bool IsLocal() const;
  // The location with the extent id cleared when it is the local extent's.
  fslib::extent_location_t GetExternalExtentLocation() const;

  // The platform and path after the mappings: the host file system always gets the effective path.
  std::string GetEffectivePlatform() const;
  std::string GetEffectivePath() const;
  // Effective platform + "://" + effective path, without the extent prefix.
  std::string ToEffectiveString() const;

  bool operator<(const CStgPath& other) const;
  bool operator==(const CStgPath& other) const;
  bool operator!=(const CStgPath& other) const { return !(*this == other); }

  // u32 length and bytes of the qualified platform, then u32 length and bytes of the path.
  void Serialize(io::binary_stream_tt& stream) const;
  static CStgPath Deserialize(io::binary_stream_tt& stream);

  // Splits "platform://path": only the first ":" decides, the "://" after it is matched without
  // regard to case, and an "nfc" platform keeps its "nfc://" in the path. False when the text has
  // no platform; the outputs are then unchanged.
  static bool SplitPlatform(const std::string& text, std::string& platform, std::string& path);

 private:
  std::pair<std::string, std::string> GetEffective() const;

  std::string m_path;
  std::string m_platform;
  fslib::extent_location_t m_location;
};

// For message arguments: ToString().
std::string to_str(const CStgPath& path);

// The process-wide mapping of storage paths: "RelativePath" paths resolve against the global
// storage root, and NFS paths under the NFS mount path resolve onto the local folder it is mounted
// on. Each mapping is logged once (the relative ones again after the root changes). One mutex,
// taken by no other code, guards everything for the whole of each operation.
class CStgPathMapping {
 public:
  static CStgPathMapping& Instance();

  // "Unable to set relative path protocol as global root." for the "RelativePath" platform.
  void SetGlobalRoot(const std::string& platform, const std::string& path);
  void SetNfsMountPath(const std::string& mountPath, const std::string& localPath);
  // "Global storage root was not set." while there is no root.
  void MapRelativePath(const CStgPath& path, std::string& platform, std::string& mappedPath);
  // False unless the platform is exactly "nfs3" or "nfs41" and the full text begins, without
  // regard to case, with the mount path.
  bool MapNfsPath(const std::string& fullText, const std::string& platform, std::string& mappedPlatform,
                  std::string& mappedPath);

 private:
  std::mutex m_lock;
  bool m_rootSet = false;
  std::string m_rootPlatform;
  std::string m_rootPath;
  std::string m_nfsMountPath;
  std::string m_nfsLocalPath;
  std::set<std::string> m_loggedRelativePaths;
  std::set<std::string> m_loggedNfsPaths;
};

}  // namespace stglib
