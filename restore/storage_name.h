// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace restore {

// The point in time a backup file's name carries. Both fields are 0 when the name has none; the
// values are not checked for being a valid date or time.
struct SBackupTimestamp {
  std::int32_t date = 0;  // yyyymmdd as a decimal number, so later dates are larger
  std::int32_t time = 0;  // hhmmss as a decimal number (09:30:15 is 93015)

  bool operator<(const SBackupTimestamp& other) const;
  bool operator>(const SBackupTimestamp& other) const { return other < *this; }
  bool operator==(const SBackupTimestamp& other) const = default;
};

// A backup file name taken apart. The GFS marker, the meta marker and a salt code do not decide
// chain membership and are dropped.
struct SStorageNameParts {
  std::string name;    // as given to the parser, extension included
  std::string prefix;  // before the timestamp, without a trailing salt code
  std::string suffix;  // after the timestamp, GUID part and markers taken out
  std::string guid;    // "_" and the GUID, or empty
  SBackupTimestamp timestamp;
};

// Never throws: a name without a timestamp gives zeros, unexpected trailing text a warning in the log.
SStorageNameParts ParseStorageName(const std::string& name);
// The stem is a name without its extension. Without a timestamp the prefix is the whole stem and
// the suffix is empty.
SBackupTimestamp ParseBackupTimestamp(const std::string& stem, std::string& prefix, std::string& suffix);

// The text before the pattern's first match, the match, the text after it; without a match the
// whole text and two empty texts. The pattern is an ECMAScript regular expression, searched.
struct SRegexSplit {
  std::string before;
  std::string match;
  std::string after;
};
SRegexSplit SplitByRegex(const std::string& text, const std::string& pattern);

// The text files of one chain share: the suffix, else the GUID part, else the prefix.
std::string GetChainKey(const SStorageNameParts& parts);

// The path begins with two backslashes or two slashes.
bool IsUncPath(const std::string& path);
// Backslash, slash, colon, asterisk, question mark, double quote, "<", ">" and "|" become "_".
std::string MakeValidFileName(const std::string& text);

}  // namespace restore
