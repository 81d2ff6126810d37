// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/xml/xml_shape.h"

#include <tinyxml.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

namespace xml::detail {

namespace {

// The parser's protected lexical helpers, so that this walk reads every
// name, blank and multi-byte sequence exactly as the parser does.
struct lexer_t : TiXmlBase {
  using TiXmlBase::IsAlpha;
  using TiXmlBase::ReadName;
  using TiXmlBase::SkipWhiteSpace;
  using TiXmlBase::StringEqual;
};

enum class kind_t { none, declaration, comment, cdata, unknown, element };

const char* Skip(const char* p, TiXmlEncoding encoding) { return lexer_t::SkipWhiteSpace(p, encoding); }

// The parser's choice of node type for the markup at p.
kind_t Identify(const char* p, TiXmlEncoding encoding) {
  p = Skip(p, encoding);
  if (!p || !*p || *p != '<') return kind_t::none;
  if (lexer_t::StringEqual(p, "<?xml", true, encoding)) return kind_t::declaration;
  if (lexer_t::StringEqual(p, "<!--", false, encoding)) return kind_t::comment;
  if (lexer_t::StringEqual(p, "<![CDATA[", false, encoding)) return kind_t::cdata;
  if (lexer_t::StringEqual(p, "<!", false, encoding)) return kind_t::unknown;
  const auto next = static_cast<unsigned char>(p[1]);
  if (lexer_t::IsAlpha(next, encoding) || next == '_') return kind_t::element;
  return kind_t::unknown;
}

// Nodes without children are parsed by the parser's own node classes; only
// their end matters here.
const char* SkipLeaf(kind_t kind, const char* p, TiXmlEncoding encoding, std::string* declaredEncoding) {
  switch (kind) {
    case kind_t::declaration: {
      TiXmlDeclaration node;
      p = node.Parse(p, nullptr, encoding);
      if (declaredEncoding) *declaredEncoding = node.Encoding();
      return p;
    }
    case kind_t::comment: {
      TiXmlComment node;
      return node.Parse(p, nullptr, encoding);
    }
    case kind_t::cdata: {
      TiXmlText node("");
      node.SetCDATA(true);
      return node.Parse(p, nullptr, encoding);
    }
    case kind_t::unknown: {
      TiXmlUnknown node;
      return node.Parse(p, nullptr, encoding);
    }
    default:
      return nullptr;
  }
}

// An element with everything inside it, as the parser's recursive element
// parse reads it, but with an explicit stack of open end tags. Returns the
// position after the element, or null where the parser fails.
const char* SkipElement(const char* p, TiXmlEncoding encoding, const shape_t& limits, shape_t& shape) {
  std::vector<std::string> endTags;
  std::unordered_set<std::string> names;
  bool inStartTag = true;
  for (;;) {
    if (inStartTag) {
      shape.depth = std::max(shape.depth, endTags.size() + 1);
      if (shape.depth > limits.depth) return nullptr;
      p = Skip(p, encoding);
      if (!p || !*p || *p != '<') return nullptr;
      p = Skip(p + 1, encoding);
      std::string name;
      p = lexer_t::ReadName(p, &name, encoding);
      if (!p || !*p) return nullptr;
      names.clear();
      bool empty = false;
      for (;;) {
        p = Skip(p, encoding);
        if (!p || !*p) return nullptr;
        if (*p == '/') {
          if (p[1] != '>') return nullptr;
          p += 2;
          empty = true;
          break;
        }
        if (*p == '>') {
          ++p;
          break;
        }
        TiXmlAttribute attribute;
        p = attribute.Parse(p, nullptr, encoding);
        if (!p || !*p) return nullptr;
        if (!names.insert(attribute.NameTStr()).second) return nullptr;
        shape.attributes = std::max(shape.attributes, names.size());
        if (shape.attributes > limits.attributes) return nullptr;
      }
      if (empty) {
        if (endTags.empty()) return p;
      } else {
        endTags.push_back("</" + name);
      }
      inStartTag = false;
    }

    // The content of the innermost open element, from its start or from
    // after a child: text, leaves and child elements up to an end tag.
    const char* withBlanks = p;
    p = Skip(p, encoding);
    while (p && *p) {
      if (*p != '<') {
        TiXmlText text("");
        p = text.Parse(TiXmlBase::IsWhiteSpaceCondensed() ? p : withBlanks, nullptr, encoding);
      } else if (lexer_t::StringEqual(p, "</", false, encoding)) {
        break;
      } else {
        const kind_t kind = Identify(p, encoding);
        if (kind == kind_t::none) return nullptr;
        if (kind == kind_t::element) {
          inStartTag = true;
          break;
        }
        p = SkipLeaf(kind, p, encoding, nullptr);
      }
      withBlanks = p;
      p = Skip(p, encoding);
    }
    if (inStartTag) continue;

    if (!p || !*p) return nullptr;
    const std::string& endTag = endTags.back();
    if (!lexer_t::StringEqual(p, endTag.c_str(), false, encoding)) return nullptr;
    p = Skip(p + endTag.size(), encoding);
    if (!p || *p != '>') return nullptr;
    ++p;
    endTags.pop_back();
    if (endTags.empty()) return p;
  }
}

bool IsUtf8BomAt(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF;
}

}  // namespace

shape_t measure_shape(const char* p, const shape_t& limits) {
  shape_t shape;
  if (!p || !*p) return shape;
  TiXmlEncoding encoding = IsUtf8BomAt(p) ? TIXML_ENCODING_UTF8 : TIXML_ENCODING_UNKNOWN;
  p = Skip(p, encoding);
  while (p && *p) {
    const kind_t kind = Identify(p, encoding);
    if (kind == kind_t::none) break;
    if (kind == kind_t::element) {
      p = SkipElement(p, encoding, limits, shape);
    } else {
      std::string declared;
      p = SkipLeaf(kind, p, encoding, &declared);
      // The first declaration of the document fixes how bytes are stepped.
      if (kind == kind_t::declaration && encoding == TIXML_ENCODING_UNKNOWN) {
        if (declared.empty() || lexer_t::StringEqual(declared.c_str(), "UTF-8", true, TIXML_ENCODING_UNKNOWN) ||
            lexer_t::StringEqual(declared.c_str(), "UTF8", true, TIXML_ENCODING_UNKNOWN)) {
          encoding = TIXML_ENCODING_UTF8;
        } else {
          encoding = TIXML_ENCODING_LEGACY;
        }
      }
    }
    p = Skip(p, encoding);
  }
  return shape;
}

}  // namespace xml::detail
