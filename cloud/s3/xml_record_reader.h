// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <string>

#include "cloud/s3/s3_values.h"
#include "core/exc/rethrow.h"

namespace amazon_rest::s3 {

// Runs `read` over the top element `root` of `text` ("" for the document
// itself); any failure gets the trace line `traceFormat` quoting the whole
// text as %1.
template <class Record, class Read>
Record ReadXmlRecord(const std::string& text, const char* root, const std::string& traceFormat, Read read) {
  try {
    return read(ParseXmlRoot(text, root));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(traceFormat, text, e);
  }
}

// The same with the usual trace line naming the record.
template <class Record, class Read>
Record ReadXmlDocument(const std::string& text, const char* root, const char* record, Read read) {
  return ReadXmlRecord<Record>(text, root, std::string("Failed to deserialize ") + record + " from XmlString '%1'",
                               read);
}

}  // namespace amazon_rest::s3
