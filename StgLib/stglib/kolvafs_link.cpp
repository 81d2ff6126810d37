// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs_link.h"

#include <charconv>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"

namespace stglib {

namespace {

constexpr const char kPrefix[] = "kolvafs:";
constexpr std::size_t kPrefixLength = sizeof(kPrefix) - 1;

// A whole decimal text that fits in 32 bits, nothing else.
std::int32_t ParseLevel(const std::string& text) {
  std::int32_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value);
  if (text.empty() || error != std::errc() || end != last) {
    throw exc::runtime_exc_t("Cannot convert string value to signed integer. Given string: [%1].", text);
  }
  return value;
}

void ParseOptions(const std::string& field, CKolvafsLink::options_t& options) {
  std::vector<std::string> parts;
  util::str_split(field, ",", parts, true);
  for (const std::string& part : parts) {
    const std::size_t equals = part.find('=');
    if (equals == std::string::npos) throw exc::runtime_exc_t("Invalid format of the options field: '%1'.", field);
    options[part.substr(0, equals)] = part.substr(equals + 1);
  }
}

// Finds the terminator c from position pos: "cc" is an escaped c, appended to item as one c.
// Returns the terminator's position (item then holds the text before it) or npos.
std::size_t FindTerminator(const std::string& text, char c, std::size_t& pos, std::string& item) {
  std::size_t from = pos;
  for (;;) {
    const std::size_t at = text.find(c, from);
    if (at == std::string::npos) return std::string::npos;
    if (at + 1 < text.size() && text[at + 1] == c) {
      item.append(text, pos, at + 1 - pos);
      pos = at + 2;
      from = pos;
      continue;
    }
    return at;
  }
}

[[noreturn]] void ThrowInvalidLink(const std::string& text) { throw std::logic_error("invalid kolvafs link: " + text); }

}  // namespace

CKolvafsLink CKolvafsLink::Parse(const std::string& text, const std::string& sourcePath, bool plainPathsAllowed) {
  CKolvafsLink link;
  std::size_t pos = 0;
  if (text.compare(0, kPrefixLength, kPrefix) != 0) {
    if (plainPathsAllowed) {
      link.storagePath = text;
      link.name = util::fs_get_file_name(sourcePath);
      return link;
    }
    link.isLink = true;
  } else {
    link.isLink = true;
    const std::size_t mark = text.find_first_of(":,", kPrefixLength);
    if (mark == std::string::npos)
      throw exc::runtime_exc_t("The compression level is not specified in kolvafs link: %1.", text);
    const std::string compression = text.substr(kPrefixLength, mark - kPrefixLength);
    if (compression == "*") {
      link.uncompressed = true;
    } else if (compression == "a") {
      link.anyCompression = true;
    } else {
      link.level = ParseLevel(compression);
      if (link.level == -1) {
        link.anyCompression = true;
        link.level = 5;
      }
    }
    if (text[mark] == ',') {
      const std::size_t colon = text.find(':', mark + 1);
      if (colon == std::string::npos) throw exc::runtime_exc_t("Invalid format of the kolvafs link: '%1'.", text);
      ParseOptions(text.substr(mark + 1, colon - mark - 1), link.options);
      pos = colon + 1;
    } else {
      pos = mark + 1;
    }
  }

  // A single "@" ends the item anywhere in the rest, even inside the storage path of a "#" link.
  std::string item;
  std::size_t terminator = FindTerminator(text, '@', pos, item);
  if (terminator == std::string::npos) {
    terminator = FindTerminator(text, '#', pos, item);
    if (terminator == std::string::npos) ThrowInvalidLink(text);
    link.hashTerminated = true;
  }
  item.append(text, pos, terminator - pos);
  link.storagePath = text.substr(terminator + 1);

  const std::size_t separator = item.find_last_of("/\\");
  if (separator == std::string::npos) ThrowInvalidLink(text);
  if (separator + 1 == item.size()) {
    link.name = util::fs_get_file_name(sourcePath);
  } else {
    link.name = item.substr(separator + 1);
  }
  link.folder = item.substr(0, separator);
  return link;
}

std::string CKolvafsLink::ToString(const CKolvafsLink& link) {
  if (!link.isLink) return link.storagePath;
  std::string text = kPrefix;
  if (link.uncompressed) {
    text += '*';
  } else if (MakeCompressionSpec(link).IsAny()) {
    text += 'a';
  } else {
    text += std::to_string(link.level);
  }
  for (const auto& [key, value] : link.options) {
    text += ',';
    text += key;
    text += '=';
    text += value;
  }
  text += ':';
  const std::string item = link.folder.empty() ? "/" + link.name : link.folder + "\\" + link.name;
  if (link.hashTerminated) {
    // The parser reads a "#" link's item up to its last "@@" as it stands, and after it reads "##"
    // as one "#": a single "#" there would end the item early.
    const std::size_t lastAt = item.rfind('@');
    const std::size_t tail = lastAt == std::string::npos ? 0 : lastAt + 1;
    text += util::str_replace_all(item.substr(0, tail), "@", "@@");
    text += util::str_replace_all(item.substr(tail), "#", "##");
  } else {
    text += util::str_replace_all(item, "@", "@@");
  }
  text += link.hashTerminated ? '#' : '@';
  text += link.storagePath;
  return text;
}

std::ostream& operator<<(std::ostream& stream, const CKolvafsLink& link) {
  return stream << CKolvafsLink::ToString(link);
}

std::string ToOptionalString(const CKolvafsLink* link) { return link ? CKolvafsLink::ToString(*link) : std::string(); }

io::block::compression_spec_t MakeCompressionSpec(const CKolvafsLink& link) {
  if (link.uncompressed) return io::block::compression_spec_t::Uncompressed();
  if (link.anyCompression) return io::block::compression_spec_t();
  return MakeCompressionSpecForLevel(link.level);
}

io::block::compression_spec_t MakeCompressionSpecForLevel(std::int32_t level) {
  using io::block::compression_spec_t;
  if (level == -1) return compression_spec_t();
  if (level == 0) return compression_spec_t::Uncompressed();
  if (level >= 1 && level <= 4) return compression_spec_t(io::block::kCompressionRle);
  if (level == 5) return compression_spec_t(io::block::kCompressionLz4);
  if (level >= 6 && level <= 8) return compression_spec_t(io::block::kCompressionZlibLow);
  return compression_spec_t(io::block::kCompressionZlibHigh);
}

const CKolvafsLink::options_t& GetOptions(const CKolvafsLink& link) { return link.options; }

CStgItemPath GetFolderItemPath(const CKolvafsLink& link) {
  return CStgItemPath(CStgPath(link.storagePath), link.folder);
}

CStgItemPath GetItemPath(const CKolvafsLink& link) {
  CStgItemPath path(GetFolderItemPath(link), link.name);
  path.SetOptions(link.options);
  return path;
}

}  // namespace stglib
