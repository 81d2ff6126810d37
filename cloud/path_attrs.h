// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Attributes shared by the S3 and Glacier path documents: the state of an
// unfinished upload, carried through parsing and writing unchanged.

#include <cstdint>
#include <string>

namespace xml {
class node_t;
}

namespace fslib::path_attrs {

struct upload_state_t {
  std::string multipart_upload_id;
  std::int64_t next_part = 0;
  std::int64_t bytes_offset = 0;
  std::string progress_prefix;

  bool operator==(const upload_state_t&) const = default;
};

// Optional text attribute; empty when absent.
std::string ReadOptionalText(const xml::node_t& element, const std::string& name);
// Optional decimal attribute; 0 when absent, leading digits taken, none fails.
std::int64_t ReadOptionalInt64(const xml::node_t& element, const std::string& name);

upload_state_t ReadUploadState(const xml::node_t& element);
// The three resume attributes go together, written only when one of them is
// set; the progress prefix only when not empty.
void WriteUploadState(xml::node_t& element, const upload_state_t& state);

}  // namespace fslib::path_attrs
