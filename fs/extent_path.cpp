// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/extent_path.h"

#include <map>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/str_helpers.h"

namespace fslib {

namespace {

constexpr const char kExtentExPrefix[] = "ExtentExFS[";
constexpr const char kExtentPrefix[] = "ExtentFS[";
constexpr const char kArchiveOption[] = "arch";

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && util::str_is_equal_no_case(text.substr(0, prefix.size()), prefix);
}

std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) {
      items.push_back(text.substr(start));
      return items;
    }
    items.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace

bool extent_location_t::operator<(const extent_location_t& other) const {
  if (m_extentId != other.m_extentId) return m_extentId < other.m_extentId;
  return m_archiveId < other.m_archiveId;
}

std::string fs_path_t::ToString() const {
  if (m_location.IsEmpty()) return m_path;
  std::string text = kExtentExPrefix;
  text += util::guid_to_ansi(m_location.GetExtentId());
  if (!m_location.GetArchiveId().is_null()) {
    text += ",arch=";
    text += util::guid_to_ansi(m_location.GetArchiveId());
  }
  text += ']';
  text += m_path;
  return text;
}

extent_location_t ParseExtentLocation(const std::vector<std::string>& items) {
  if (items.empty()) throw exc::runtime_exc_t("Invalid location is specified");
  const util::guid_t extentId = util::astr_to_guid(items.front());

  std::map<std::string, std::string> options;
  for (const std::string& item : items) {
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos) continue;
    options[util::str_trim(item.substr(0, equals), " ")] = util::str_trim(item.substr(equals + 1), " ");
  }

  util::guid_t archiveId;
  const auto archive = options.find(kArchiveOption);
  if (archive != options.end()) archiveId = util::astr_to_guid(archive->second);
  return extent_location_t(extentId, archiveId);
}

fs_path_t ParseFsPath(const std::string& text) {
  std::string rest;
  if (StartsWithNoCase(text, kExtentExPrefix)) {
    rest = text.substr(sizeof(kExtentExPrefix) - 1);
  } else if (StartsWithNoCase(text, kExtentPrefix)) {
    rest = text.substr(sizeof(kExtentPrefix) - 1);
  } else {
    return fs_path_t(extent_location_t(), text);
  }

  try {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) throw exc::runtime_exc_t("There is no close bracket in path.");
    const extent_location_t location = ParseExtentLocation(SplitAtCommas(rest.substr(0, close)));
    return fs_path_t(location, rest.substr(close + 1));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to parse externalFs path '%1'.", text, e);
  }
}

std::string to_str(const fs_path_t& path) { return path.ToString(); }

}  // namespace fslib
