// SPDX-License-Identifier: GPL-3.0-or-later
// The nesting guard must see at least the depth and attribute count that
// the parser itself reaches, and exactly those when the parser succeeds;
// otherwise a hostile text could slip past it. Checked against the parser's
// own tree for inputs small enough to parse without the guard.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/xml/xml_shape.h"

namespace {

xml::detail::shape_t TreeShape(const TiXmlNode* root) {
  xml::detail::shape_t shape;
  std::vector<std::pair<const TiXmlNode*, std::size_t>> pending{{root, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (const TiXmlElement* element = node->ToElement()) {
      ++depth;
      std::size_t attributes = 0;
      for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) ++attributes;
      if (attributes > shape.attributes) shape.attributes = attributes;
    }
    if (depth > shape.depth) shape.depth = depth;
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
      pending.emplace_back(child, depth);
    }
  }
  return shape;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  std::string source(reinterpret_cast<const char*>(data), size);
  source = source.c_str();
  source.append(4, '\0');
  constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
  const xml::detail::shape_t measured = xml::detail::measure_shape(source.c_str(), {kNoLimit, kNoLimit});
  TiXmlDocument document;
  document.Parse(source.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  const xml::detail::shape_t built = TreeShape(&document);
  if (built.depth > measured.depth || built.attributes > measured.attributes) __builtin_trap();
  if (!document.Error() && (built.depth != measured.depth || built.attributes != measured.attributes)) {
    __builtin_trap();
  }
  return 0;
}
