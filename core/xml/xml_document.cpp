// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/xml/xml_document.h"

#include <tinyxml.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "core/xml/xml_shape.h"

namespace xml {

namespace {

constexpr std::size_t kQuotedSourceLength = 128;
// The parser may step up to 3 bytes past the terminating null (see measure_shape).
constexpr std::size_t kSourcePadding = 4;

std::string QuoteSource(const std::string& text) {
  if (text.size() <= kQuotedSourceLength) return text;
  return text.substr(0, kQuotedSourceLength) + "..., length: " + util::to_str(text.size());
}

// The parser's white-space switch is process-wide: condensing parses share
// the lock, a parse that keeps white space holds it alone and restores the
// switch before it lets go.
std::shared_mutex& WhiteSpaceSwitchLock() {
  static std::shared_mutex lock;
  return lock;
}

std::string PrintNode(const TiXmlNode& node) {
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  node.Accept(&printer);
  return printer.Str();
}

TiXmlElement* RequireElement(TiXmlNode* node) {
  TiXmlElement* element = node ? node->ToElement() : nullptr;
  if (!element) throw exc::runtime_exc_t("Not an XML element.");
  return element;
}

const TiXmlElement& RequireElement(const TiXmlElement* element) {
  if (!element) throw exc::runtime_exc_t("Not an XML element.");
  return *element;
}

const std::string* FindValue(const TiXmlElement* element, const std::string& name) {
  return RequireElement(element).Attribute(name);
}

const std::string& GetValue(const TiXmlElement* element, const std::string& name) {
  const std::string* value = FindValue(element, name);
  if (!value) throw exc::runtime_exc_t("Attribute value is not specified. Attribute: [%1].", name);
  return *value;
}

// Optional blanks and sign, then decimal digits; what follows is ignored.
bool ScanInt(const std::string& text, std::int32_t& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long number = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) return false;
  if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  value = static_cast<std::int32_t>(number);
  return true;
}

void SetValue(TiXmlElement* element, const std::string& name, const std::string& value) {
  try {
    TiXmlElement* target = RequireElement(static_cast<TiXmlNode*>(element));
    target->SetAttribute(name, value);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to set attribute value. Attribute: [%1]. Value: [%2].", name, value, e);
  }
}

}  // namespace

// ---- document_t ----

document_t::document_t() : m_document(std::make_shared<TiXmlDocument>()) {}

document_t::document_t(const std::string& version, const std::string& encoding, const std::string& standalone)
    : document_t() {
  m_document->LinkEndChild(new TiXmlDeclaration(version, encoding, standalone));
}

document_t::document_t(std::shared_ptr<TiXmlDocument> document) : m_document(std::move(document)) {
  if (!m_document) throw exc::runtime_exc_t("The XML document is not specified.");
}

document_t document_t::parse(const std::string& text) {
  std::shared_lock lock(WhiteSpaceSwitchLock());
  return parse_locked(text);
}

document_t document_t::parse_keeping_white_space(const std::string& text) {
  std::unique_lock lock(WhiteSpaceSwitchLock());
  struct restore_t {
    ~restore_t() { TiXmlBase::SetCondenseWhiteSpace(true); }
  } restore;
  TiXmlBase::SetCondenseWhiteSpace(false);
  return parse_locked(text);
}

document_t document_t::parse_locked(const std::string& text) {
  try {
    // The parser reads up to the first null.
    std::string source(text.c_str());
    source.append(kSourcePadding, '\0');
    const detail::shape_t shape = detail::measure_shape(source.c_str(), {kMaxParsedDepth, kMaxParsedAttributes});
    if (shape.depth > kMaxParsedDepth) {
      throw exc::exc_base_t(
          util::str_format("XML error: [Elements are nested deeper than %1 levels.].", util::to_str(kMaxParsedDepth)));
    }
    if (shape.attributes > kMaxParsedAttributes) {
      throw exc::exc_base_t(util::str_format("XML error: [An element has more than %1 attributes.].",
                                             util::to_str(kMaxParsedAttributes)));
    }
    auto document = std::make_shared<TiXmlDocument>();
    document->Parse(source.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (document->Error()) {
      const char* description = document->ErrorDesc();
      const std::string code = util::to_str(document->ErrorId());
      if (description && *description) {
        throw exc::exc_base_t(util::str_format("XML error: [%1]. Error code: [%2].", description, code));
      }
      throw exc::exc_base_t(util::str_format("XML error: [%1].", code));
    }
    return document_t(std::move(document));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse XML content. Source content: [%1].", QuoteSource(text), e);
  }
}

std::string document_t::to_string() const {
  try {
    return PrintNode(*m_document);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize XML document.", e);
  }
}

// ---- node_t ----

node_t::node_t(const document_t& document) : m_document(document.get_shared()), m_node(document.get_native()) {}

node_t::node_t(std::shared_ptr<TiXmlDocument> document, TiXmlNode* node)
    : m_document(std::move(document)), m_node(node) {}

document_t node_t::get_document() const { return document_t(m_document); }

bool node_t::is_element() const { return m_node && m_node->ToElement(); }

TiXmlElement* node_t::element() const { return m_node ? m_node->ToElement() : nullptr; }

std::string node_t::get_name() const {
  if (!m_node) throw exc::runtime_exc_t("Unable to retrieve name of the uninitialized node.");
  return m_node->ValueStr();
}

std::string node_t::get_outer_text() const {
  try {
    if (!m_node) throw exc::runtime_exc_t("Not an XML node.");
    return PrintNode(*m_node);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get XML node outer text.", e);
  }
}

std::string node_t::get_text() const {
  const char* text = RequireElement(m_node)->GetText();
  return text ? text : std::string();
}

std::string node_t::get_first_text() const {
  for (const TiXmlNode* child = RequireElement(m_node)->FirstChild(); child; child = child->NextSibling()) {
    if (child->ToText()) return child->ValueStr();
  }
  return std::string();
}

void node_t::set_name(const std::string& name) { RequireElement(m_node)->SetValue(name); }

node_t node_t::find_child(const std::string& name) const {
  if (!m_node) return node_t();
  return node_t(m_document, m_node->FirstChild(name));
}

node_t node_t::get_child(const std::string& name) const {
  node_t child = find_child(name);
  if (child.is_null()) throw exc::runtime_exc_t("There is no node with the specified name: [%1].", name);
  return child;
}

std::string node_t::get_child_text(const std::string& name) const { return get_child(name).get_text(); }

node_t node_t::first_child_element() const {
  if (!m_node) return node_t();
  return node_t(m_document, m_node->FirstChildElement());
}

node_t node_t::next_sibling_element(const node_t& sibling) const {
  if (!sibling.m_node) return node_t();
  return node_t(sibling.m_document, sibling.m_node->NextSiblingElement());
}

void node_t::get_children(std::vector<node_t>& children) const {
  if (!m_node) return;
  for (TiXmlNode* child = m_node->FirstChild(); child; child = child->NextSibling()) {
    children.emplace_back(m_document, child);
  }
}

void node_t::remove_child(const std::string& name) {
  if (!m_node) return;
  if (TiXmlNode* child = m_node->FirstChild(name)) m_node->RemoveChild(child);
}

node_t node_t::add_child(const std::string& name) {
  if (!m_node) throw exc::runtime_exc_t("Failed to create XML element [%1]. Parent node is not specified.", name);
  TiXmlNode* linked = m_node->InsertEndChild(TiXmlElement(name));
  if (!linked) throw exc::runtime_exc_t("Failed to create XML element [%1].", name);
  return node_t(m_document, linked);
}

node_t node_t::add_child_with_text(const std::string& name, const std::string& text) {
  node_t child = add_child(name);
  child.m_node->LinkEndChild(new TiXmlText(text));
  return child;
}

void node_t::add_text(const std::string& text) { RequireElement(m_node)->LinkEndChild(new TiXmlText(text)); }

std::string node_t::get_attr(const std::string& name) const { return get_attr_text(element(), name); }

bool node_t::find_attr(const std::string& name, std::string& value) const {
  return xml::find_attr(element(), name, value);
}

bool node_t::find_attr(const std::string& name, std::string& value, const std::string& fallback) const {
  return xml::find_attr(element(), name, value, fallback);
}

bool node_t::get_attr_bool(const std::string& name) const { return xml::get_attr_bool(element(), name); }

bool node_t::find_attr_bool(const std::string& name, bool& value) const {
  return xml::find_attr_bool(element(), name, value);
}

std::int32_t node_t::get_attr_int(const std::string& name) const { return xml::get_attr_int(element(), name); }

std::int32_t node_t::get_attr_int_loose(const std::string& name) const {
  return xml::get_attr_int_loose(element(), name);
}

bool node_t::find_attr_int(const std::string& name, std::int32_t& value) const {
  return xml::find_attr_int(element(), name, value);
}

bool node_t::find_attr_int(const std::string& name, std::int32_t& value, std::int32_t fallback) const {
  return xml::find_attr_int(element(), name, value, fallback);
}

std::uint64_t node_t::get_attr_uint64(const std::string& name) const { return xml::get_attr_uint64(element(), name); }

bool node_t::find_attr_uint64(const std::string& name, std::uint64_t& value) const {
  return xml::find_attr_uint64(element(), name, value);
}

util::guid_t node_t::get_attr_guid(const std::string& name) const { return xml::get_attr_guid(element(), name); }

void node_t::set_attr(const std::string& name, const std::string& value) { xml::set_attr(element(), name, value); }

void node_t::set_attr(const std::string& name, const char* value) { xml::set_attr(element(), name, value); }

void node_t::set_attr(const std::string& name, std::uint64_t value) { xml::set_attr(element(), name, value); }

void node_t::set_attr(const std::string& name, std::int32_t value) { xml::set_attr(element(), name, value); }

void node_t::set_attr(const std::string& name, bool value) { xml::set_attr(element(), name, value); }

void node_t::set_attr(const std::string& name, const util::guid_t& value) { xml::set_attr(element(), name, value); }

void node_t::remove_attr(const std::string& name) { xml::remove_attr(element(), name); }

std::map<std::string, std::string> node_t::get_all_attrs() const { return xml::get_all_attrs(element()); }

// ---- attributes of raw elements ----

std::string get_attr_text(const TiXmlElement* element, const std::string& name) { return GetValue(element, name); }

bool find_attr(const TiXmlElement* element, const std::string& name, std::string& value) {
  const std::string* found = FindValue(element, name);
  if (!found) return false;
  value = *found;
  return true;
}

bool find_attr(const TiXmlElement* element, const std::string& name, std::string& value, const std::string& fallback) {
  if (find_attr(element, name, value)) return true;
  value = fallback;
  return false;
}

bool get_attr_bool(const TiXmlElement* element, const std::string& name) {
  const std::string* value = FindValue(element, name);
  if (!value) throw exc::runtime_exc_t("Value of the XML attribute '%1' is not defined.", name);
  return util::str_to_bool(*value);
}

bool find_attr_bool(const TiXmlElement* element, const std::string& name, bool& value) {
  const std::string* found = FindValue(element, name);
  if (!found) return false;
  value = util::str_to_bool(*found);
  return true;
}

std::int32_t get_attr_int(const TiXmlElement* element, const std::string& name) {
  std::int32_t value = 0;
  if (!ScanInt(GetValue(element, name), value)) {
    throw exc::runtime_exc_t("Unexpected type of the attribute. Attribute: [%1].", name);
  }
  return value;
}

std::int32_t get_attr_int_loose(const TiXmlElement* element, const std::string& name) {
  std::istringstream stream(GetValue(element, name));
  std::int32_t value = 0;
  stream >> value;
  return value;
}

bool find_attr_int(const TiXmlElement* element, const std::string& name, std::int32_t& value) {
  const std::string* found = FindValue(element, name);
  return found && ScanInt(*found, value);
}

bool find_attr_int(const TiXmlElement* element, const std::string& name, std::int32_t& value, std::int32_t fallback) {
  if (find_attr_int(element, name, value)) return true;
  value = fallback;
  return false;
}

std::uint64_t get_attr_uint64(const TiXmlElement* element, const std::string& name) {
  try {
    return util::str_to_ulong(GetValue(element, name));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve value of the UInt64 attribute '%1'.", name, e);
  }
}

bool find_attr_uint64(const TiXmlElement* element, const std::string& name, std::uint64_t& value) {
  const std::string* found = FindValue(element, name);
  if (!found) return false;
  value = util::str_to_ulong(*found);
  return true;
}

util::guid_t get_attr_guid(const TiXmlElement* element, const std::string& name) {
  try {
    return util::astr_to_guid(GetValue(element, name));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve value of the GUID attribute '%1'.", name, e);
  }
}

void set_attr(TiXmlElement* element, const std::string& name, const std::string& value) {
  SetValue(element, name, value);
}

void set_attr(TiXmlElement* element, const std::string& name, const char* value) {
  SetValue(element, name, value ? std::string(value) : std::string());
}

void set_attr(TiXmlElement* element, const std::string& name, std::uint64_t value) {
  SetValue(element, name, util::to_str(static_cast<unsigned long long>(value)));
}

void set_attr(TiXmlElement* element, const std::string& name, std::int32_t value) {
  SetValue(element, name, util::to_str(value));
}

void set_attr(TiXmlElement* element, const std::string& name, bool value) {
  SetValue(element, name, value ? "true" : "false");
}

void set_attr(TiXmlElement* element, const std::string& name, const util::guid_t& value) {
  try {
    SetValue(element, name, util::guid_to_astr(value));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to set value of the GUID attribute '%1'.", name, e);
  }
}

void remove_attr(TiXmlElement* element, const std::string& name) {
  try {
    RequireElement(static_cast<TiXmlNode*>(element))->RemoveAttribute(name);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to remove attribute. Attribute: [%1].", name, e);
  }
}

std::map<std::string, std::string> get_all_attrs(const TiXmlElement* element) {
  try {
    std::map<std::string, std::string> attributes;
    if (!element) return attributes;
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
      attributes[a->NameTStr()] = a->ValueStr();
    }
    return attributes;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Unable to get all attributes for element.", e);
  }
}

// ---- deep copies ----

std::vector<std::shared_ptr<TiXmlNode>> copy_child_nodes(const TiXmlNode* node) {
  std::vector<std::shared_ptr<TiXmlNode>> copies;
  if (!node) return copies;
  for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
    copies.emplace_back(child->Clone());
  }
  return copies;
}

std::vector<std::shared_ptr<TiXmlElement>> copy_child_elements(const TiXmlNode* node) {
  std::vector<std::shared_ptr<TiXmlElement>> copies;
  if (!node) return copies;
  for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
    const TiXmlElement* element = child->ToElement();
    copies.emplace_back(element ? static_cast<TiXmlElement*>(element->Clone()) : nullptr);
  }
  return copies;
}

}  // namespace xml
