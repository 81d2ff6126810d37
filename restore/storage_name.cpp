// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/storage_name.h"

#include <regex>

#include "core/util/format.h"
#include "core/util/path_text.h"
#include "core/util/text_conv.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace restore {

namespace {

// The name patterns are case-sensitive and searched, not matched whole.
const std::regex& TimestampPattern() {
  static const std::regex pattern("D([0-9]{4})[-]([0-9]{2})[-]([0-9]{2})T([0-9]{6})");
  return pattern;
}
const std::regex& GuidPattern() {
  static const std::regex pattern("_[0-9A-Z]{8}[-][0-9A-Z]{4}[-][0-9A-Z]{4}[-][0-9A-Z]{4}[-][0-9A-Z]{12}");
  return pattern;
}
// Not anchored: after the timestamp it also takes the "_m" of "_meta" and a salt code that begins
// with W, M, Q or Y, dropping what follows with a warning (so the meta step never finds anything).
// Kept so: reading such names otherwise would change their chain keys, and with them which files
// form a chain.
const std::regex& GfsPattern() {
  static const std::regex pattern("_[wWmMqQyY]");
  return pattern;
}
const std::regex& MetaPattern() {
  static const std::regex pattern("_meta");
  return pattern;
}
const std::regex& LeadingSaltPattern() {
  static const std::regex pattern("^_[0-9A-Z]{4}");
  return pattern;
}
const std::regex& TrailingSaltPattern() {
  static const std::regex pattern("_[0-9A-Z]{4}$");
  return pattern;
}

SRegexSplit Split(const std::string& text, const std::regex& pattern) {
  SRegexSplit parts;
  std::smatch match;
  if (!std::regex_search(text, match, pattern)) {
    parts.before = text;
    return parts;
  }
  parts.before = match.prefix().str();
  parts.match = match.str(0);
  parts.after = match.suffix().str();
  return parts;
}

// Takes the text after a marker out of the tail; anything after it is dropped with the warning.
bool DropMarker(std::string& tail, const std::regex& pattern, const char* warning, const std::string& name,
                std::string* marker = nullptr) {
  SRegexSplit parts = Split(tail, pattern);
  if (parts.match.empty()) return false;
  tail = parts.before;
  if (marker != nullptr) *marker = parts.match;
  if (!parts.after.empty()) logging::channels::general().warning(warning, parts.after, name);
  return true;
}

std::int32_t GroupValue(const std::smatch& match, std::size_t group) {
  return static_cast<std::int32_t>(util::str_to_int(match.str(group)));
}

}  // namespace

bool SBackupTimestamp::operator<(const SBackupTimestamp& other) const {
  if (date != other.date) return date < other.date;
  return time < other.time;
}

SRegexSplit SplitByRegex(const std::string& text, const std::string& pattern) {
  return Split(text, std::regex(pattern));
}

SBackupTimestamp ParseBackupTimestamp(const std::string& stem, std::string& prefix, std::string& suffix) {
  // Without a timestamp the scope is left unfinished and the log shows the parse as failed.
  logging::trace_t trace(logging::channels::general(),
                         util::str_format("Parsing backup timestamp in storage name [%1]", stem));
  SBackupTimestamp timestamp;
  std::smatch match;
  if (!std::regex_search(stem, match, TimestampPattern())) {
    prefix = stem;
    suffix.clear();
    return timestamp;
  }
  prefix = match.prefix().str();
  suffix = match.suffix().str();
  // Four, two and two digits: the date fits in 32 bits whatever the digits are.
  timestamp.date = GroupValue(match, 1) * 10000 + GroupValue(match, 2) * 100 + GroupValue(match, 3);
  timestamp.time = GroupValue(match, 4);
  logging::channels::general().info(util::str_format("Name parsed as [%1] | date:%2 | time:%3 | [%4]", prefix,
                                                     timestamp.date, timestamp.time, suffix));
  trace.finish_quietly();
  return timestamp;
}

SStorageNameParts ParseStorageName(const std::string& name) {
  SStorageNameParts parts;
  parts.name = name;
  const std::string stem = util::fs_path_change_extension(name, "");
  std::string head;
  std::string tail;
  parts.timestamp = ParseBackupTimestamp(stem, head, tail);

  DropMarker(tail, GuidPattern(), "Unexpected suffix '%1' after GUID in name %2.", name, &parts.guid);
  DropMarker(tail, GfsPattern(), "Unexpected suffix '%1' after GFS suffix in name %2.", name);
  DropMarker(tail, MetaPattern(), "Unexpected suffix '%1' after meta suffix in name %2.", name);

  const SRegexSplit salt = Split(tail, LeadingSaltPattern());
  if (!salt.match.empty()) {
    if (!salt.before.empty()) {
      logging::channels::general().warning("Unexpected suffix '%1' before salt suffix in name %2.", salt.before, name);
    }
    tail = salt.after;
  } else {
    head = Split(head, TrailingSaltPattern()).before;
  }

  parts.prefix = head;
  parts.suffix = tail;
  logging::channels::general().info(util::str_format("Name parts for %1: prefix '%2'; suffix '%3'; guid '%4'", name,
                                                     parts.prefix, parts.suffix, parts.guid));
  return parts;
}

std::string GetChainKey(const SStorageNameParts& parts) {
  if (!parts.suffix.empty()) return parts.suffix;
  if (!parts.guid.empty()) return parts.guid;
  return parts.prefix;
}

bool IsUncPath(const std::string& path) {
  return path.size() >= 2 && ((path[0] == '\\' && path[1] == '\\') || (path[0] == '/' && path[1] == '/'));
}

std::string MakeValidFileName(const std::string& text) { return util::fs_make_valid_file_name(text); }

}  // namespace restore
