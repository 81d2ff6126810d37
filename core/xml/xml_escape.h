// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace xml {

// A second level of entity escaping for texts stored in XML values. The
// quotes become numeric references ("&#39;", "&#34;"). Both directions run
// the pairs & < ' " > in that order, each as one replace-all pass, so
// unescaping "&amp;lt;" gives "<", not "&lt;".
std::string escape_text(const std::string& text);
std::wstring escape_text(const std::wstring& text);
std::string unescape_text(const std::string& text);
std::wstring unescape_text(const std::wstring& text);

// "<![CDATA[" + text + "]]>"; the text is not inspected, so a "]]>" inside
// it ends the section early when parsed.
std::wstring pack_cdata(const std::wstring& text);
// The text between the markers (matched without regard to case), as is.
// Throws exc::runtime_exc_t when either marker is missing.
std::wstring unpack_cdata(const std::wstring& text);

}  // namespace xml
