// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/path_attrs.h"

#include "core/util/text_conv.h"
#include "core/xml/xml_document.h"

namespace fslib::path_attrs {

// The result of find_attr is dropped, so an absent attribute and an empty one read alike.
std::string ReadOptionalText(const xml::node_t& element, const std::string& name) {
  std::string value;
  element.find_attr(name, value);
  return value;
}

std::int64_t ReadOptionalInt64(const xml::node_t& element, const std::string& name) {
  std::string text;
  // Returns before the conversion, so callers cannot tell an absent attribute from a stored 0.
  if (!element.find_attr(name, text)) return 0;
  return util::str_to_int64(text);
}

// An element with none of the four attributes gives a state equal to a default one, for which
// WriteUploadState writes nothing.
upload_state_t ReadUploadState(const xml::node_t& element) {
  upload_state_t state;
  state.multipart_upload_id = ReadOptionalText(element, "multipart_upload_id");
  state.next_part = ReadOptionalInt64(element, "next_part");
  state.bytes_offset = ReadOptionalInt64(element, "bytes_offset");
  state.progress_prefix = ReadOptionalText(element, "progress_prefix");
  return state;
}

void WriteUploadState(xml::node_t& element, const upload_state_t& state) {
  // One set field brings all three: next_part 3 alone writes an empty id, "3" and offset "0".
  // Negative numbers count as set too.
  if (!state.multipart_upload_id.empty() || state.next_part != 0 || state.bytes_offset != 0) {
    element.set_attr("multipart_upload_id", state.multipart_upload_id);
    element.set_attr("next_part", std::to_string(state.next_part));
    element.set_attr("bytes_offset", std::to_string(state.bytes_offset));
  }
  // Tested apart from the three above, so a prefix can be written without them.
  if (!state.progress_prefix.empty()) element.set_attr("progress_prefix", state.progress_prefix);
}

}  // namespace fslib::path_attrs
