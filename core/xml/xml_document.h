// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/util/guid.h"

// The parser's classes stay opaque here; only code that works on raw
// parser nodes includes <tinyxml.h> itself.
class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;

namespace xml {

// Limits of parsed texts; deeper or wider texts are refused as XML errors.
inline constexpr std::size_t kMaxParsedDepth = 256;
inline constexpr std::size_t kMaxParsedAttributes = 256;

// One XML document held by a shared pointer: copies share the document,
// which lives as long as its last document_t or node_t. Not thread-safe;
// handles on one document may be destroyed on different threads.
class document_t {
 public:
  // An empty document.
  document_t();
  // A document whose first child is the declaration <?xml version encoding standalone?>.
  document_t(const std::string& version, const std::string& encoding, const std::string& standalone);
  // Shares an existing parser document; throws for a null pointer.
  explicit document_t(std::shared_ptr<TiXmlDocument> document);

  // Throws exc::exc_base_t "XML error: [...]..." with the trace line
  // "Failed to parse XML content. Source content: [...]." on any failure.
  static document_t parse(const std::string& text);
  // As parse, but texts keep every blank as it stands (no runs condensed,
  // no leading or trailing blank dropped); a text of blanks alone is still
  // dropped. Safe while other threads parse.
  static document_t parse_keeping_white_space(const std::string& text);

  // One line: no indentation, no line breaks.
  std::string to_string() const;

  TiXmlDocument* get_native() const { return m_document.get(); }
  const std::shared_ptr<TiXmlDocument>& get_shared() const { return m_document; }

 private:
  static document_t parse_locked(const std::string& text);

  std::shared_ptr<TiXmlDocument> m_document;
};

// A handle on one node of a document; it keeps the whole document alive.
// The node itself belongs to its parent: removing it from the tree makes
// every handle on it dangle. A default handle has no node.
//
// Attribute operations, get_text, get_first_text, set_name and add_text
// need an element and throw exc::runtime_exc_t "Not an XML element." for a
// null handle or another kind of node.
class node_t {
 public:
  node_t() = default;
  // The document node itself: its children are the top-level nodes.
  explicit node_t(const document_t& document);
  node_t(std::shared_ptr<TiXmlDocument> document, TiXmlNode* node);

  bool is_null() const { return m_node == nullptr; }
  document_t get_document() const;
  TiXmlNode* get_native() const { return m_node; }
  bool is_element() const;

  // The tag name of an element, the text of a text node.
  std::string get_name() const;
  std::string get_outer_text() const;
  // The value of the element's first child when that child is text, else "".
  std::string get_text() const;
  // The value of the element's first text child, other children skipped.
  std::string get_first_text() const;
  void set_name(const std::string& name);

  // Children of any kind are matched by name, case-sensitively.
  node_t find_child(const std::string& name) const;
  node_t get_child(const std::string& name) const;
  std::string get_child_text(const std::string& name) const;
  node_t first_child_element() const;
  // The next element after `sibling`'s node; a null handle for a null `sibling`.
  node_t next_sibling_element(const node_t& sibling) const;
  // Appends one handle per child, in document order.
  void get_children(std::vector<node_t>& children) const;
  void remove_child(const std::string& name);
  node_t add_child(const std::string& name);
  node_t add_child_with_text(const std::string& name, const std::string& text);
  void add_text(const std::string& text);

  std::string get_attr(const std::string& name) const;
  bool find_attr(const std::string& name, std::string& value) const;
  bool find_attr(const std::string& name, std::string& value, const std::string& fallback) const;
  bool get_attr_bool(const std::string& name) const;
  bool find_attr_bool(const std::string& name, bool& value) const;
  std::int32_t get_attr_int(const std::string& name) const;
  std::int32_t get_attr_int_loose(const std::string& name) const;
  bool find_attr_int(const std::string& name, std::int32_t& value) const;
  bool find_attr_int(const std::string& name, std::int32_t& value, std::int32_t fallback) const;
  std::uint64_t get_attr_uint64(const std::string& name) const;
  bool find_attr_uint64(const std::string& name, std::uint64_t& value) const;
  // Braces optional.
  util::guid_t get_attr_guid(const std::string& name) const;
  void set_attr(const std::string& name, const std::string& value);
  void set_attr(const std::string& name, const char* value);
  void set_attr(const std::string& name, std::uint64_t value);
  void set_attr(const std::string& name, std::int32_t value);
  void set_attr(const std::string& name, bool value);
  // The braced text form.
  void set_attr(const std::string& name, const util::guid_t& value);
  void remove_attr(const std::string& name);
  std::map<std::string, std::string> get_all_attrs() const;

 private:
  TiXmlElement* element() const;

  std::shared_ptr<TiXmlDocument> m_document;
  TiXmlNode* m_node = nullptr;
};

// The same attribute operations over a raw parser element (get_attr_text is
// get_attr). Booleans read "true" as true and "false" or "0" as false,
// without regard to case; any other value, "" included, is true.
std::string get_attr_text(const TiXmlElement* element, const std::string& name);
bool find_attr(const TiXmlElement* element, const std::string& name, std::string& value);
bool find_attr(const TiXmlElement* element, const std::string& name, std::string& value, const std::string& fallback);
bool get_attr_bool(const TiXmlElement* element, const std::string& name);
bool find_attr_bool(const TiXmlElement* element, const std::string& name, bool& value);
// A decimal integer with optional blanks and sign, trailing text ignored;
// a value outside the 32-bit range is not a number.
std::int32_t get_attr_int(const TiXmlElement* element, const std::string& name);
// Stream extraction: no number gives 0, out of range is clamped.
std::int32_t get_attr_int_loose(const TiXmlElement* element, const std::string& name);
bool find_attr_int(const TiXmlElement* element, const std::string& name, std::int32_t& value);
bool find_attr_int(const TiXmlElement* element, const std::string& name, std::int32_t& value, std::int32_t fallback);
std::uint64_t get_attr_uint64(const TiXmlElement* element, const std::string& name);
bool find_attr_uint64(const TiXmlElement* element, const std::string& name, std::uint64_t& value);
util::guid_t get_attr_guid(const TiXmlElement* element, const std::string& name);
void set_attr(TiXmlElement* element, const std::string& name, const std::string& value);
void set_attr(TiXmlElement* element, const std::string& name, const char* value);
void set_attr(TiXmlElement* element, const std::string& name, std::uint64_t value);
void set_attr(TiXmlElement* element, const std::string& name, std::int32_t value);
void set_attr(TiXmlElement* element, const std::string& name, bool value);
void set_attr(TiXmlElement* element, const std::string& name, const util::guid_t& value);
void remove_attr(TiXmlElement* element, const std::string& name);
// Every attribute by name; a null element gives an empty map.
std::map<std::string, std::string> get_all_attrs(const TiXmlElement* element);

// Deep copies of every child of a node, in document order. In the element
// list a child that is not an element gives an empty entry.
std::vector<std::shared_ptr<TiXmlNode>> copy_child_nodes(const TiXmlNode* node);
std::vector<std::shared_ptr<TiXmlElement>> copy_child_elements(const TiXmlNode* node);

}  // namespace xml
