// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/lvm/dm_config.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"

namespace disklib::lin::lvm::config {

// Keeps a configuration as a tree of named nodes, edits it through light handles and converts it
// to and from text. A node holds either children or a value, and an array is a chain of values
// joined by next. Setters rewrite a chain in place, Serialize walks the tree, and Parse builds it
// by recursive descent over one token of lookahead. This destructor takes the chain apart in a
// loop, since releasing a long array link by link would nest one destructor call per item; it
// stops at a link that someone else still holds.
SDmConfigValue::~SDmConfigValue() {
  auto next = std::move(this->next);
  while (next && next.use_count() == 1) next = std::move(next->next);
}

// ---- tree operations ----

SDmConfigNode& CDmConfigNode::Node() const {
  if (!m_node) throw exc::runtime_exc_t("The configuration node handle is empty.");
  return *m_node;
}

// Goes through AttachChild, so a name already in use throws and leaves the tree as it was.
CDmConfigNode CDmConfigNode::AddChild(const std::string& name) {
  auto child = std::make_shared<SDmConfigNode>();
  child->key = name;
  CDmConfigNode handle(child);
  AttachChild(handle);
  return handle;
}

// The node is shared, not copied: later changes through the caller's handle show up in this tree
// too.
void CDmConfigNode::AttachChild(const CDmConfigNode& node) {
  auto& self = Node();
  const auto& key = node.Node().key;
  if (FindChild(key)) throw exc::runtime_exc_t("Child with name [%1] already exists.", key);
  self.children.push_back(node.m_node);
}

// Returns the first match in insertion order, or an empty handle when there is none; using that
// handle for a tree operation throws.
CDmConfigNode CDmConfigNode::FindChild(const std::string& name) const {
  for (const auto& child : Node().children)
    if (child->key == name) return CDmConfigNode(child);
  return CDmConfigNode();
}

CDmConfigNode CDmConfigNode::GetChild(const std::string& name) const {
  auto child = FindChild(name);
  if (!child) throw exc::runtime_exc_t("No child with name [%1] was found.", name);
  return child;
}

// A child that exists without a value, such as a section, throws just as a missing one does.
std::shared_ptr<SDmConfigValue> CDmConfigNode::GetValue(const std::string& name) const {
  auto child = GetChild(name);
  if (!child.m_node->value) throw exc::runtime_exc_t("No value [%1] was found.", name);
  return child.m_node->value;
}

// Fills in whatever is missing, node or value, so the setters work alike on new and existing
// names.
std::shared_ptr<SDmConfigValue> CDmConfigNode::GetOrCreateValue(const std::string& name) {
  auto child = FindChild(name);
  if (!child) child = AddChild(name);
  if (!child.m_node->value) child.m_node->value = std::make_shared<SDmConfigValue>();
  return child.m_node->value;
}

// The type is not looked at, so the caller must know that the value is an integer.
std::int64_t CDmConfigNode::GetInt(const std::string& name) const { return GetValue(name)->integer; }

namespace {

// A rewritten value drops the tail of a former array: keeping it would turn
// the new single value into an array with stale items.
SDmConfigValue& reset(SDmConfigValue& value, std::uint32_t type) {
  value.type = type;
  value.integer = 0;
  value.floating = 0;
  value.string.clear();
  value.next.reset();
  return value;
}

}  // namespace

void CDmConfigNode::SetInt(const std::string& name, std::int64_t value) {
  reset(*GetOrCreateValue(name), kValueInteger).integer = value;
}

void CDmConfigNode::SetString(const std::string& name, const std::string& text) {
  reset(*GetOrCreateValue(name), kValueString).string = text;
}

void CDmConfigNode::SetStringArray(const std::string& name, const std::vector<std::string>& texts) {
  auto& first = *GetOrCreateValue(name);
  // A chain has at least one item, so an array of none needs a type of its own to be told from a
  // single value.
  if (texts.empty()) {
    reset(first, kValueEmptyArray);
    return;
  }
  // The first item reuses the value already in the tree; the others are new links appended behind
  // it.
  SDmConfigValue* last = &reset(first, kValueString);
  last->string = texts.front();
  for (std::size_t i = 1; i < texts.size(); ++i) {
    last->next = std::make_shared<SDmConfigValue>();
    last = last->next.get();
    last->type = kValueString;
    last->string = texts[i];
  }
}

// Flattens the pairs into one array of alternating strings and integers: ("pv0", 0) and ("pv1",
// 128) are written as ["pv0", 0, "pv1", 128].
void CDmConfigNode::SetStripes(const std::string& name,
                               const std::vector<std::pair<std::string, std::int64_t>>& stripes) {
  auto& first = *GetOrCreateValue(name);
  if (stripes.empty()) {
    reset(first, kValueEmptyArray);
    return;
  }
  SDmConfigValue* last = nullptr;
  for (const auto& [text, integer] : stripes) {
    SDmConfigValue* item = nullptr;
    // Only the first string goes into the existing value; from then on last is the integer of the
    // previous pair, and the next string is linked behind it.
    if (!last) {
      item = &reset(first, kValueString);
    } else {
      last->next = std::make_shared<SDmConfigValue>();
      item = last->next.get();
      item->type = kValueString;
    }
    item->string = text;
    item->next = std::make_shared<SDmConfigValue>();
    last = item->next.get();
    last->type = kValueInteger;
    last->integer = integer;
  }
}

std::string CDmConfigNode::GetKey() const { return Node().key; }

// ---- writing ----

namespace {

// Writes one item without following next; the brackets and commas belong to write_node. Strings go
// out as they stand, so they must hold no quotes or backslashes.
void write_value(std::string& out, const SDmConfigValue& value) {
  switch (value.type) {
    case kValueInteger:
      out += util::to_str(static_cast<long long>(value.integer));
      break;
    case kValueFloating: {
      std::ostringstream text;
      // The classic locale keeps the decimal point a point, whatever the global locale is.
      text.imbue(std::locale::classic());
      text << value.floating;
      out += text.str();
      break;
    }
    case kValueString:
      out += '"';
      out += value.string;
      out += '"';
      break;
    case kValueEmptyArray:
      out += "[]";
      break;
    default:
      throw exc::runtime_exc_t("Unexpected value type: [%1].", util::to_str(value.type));
  }
}

// Children win over a value, and a node with neither leaves no trace in the text. The chain
// decides the form of a value: one item is written bare, two or more in brackets, so an array of
// one string looks the same as a plain string.
void write_node(std::string& out, const SDmConfigNode& node) {
  if (!node.children.empty()) {
    out += node.key;
    out += " {\n";
    for (const auto& child : node.children) write_node(out, *child);
    out += "}\n";
  } else if (node.value) {
    out += node.key;
    out += " = ";
    if (!node.value->next) {
      write_value(out, *node.value);
    } else {
      out += '[';
      for (const SDmConfigValue* v = node.value.get(); v; v = v->next.get()) {
        if (v != node.value.get()) out += ", ";
        write_value(out, *v);
      }
      out += ']';
    }
    out += '\n';
  }
}

}  // namespace

CDmConfig::CDmConfig() : m_root(std::make_shared<SDmConfigNode>()) {}

// The root has no key and is not written; its children become the top level of the text.
std::vector<std::uint8_t> CDmConfig::Serialize() const {
  std::string text;
  for (const auto& child : m_root->children) write_node(text, *child);
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // The closing zero is part of the returned size, and Parse stops at it.
  bytes.push_back(0);
  return bytes;
}

// ---- parsing ----

namespace {

enum class tok_t { end, identifier, integer, floating, sq_string, dq_string, comma, equals, lbracket, rbracket, lbrace, rbrace };

// The range of a string token includes both of its quotes, which ParseItem strips.
struct token_t {
  tok_t kind = tok_t::end;
  std::size_t begin = 0;  // offset into the text
  std::size_t end = 0;
  std::size_t line = 1;
};

// The cast is needed because isspace is undefined for negative values, which bytes above 127
// become where char is signed.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// m_tok is the token not yet consumed: the constructor reads the first one, and each parsing
// method returns with m_tok on the token after its own part.
class parser_t {
 public:
  parser_t(const char* text, std::size_t size) : m_text(text), m_size(size) { Next(); }

  void ParseText(SDmConfigNode& root) {
    while (m_tok.kind != tok_t::end) ParseSection(root, 1);
  }

 private:
  [[noreturn]] void Unexpected() const {
    throw exc::runtime_exc_t("Unexpected token at position: [%1]. Line: [%2].", util::to_str(m_tok.begin + 1),
                             util::to_str(m_tok.line));
  }
  [[noreturn]] void NotAValue() const {
    throw exc::runtime_exc_t("Parse error at byte %1 (line %2): expected a value", util::to_str(m_tok.begin + 1),
                             util::to_str(m_tok.line));
  }

  // Reads one "key = value" or "key { ... }". The depth bounds the recursion, so deeply nested
  // input ends in an error and not in an exhausted stack.
  void ParseSection(SDmConfigNode& parent, std::size_t depth) {
    if (m_tok.kind != tok_t::identifier) Unexpected();
    auto node = std::make_shared<SDmConfigNode>();
    node->key.assign(m_text + m_tok.begin, m_tok.end - m_tok.begin);
    // The address stays good because nodes live on the heap and only their shared pointers move.
    node->parent = &parent;
    Next();
    if (m_tok.kind == tok_t::lbrace) {
      if (depth >= CDmConfig::kMaxDepth)
        throw exc::runtime_exc_t("Sections nest deeper than %1 levels at byte %2 (line %3).",
                                 util::to_str(CDmConfig::kMaxDepth), util::to_str(m_tok.begin + 1),
                                 util::to_str(m_tok.line));
      // Text that ends inside an open section also stops this loop: the nested call finds the end
      // token where it needs an identifier and throws.
      Next();
      while (m_tok.kind != tok_t::rbrace) ParseSection(*node, depth + 1);
      Next();
    } else if (m_tok.kind == tok_t::equals) {
      Next();
      node->value = ParseValue();
    } else {
      Unexpected();
    }
    // Appended without looking for an equal key, so repeated names in the text are all kept and a
    // lookup finds the first.
    parent.children.push_back(std::move(node));
  }

  // A value without brackets is a single item. Inside brackets a comma is skipped when present but
  // not demanded, so ["a" "b"] and ["a", "b",] both give two items.
  std::shared_ptr<SDmConfigValue> ParseValue() {
    if (m_tok.kind != tok_t::lbracket) return ParseItem();
    Next();
    std::shared_ptr<SDmConfigValue> first;
    SDmConfigValue* last = nullptr;
    while (m_tok.kind != tok_t::rbracket) {
      auto item = ParseItem();
      // Kept before the move empties item, to link the next one behind it.
      SDmConfigValue* raw = item.get();
      if (last) last->next = std::move(item);
      else first = std::move(item);
      last = raw;
      if (m_tok.kind == tok_t::comma) Next();
    }
    Next();
    if (!first) {
      first = std::make_shared<SDmConfigValue>();
      first->type = kValueEmptyArray;
    }
    return first;
  }

  std::shared_ptr<SDmConfigValue> ParseItem() {
    auto value = std::make_shared<SDmConfigValue>();
    // Copied out first, because Next overwrites the token's range.
    const std::string text(m_text + m_tok.begin, m_tok.end - m_tok.begin);
    switch (m_tok.kind) {
      case tok_t::integer: {
        // A sign alone is no number.
        if (text.find_first_of("0123456789") == std::string::npos) NotAValue();
        // strtoll reports overflow through errno but does not clear it on success, so an older
        // error would be taken for one of this number.
        errno = 0;
        char* stop = nullptr;
        const long long integer = std::strtoll(text.c_str(), &stop, 10);
        if (errno == ERANGE)
          throw exc::runtime_exc_t("Parse error at byte %1 (line %2): integer out of range", util::to_str(m_tok.begin + 1),
                                   util::to_str(m_tok.line));
        value->type = kValueInteger;
        value->integer = integer;
        break;
      }
      case tok_t::floating: {
        if (text.find_first_of("0123456789") == std::string::npos) NotAValue();
        value->type = kValueFloating;
        value->floating = std::strtod(text.c_str(), nullptr);
        break;
      }
      case tok_t::sq_string:
        value->type = kValueString;
        // The tokenizer accepts only closed strings, so both quotes are there and the length is at
        // least 2. Single-quoted text has no escapes and is taken literally.
        value->string = text.substr(1, text.size() - 2);
        break;
      case tok_t::dq_string:
        value->type = kValueString;
        value->string = UnescapeDoubleQuoted(text.substr(1, text.size() - 2));
        break;
      default:
        NotAValue();
    }
    Next();
    return value;
  }

  // from must be exactly two characters. Replaced text is not scanned again, so four backslashes
  // become two and not one.
  static std::string ReplaceAll(const std::string& text, const char* from, char to) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      if (i + 1 < text.size() && text[i] == from[0] && text[i + 1] == from[1]) {
        out += to;
        i += 2;
      } else {
        out += text[i++];
      }
    }
    return out;
  }

  // A quote inside the text follows an odd run of backslashes, since the tokenizer ends the string
  // at a quote after an even run. The first pass removes the last backslash of the run and the
  // second halves the others: three backslashes and a quote become one backslash and a quote.
  static std::string UnescapeDoubleQuoted(const std::string& text) {
    return ReplaceAll(ReplaceAll(text, "\\\"", '"'), "\\\\", '\\');
  }

  void SkipBlanks() {
    while (m_at < m_size) {
      const char c = m_text[m_at];
      // The comment stops in front of its newline, which the next round then counts as a line.
      if (c == '#') {
        while (m_at < m_size && m_text[m_at] != '\n') ++m_at;
      } else if (is_space(c)) {
        if (c == '\n') ++m_line;
        ++m_at;
      } else {
        break;
      }
    }
  }

  void Next() {
    // Saved before it is overwritten: a number is recognised only behind '=', '[' or ','.
    // Elsewhere a word that starts with a digit or sign, such as the key 2nd, is an identifier.
    const tok_t previous = m_tok.kind;
    SkipBlanks();
    m_tok.begin = m_at;
    m_tok.line = m_line;
    if (m_at >= m_size) {
      m_tok.kind = tok_t::end;
      m_tok.end = m_at;
      return;
    }
    const char c = m_text[m_at];
    switch (c) {
      case '"':
      case '\'': {
        ++m_at;
        bool closed = false;
        while (m_at < m_size) {
          const char s = m_text[m_at++];
          if (s == '\n') ++m_line;
          if (s == c) {
            closed = true;
            break;
          }
          // Steps over the escaped character so that \" does not close the string; a newline there
          // still has to be counted.
          if (c == '"' && s == '\\' && m_at < m_size) {
            if (m_text[m_at] == '\n') ++m_line;
            ++m_at;
          }
        }
        // A string cut off by the end of the text is damage, not a value
        // short of its last byte.
        if (!closed)
          throw exc::runtime_exc_t("Parse error at byte %1 (line %2): unterminated string", util::to_str(m_tok.begin + 1),
                                   util::to_str(m_tok.line));
        m_tok.kind = c == '"' ? tok_t::dq_string : tok_t::sq_string;
        break;
      }
      case ',': m_tok.kind = tok_t::comma; ++m_at; break;
      case '=': m_tok.kind = tok_t::equals; ++m_at; break;
      case '[': m_tok.kind = tok_t::lbracket; ++m_at; break;
      case ']': m_tok.kind = tok_t::rbracket; ++m_at; break;
      case '{': m_tok.kind = tok_t::lbrace; ++m_at; break;
      case '}': m_tok.kind = tok_t::rbrace; ++m_at; break;
      default: {
        const bool numeric = c == '.' || c == '+' || c == '-' || is_digit(c);
        const bool value_place = previous == tok_t::equals || previous == tok_t::lbracket || previous == tok_t::comma;
        if (numeric && value_place && m_started) {
          // One point makes the number floating and a second one ends it. The sign is taken only
          // as the first character, so a lone "+" still becomes a number token, which ParseItem
          // refuses.
          bool floating = c == '.';
          ++m_at;
          while (m_at < m_size) {
            const char d = m_text[m_at];
            if (is_digit(d)) {
              ++m_at;
            } else if (d == '.' && !floating) {
              floating = true;
              ++m_at;
            } else {
              break;
            }
          }
          m_tok.kind = floating ? tok_t::floating : tok_t::integer;
        } else {
          // A name runs up to a blank, '#', '=' or a brace; commas, brackets and quotes inside it
          // belong to it.
          while (m_at < m_size) {
            const char d = m_text[m_at];
            if (is_space(d) || d == '#' || d == '=' || d == '{' || d == '}') break;
            ++m_at;
          }
          m_tok.kind = tok_t::identifier;
        }
      }
    }
    m_tok.end = m_at;
    m_started = true;
  }

  // Not owned: the text must outlive the parser.
  const char* m_text;
  std::size_t m_size;
  std::size_t m_at = 0;
  std::size_t m_line = 1;
  bool m_started = false;
  token_t m_tok;
};

}  // namespace

CDmConfig CDmConfig::Parse(const std::uint8_t* data, std::size_t size) {
  try {
    const char* text = reinterpret_cast<const char*>(data);
    // Whatever follows the first zero byte is ignored, so a buffer padded behind its text can be
    // passed whole. An empty buffer skips the search, as its pointer may be null.
    const void* zero = size == 0 ? nullptr : std::memchr(text, 0, size);
    if (zero) size = static_cast<std::size_t>(static_cast<const char*>(zero) - text);
    // Built locally, so a parse error discards the half-filled tree and the caller sees only the
    // exception.
    CDmConfig config;
    parser_t(text, size).ParseText(*config.m_root);
    return config;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse DM config.", e);
  }
}

}  // namespace disklib::lin::lvm::config
