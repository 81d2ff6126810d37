// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "core/util/guid.h"

namespace fslib {

// Where a storage file lives when it sits inside an extent of a remote
// archive: the extent's id and, optionally, the archive's. Both null is the
// empty location of an ordinary path.
class extent_location_t {
 public:
  extent_location_t() = default;
  extent_location_t(const util::guid_t& extentId, const util::guid_t& archiveId)
      : m_extentId(extentId), m_archiveId(archiveId) {}

  const util::guid_t& GetExtentId() const { return m_extentId; }
  const util::guid_t& GetArchiveId() const { return m_archiveId; }
  bool IsEmpty() const { return m_extentId.is_null() && m_archiveId.is_null(); }

  bool operator==(const extent_location_t& other) const {
    return m_extentId == other.m_extentId && m_archiveId == other.m_archiveId;
  }
  bool operator!=(const extent_location_t& other) const { return !(*this == other); }
  // By extent id, then by archive id.
  bool operator<(const extent_location_t& other) const;

 private:
  util::guid_t m_extentId;
  util::guid_t m_archiveId;
};

// A path text qualified by an extent location. Text form:
//   "ExtentExFS[" extent-id [ ",arch=" archive-id ] "]" path
// with each id as 36 lower-case characters without braces; a path with an
// empty location is its plain text.
class fs_path_t {
 public:
  fs_path_t() = default;
  fs_path_t(const extent_location_t& location, const std::string& path) : m_location(location), m_path(path) {}

  const extent_location_t& GetLocation() const { return m_location; }
  const std::string& GetPath() const { return m_path; }
  std::string ToString() const;

  bool operator==(const fs_path_t& other) const = default;

 private:
  extent_location_t m_location;
  std::string m_path;
};

// Reads the text form; "ExtentFS[" is accepted as well and both openings
// match in any case. Any other text is an empty location with the whole
// text as the path. Failures carry the line "Failed to parse externalFs path '%1'.".
fs_path_t ParseFsPath(const std::string& text);

// The location that the comma-separated items inside the brackets denote:
// the first is the extent id (braces optional); items "key=value" are
// options, of which only "arch" (exact case) means something.
extent_location_t ParseExtentLocation(const std::vector<std::string>& items);

// For message arguments: ToString().
std::string to_str(const fs_path_t& path);

}  // namespace fslib
