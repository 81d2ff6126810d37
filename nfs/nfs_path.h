// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Where an object lives on an NFS server, and the two texts that name it:
// "nfs://" with one XML element `nfs` (host, mount, disk) for datastore
// paths, and "<prefix><host>:<server path>" for the version 3 and 4.1 kinds.
namespace nfs {

enum ENfsPrefixType : std::uint8_t {
  kNfsPrefixXml = 0,   // "nfs://", the XML form
  kNfsPrefixNfs3 = 1,  // "nfs3://"
  kNfsPrefixNfs41 = 2  // "nfs41://"
};

// An immutable value, passed around by shared pointer. Mount and path lose
// trailing "/" while longer than one character ("/" stays, "//" becomes
// empty, "\" is never trimmed); the host is kept as given.
class CNfsViPath {
 public:
  CNfsViPath(std::string host, const std::string& mount, const std::string& path, std::uint8_t prefixType);

  const std::string& GetHost() const { return m_host; }
  const std::string& GetMount() const { return m_mount; }
  const std::string& GetPath() const { return m_path; }
  // After the last "/" or "\"; the whole path when it holds neither.
  const std::string& GetName() const { return m_name; }
  std::uint8_t GetPrefixType() const { return m_prefixType; }

  // "nfs", "nfs3" or "nfs41"; "Unexpected nfs prefix name type: [%1]" beyond.
  std::string GetPrefixName() const;
  // Types 1 and 2: prefix, host, ":" and the full path; type 0: "nfs://" and
  // the element; "Incorrect path type: [%1]" for any other.
  std::string ToString() const;
  // "Host: %1, Mount: %2, Path: %3".
  std::string GetDescription() const;

  // The mount joined with the path by "/" (the root gives the mount and
  // "/"), as a text: it names the object on the server and is not trimmed.
  std::string GetFullPath() const;
  bool IsRoot() const { return m_path.empty() || m_path == "/"; }
  std::shared_ptr<CNfsViPath> GetRoot() const;
  // Split at the last "/" or "\"; a path without one has the root as parent;
  // the root's parent is the root with an empty name.
  std::shared_ptr<CNfsViPath> GetParent() const;
  std::shared_ptr<CNfsViPath> GetParent(std::string& name) const;
  // An empty path becomes `relative` unchanged; otherwise one leading "/" of
  // it goes and the two are joined by "/".
  std::shared_ptr<CNfsViPath> Append(const std::string& relative) const;

 private:
  std::string m_host;
  std::string m_mount;
  std::string m_path;
  std::string m_name;
  std::uint8_t m_prefixType;
};

// "nfs://", "nfs3://" or "nfs41://"; "Unexpected nfs prefix type: [%1]" beyond.
std::string GetNfsPrefix(std::uint8_t prefixType);

// The XML form; any failure carries "Failed to parse NFS xml link %1.".
std::shared_ptr<CNfsViPath> ParseNfsViPath(const std::string& text);

// The prefix (case ignored; "Incorrect nfs prefix in path: [%1]" for none),
// then host and server path split at the first ":" into `parts` (both empty
// without a ":").
std::uint8_t SplitNfsUrl(const std::string& text, std::vector<std::string>& parts);

// The URL form as a share root: the server path is the mount, the path empty.
std::shared_ptr<CNfsViPath> ParseNfsShareUrl(const std::string& text);

// The parts between "/" and "\" separators, empty parts dropped.
std::vector<std::string> SplitNfsPathComponents(const std::string& path);

}  // namespace nfs
