// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/stg_path.h"

#include "StgLib/stglib/remote_extent_connector.h"
#include "core/exc/exceptions.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"
#include "logging/channels.h"

namespace stglib {

namespace {

// Parses, prints, compares and serializes storage paths, and resolves them to the platform and
// path that are really used. Comparisons and effective-path queries go through GetEffective, which
// asks the process-wide mapping first to place a local relative path under the global root and
// then to turn an NFS path into a host path. The mapping is shared by all paths and guarded by its
// own mutex. The root must be set before a local relative path is compared, or the comparison
// throws. Whether a non-null extent id is local is decided by asking the installed remote extent
// connector.
constexpr const char kPlatformSeparator[] = "://";
constexpr const char kNfcPlatform[] = "nfc";
constexpr const char kNfs3Platform[] = "nfs3";
constexpr const char kNfs41Platform[] = "nfs41";

// Fetched anew for each question, so the answer of IsLocal for one path can change once a
// connector is installed.
std::shared_ptr<IRemoteExtentConnector> FindConnector() { return InstalledRemoteExtentConnector(); }

}  // namespace

CStgPath::CStgPath(const std::string& text) {
  const fslib::fs_path_t fsPath = fslib::ParseFsPath(text);
  m_location = fsPath.GetLocation();
  if (!SplitPlatform(fsPath.GetPath(), m_platform, m_path)) {
    m_platform = kHostFsPlatform;
    m_path = fsPath.GetPath();
  }
}

CStgPath::CStgPath(const std::string& platform, const std::string& path, const fslib::extent_location_t& location)
    : m_path(path), m_platform(platform), m_location(location) {
  if (!m_location.GetExtentId().is_null()) return;
  if (const auto connector = FindConnector()) {
    // The location is rebuilt as a whole, so the archive id has to be carried over by hand.
    m_location = fslib::extent_location_t(connector->GetLocalExtentId(), m_location.GetArchiveId());
  }
}

void CStgPath::SetExtentId(const util::guid_t& extentId) {
  m_location = fslib::extent_location_t(extentId, m_location.GetArchiveId());
}

bool CStgPath::IsHostFs() const { return m_platform == kHostFsPlatform; }

bool CStgPath::HasKsbExtension() const { return util::fs_get_extension_lower(m_path) == "ksb"; }

std::string CStgPath::ToString() const { return GetQualifiedPlatform() + kPlatformSeparator + m_path; }

// Puts the platform word where a file path would stand, so that the file system path type writes
// the extent prefix in front of it. Deserialize reads the text back the same way.
std::string CStgPath::GetQualifiedPlatform() const { return fslib::fs_path_t(m_location, m_platform).ToString(); }

std::string CStgPath::ToDisplayString() const {
  if (!IsHostFs()) return ToString();
  return fslib::fs_path_t(m_location, m_path).ToString();
}

std::string CStgPath::Describe() const {
  std::string text = "FsPath: " + m_path + " Platform: " + m_platform;
  if (!m_location.GetExtentId().is_null()) text += " quillExtentId: " + util::guid_to_astr(m_location.GetExtentId());
  if (!m_location.GetArchiveId().is_null()) text += " archExtentId: " + util::guid_to_astr(m_location.GetArchiveId());
  return text;
}

bool CStgPath::IsLocal() const {
  if (m_location.GetExtentId().is_null()) return true;
  const auto connector = FindConnector();
  return connector && connector->GetLocalExtentId() == m_location.GetExtentId();
}

// Undoes the substitution made by the three-argument constructor: the local extent's id becomes
// null again, and the archive id is kept.
fslib::extent_location_t CStgPath::GetExternalExtentLocation() const {
  if (m_location.GetExtentId().is_null()) return m_location;
  const auto connector = FindConnector();
  if (connector && connector->GetLocalExtentId() == m_location.GetExtentId()) {
    return fslib::extent_location_t(util::guid_t(), m_location.GetArchiveId());
  }
  return m_location;
}

std::pair<std::string, std::string> CStgPath::GetEffective() const {
  CStgPathMapping& mapping = CStgPathMapping::Instance();
  std::pair<std::string, std::string> result;
  // A relative path on a remote extent is not placed under this process's root. It drops to the
  // code below and comes back unchanged, because "RelativePath" is not an NFS platform.
  if (m_platform == kRelativePathPlatform && IsLocal()) {
    std::string rootPlatform;
    std::string mappedPath;
    mapping.MapRelativePath(*this, rootPlatform, mappedPath);
    // The root's platform is passed on, not "RelativePath", since the NFS mapping accepts only its
    // own platform words.
    if (mapping.MapNfsPath(rootPlatform + kPlatformSeparator + mappedPath, rootPlatform, result.first, result.second)) {
      return result;
    }
    return {rootPlatform, mappedPath};
  }
  if (mapping.MapNfsPath(m_platform + kPlatformSeparator + m_path, m_platform, result.first, result.second)) {
    return result;
  }
  return {m_platform, m_path};
}

std::string CStgPath::GetEffectivePlatform() const { return GetEffective().first; }

std::string CStgPath::GetEffectivePath() const { return GetEffective().second; }

std::string CStgPath::ToEffectiveString() const {
  const auto effective = GetEffective();
  return effective.first + kPlatformSeparator + effective.second;
}

namespace {

// Host file systems here tell letter case apart: two host paths that differ only in case are two
// files. Paths of other platforms keep the comparison without case. Called once the platforms
// compared equal, so both paths are host paths or neither is.
int ComparePaths(const std::string& platform, const std::string& left, const std::string& right) {
  if (util::str_is_equal_no_case(platform, CStgPath::kHostFsPlatform)) return left.compare(right);
  return util::str_compare_no_case(left, right);
}

}  // namespace

// Both sides are resolved again on each call, so a container ordered by paths stays in order only
// while the mapping does not change. The location is compared last and keeps equal effective paths
// on different extents apart.
bool CStgPath::operator<(const CStgPath& other) const {
  const auto mine = GetEffective();
  const auto theirs = other.GetEffective();
  if (const int platform = util::str_compare_no_case(mine.first, theirs.first); platform != 0) return platform < 0;
  if (const int path = ComparePaths(mine.first, mine.second, theirs.second); path != 0) return path < 0;
  return m_location < other.m_location;
}

// Tests the same three parts by the same case rules as operator<. Change both together, or
// equality and lookup in an ordered map will disagree.
bool CStgPath::operator==(const CStgPath& other) const {
  const auto mine = GetEffective();
  const auto theirs = other.GetEffective();
  return util::str_is_equal_no_case(mine.first, theirs.first) &&
         ComparePaths(mine.first, mine.second, theirs.second) == 0 && m_location == other.m_location;
}

void CStgPath::Serialize(io::binary_stream_tt& stream) const {
  const std::string qualifiedPlatform = GetQualifiedPlatform();
  // Both lengths are checked before the first byte goes out.
  util::checked_cast<std::uint32_t>(static_cast<std::uint64_t>(qualifiedPlatform.size()));
  // The cast is made for its check alone and its result is dropped. The platform is written first,
  // so a length found too large after that would leave half a record in the stream.
  util::checked_cast<std::uint32_t>(static_cast<std::uint64_t>(m_path.size()));
  stream.WriteString(qualifiedPlatform);
  stream.WriteString(m_path);
}

// The strings must be read in the order Serialize wrote them. The result is built by the
// three-argument constructor, so a path written with a null extent id takes on the local extent id
// of the reading side when a connector is installed there.
CStgPath CStgPath::Deserialize(io::binary_stream_tt& stream) {
  std::string qualifiedPlatform;
  std::string path;
  stream.ReadString(qualifiedPlatform);
  stream.ReadString(path);
  const fslib::fs_path_t platform = fslib::ParseFsPath(qualifiedPlatform);
  return CStgPath(platform.GetPath(), path, platform.GetLocation());
}

bool CStgPath::SplitPlatform(const std::string& text, std::string& platform, std::string& path) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  if (text.size() - colon < 3 || !util::str_is_equal_no_case(text.substr(colon, 3), kPlatformSeparator)) return false;
  // The text must not be the same string object as the platform output, because it is read again
  // after this assignment.
  platform = text.substr(0, colon);
  path = util::str_is_equal_no_case(platform, kNfcPlatform) ? text : text.substr(colon + 3);
  return true;
}

std::string to_str(const CStgPath& path) { return path.ToString(); }

// Never destroyed: a storage released while the process's statics go (one held by a context left
// to the exit of the process) still maps its path to find its lock.
CStgPathMapping& CStgPathMapping::Instance() {
  // The language runs this initialization once, even when several threads make the first call
  // together.
  static CStgPathMapping* const instance = new CStgPathMapping;
  return *instance;
}

void CStgPathMapping::SetGlobalRoot(const std::string& platform, const std::string& path) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Checked before a member is changed, so a refused root leaves the former one in force. A
  // relative root would only turn one relative path into another, which GetEffective does not
  // resolve a second time.
  if (platform == CStgPath::kRelativePathPlatform)
    throw exc::runtime_exc_t("Unable to set relative path protocol as global root.");
  m_rootPlatform = platform;
  m_rootPath = path;
  m_rootSet = true;
  logging::channels::stg().info(util::str_format("Storage global root was set to: [%1://%2]", platform, path));
  m_loggedRelativePaths.clear();
}

// An empty mount path turns the NFS mapping off.
void CStgPathMapping::SetNfsMountPath(const std::string& mountPath, const std::string& localPath) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_nfsMountPath = mountPath;
  m_nfsLocalPath = localPath;
  logging::channels::stg().info(util::str_format("Storage NFS mount path was set to: [%1] [%2]", mountPath, localPath));
}

// Runs under a mutex that cannot be locked twice by one thread. Only the plain path may be read
// here, as the effective-path methods and the comparisons can lead back into this class.
void CStgPathMapping::MapRelativePath(const CStgPath& path, std::string& platform, std::string& mappedPath) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_rootSet) throw exc::runtime_exc_t("Global storage root was not set.");
  platform = m_rootPlatform;
  mappedPath = util::fs_path_combine(m_rootPath, path.GetPath());
  // The insertion succeeds only for a path not yet in the set, which limits the log to one line
  // per path until the root changes.
  if (m_loggedRelativePaths.insert(path.GetPath()).second) {
    logging::channels::stg().info(
        util::str_format("Relative storage path [%1] is mapped to [%2://%3].", path.GetPath(), platform, mappedPath));
  }
}

bool CStgPathMapping::MapNfsPath(const std::string& fullText, const std::string& platform, std::string& mappedPlatform,
                                 std::string& mappedPath) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (platform != kNfs3Platform && platform != kNfs41Platform) return false;
  // The test for an empty mount path is needed because every text begins with an empty prefix, so
  // without it all NFS paths would be mapped.
  if (m_nfsMountPath.empty() || !util::str_is_starts_with(fullText, m_nfsMountPath)) return false;
  mappedPlatform = CStgPath::kHostFsPlatform;
  const std::string rest = fullText.substr(m_nfsMountPath.size());
  mappedPath = rest.empty() ? m_nfsLocalPath : util::fs_path_combine(m_nfsLocalPath, rest);
  if (m_loggedNfsPaths.insert(fullText).second) {
    logging::channels::stg().info(util::str_format("NFS storage path [%1] is mapped to [%2], platform: [%3].", fullText,
                                                   mappedPath, mappedPlatform));
  }
  return true;
}

}  // namespace stglib
