// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace util {

// The five named XML entities (&amp; &lt; &gt; &quot; &apos;). A span from
// "&" to the next ";" made of letters, digits, "&" and ";" only counts as an
// existing reference and is kept, so escaping twice changes nothing; numeric
// references are not recognised ("&#39;" becomes "&amp;#39;").
std::string str_xml_escape(const std::string& text);
// Entity names match without case; unknown spans are copied unchanged.
std::string str_xml_unescape(const std::string& text);

// One pass per entity, in this order, each over the whole text: "&amp;" to
// "&", "&lt;" to "<", "&#39;" to "'", "&#34;" to a double quote, "&gt;" to
// ">". Matches are case-sensitive; an "&" that a pass makes can complete an
// entity of a later pass ("&amp;lt;" becomes "<"), and only then. Summary
// documents store some names escaped once more than XML needs.
std::string xml_unescape(const std::string& text);

}  // namespace util
