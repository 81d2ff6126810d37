// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A tree in the LVM2 configuration syntax (the text metadata of a volume
// group), its writer and its parser. Not thread-safe: one tree, one thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace disklib::lin::lvm::config {

enum : std::uint32_t {
  kValueInteger = 0,
  kValueFloating = 1,
  kValueString = 2,
  kValueEmptyArray = 3,
};

// One value; a chain of two or more is an array, and a one-element array is
// the same thing as a single value.
struct SDmConfigValue {
  std::uint32_t type = kValueInteger;
  std::int64_t integer = 0;
  double floating = 0;
  std::string string;
  std::shared_ptr<SDmConfigValue> next;

  SDmConfigValue() = default;
  SDmConfigValue(const SDmConfigValue&) = delete;
  SDmConfigValue& operator=(const SDmConfigValue&) = delete;
  // Unlinks the chain one value at a time: a parsed array may be long
  // enough for recursive destruction to exhaust the stack.
  ~SDmConfigValue();
};

// A section (with children), a `key = value` line (with a value) or, with
// neither, nothing at all.
struct SDmConfigNode {
  std::string key;
  SDmConfigNode* parent = nullptr;  // set by the parser only
  std::vector<std::shared_ptr<SDmConfigNode>> children;
  std::shared_ptr<SDmConfigValue> value;
};

// Shared handle on a node; an empty handle is what FindChild returns for a
// missing child.
class CDmConfigNode {
 public:
  CDmConfigNode() = default;
  explicit CDmConfigNode(std::shared_ptr<SDmConfigNode> node) : m_node(std::move(node)) {}

  explicit operator bool() const { return m_node != nullptr; }
  const std::shared_ptr<SDmConfigNode>& Get() const { return m_node; }

  CDmConfigNode AddChild(const std::string& name);
  void AttachChild(const CDmConfigNode& node);
  CDmConfigNode FindChild(const std::string& name) const;
  CDmConfigNode GetChild(const std::string& name) const;

  std::shared_ptr<SDmConfigValue> GetValue(const std::string& name) const;
  std::shared_ptr<SDmConfigValue> GetOrCreateValue(const std::string& name);
  std::int64_t GetInt(const std::string& name) const;

  void SetInt(const std::string& name, std::int64_t value);
  void SetString(const std::string& name, const std::string& text);
  void SetStringArray(const std::string& name, const std::vector<std::string>& texts);
  void SetStripes(const std::string& name, const std::vector<std::pair<std::string, std::int64_t>>& stripes);

  std::string GetKey() const;

 private:
  SDmConfigNode& Node() const;

  std::shared_ptr<SDmConfigNode> m_node;
};

class CDmConfig {
 public:
  // Sections nest at most this deep in a parsed text, so that neither the
  // parser nor the writer can run out of stack on hostile input.
  static constexpr std::size_t kMaxDepth = 64;

  CDmConfig();

  // The text ends at the first zero byte or at the end of the range.
  static CDmConfig Parse(const std::uint8_t* data, std::size_t size);
  static CDmConfig Parse(const std::vector<std::uint8_t>& bytes) { return Parse(bytes.data(), bytes.size()); }

  // The text followed by one zero byte.
  std::vector<std::uint8_t> Serialize() const;

  CDmConfigNode Root() const { return CDmConfigNode(m_root); }

 private:
  std::shared_ptr<SDmConfigNode> m_root;
};

}  // namespace disklib::lin::lvm::config
