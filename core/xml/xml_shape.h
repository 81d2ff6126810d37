// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

namespace xml::detail {

// How deep and how wide the tree is that the XML parser would build from a
// text, found without building it. The parser recurses once per nesting
// level (while parsing, printing, copying and deleting) and checks each new
// attribute against all earlier ones of its element, so a hostile text
// could overflow the stack or take hours; parse() refuses such texts before
// the parser sees them.
struct shape_t {
  std::size_t depth = 0;       // most elements open at once
  std::size_t attributes = 0;  // most attributes in one start tag
};

// Walks the text with the parser's own lexical rules and stops where the
// parser would stop, or as soon as the tree is deeper or wider than the
// limits (the result then exceeds one of them). The text must be followed
// by at least 4 null bytes:
// in UTF-8 mode the parser steps over a whole multi-byte sequence even when
// a null ends it early.
shape_t measure_shape(const char* text, const shape_t& limits);

}  // namespace xml::detail
