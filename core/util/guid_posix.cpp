// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/guid_platform.h"

#include <uuid/uuid.h>

#include <cstring>

#include "core/exc/exceptions.h"

namespace util::guid_platform {

void Generate(bytes_t& bytes) {
  uuid_t fresh;
  ::uuid_generate(fresh);
  std::memcpy(bytes.data(), fresh, bytes.size());
}

std::string Unparse(const bytes_t& bytes) {
  char text[37];
  ::uuid_unparse_lower(bytes.data(), text);
  return std::string(text, 36);
}

void Parse(const std::string& bare, const std::string& given, bytes_t& bytes) {
  uuid_t parsed;
  // uuid_parse reads up to the first null; refuse texts that have one inside.
  if (bare.size() != 36 || ::uuid_parse(bare.c_str(), parsed) != 0) {
    throw exc::runtime_exc_t("Failed to convert string [%1] to UUID.", given);
  }
  std::memcpy(bytes.data(), parsed, bytes.size());
}

}  // namespace util::guid_platform
