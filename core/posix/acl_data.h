// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

namespace io {
class io_dev_t;
}

namespace linuxacl {

// An access control list in its text form; absent and present-but-empty
// are different values.
using acl_text_t = std::optional<std::string>;

inline acl_text_t MakeAbsentAclText() { return std::nullopt; }
inline acl_text_t MakeAclText(const std::string& text) { return text; }

// The POSIX access control lists of one object inside its metadata record:
// the access list and, for a folder, the default list. What the texts say
// is the business of the ACL layer that reads and applies them.
//
// Block form (little-endian): "acld", then per list a u32 presence flag
// and, only when present, a u32 byte count and the text's bytes.
struct SAclData {
  acl_text_t access;
  acl_text_t defaults;

  SAclData() = default;
  SAclData(acl_text_t accessText, acl_text_t defaultText)
      : access(std::move(accessText)), defaults(std::move(defaultText)) {}

  // Failures gain the trace line "Failed to serialize ACL data into stream.".
  void Serialize(io::io_dev_t& stream) const;
  // "Invalid ACL data." for another magic; failures gain the trace line
  // "Failed to unserialize ACL data into stream.". Any flag but 0 counts as present.
  static SAclData DeSerialize(io::io_dev_t& stream);

  bool operator==(const SAclData&) const = default;
};

}  // namespace linuxacl
