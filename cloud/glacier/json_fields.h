// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cpprest/json.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cloud/lib_text.h"
#include "core/exc/rethrow.h"

// Reading and writing the members of the Glacier service's JSON bodies.
namespace amazon_rest::glacier {

// A JSON -1 as read into an unsigned number: sizes sent so stand for none.
inline constexpr std::uint64_t kJsonMinusOne = ~std::uint64_t{0};

// An optional field held on the heap: null when absent; copies copy the
// value, moves leave the source null.
template <class T>
class optional_field_t {
 public:
  optional_field_t() = default;
  explicit optional_field_t(T value) : m_value(std::make_unique<T>(std::move(value))) {}
  optional_field_t(const optional_field_t& other)
      : m_value(other.m_value ? std::make_unique<T>(*other.m_value) : nullptr) {}
  optional_field_t(optional_field_t&&) noexcept = default;
  optional_field_t& operator=(const optional_field_t& other) {
    if (this != &other) m_value = other.m_value ? std::make_unique<T>(*other.m_value) : nullptr;
    return *this;
  }
  optional_field_t& operator=(optional_field_t&&) noexcept = default;

  bool has_value() const { return m_value != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T* get() const { return m_value.get(); }
  void reset() { m_value.reset(); }
  T& emplace(T value) {
    m_value = std::make_unique<T>(std::move(value));
    return *m_value;
  }

  bool operator==(const optional_field_t& other) const {
    return has_value() == other.has_value() && (!has_value() || *m_value == *other.m_value);
  }

 private:
  std::unique_ptr<T> m_value;
};

// The value of a present optional field; an absent one throws
// std::runtime_error "Optional value is not initialized (null)".
template <class T>
const T& GetOptionalValue(const optional_field_t<T>& field) {
  if (!field.has_value()) throw std::runtime_error("Optional value is not initialized (null)");
  return *field.get();
}

// The members of one JSON object, copied when a record starts reading it.
using json_members_t = web::json::object;
// Members collected for a request body, in collection order.
using JsonFields = std::vector<std::pair<std::string, web::json::value>>;

// A JSON number as an unsigned 64-bit value: integers keep their bit
// pattern (-1 gives all ones), fractions are dropped; a double that is
// negative beyond the fraction, not a number or too large fails.
std::uint64_t JsonNumberToUInt64(const web::json::value& value);

// Member readers: keys match exactly. Absent or null members leave optional
// targets untouched; any failure carries "Failed to get value from JSON field '<key>'".
bool GetOptionalString(const json_members_t& fields, const std::string& key, optional_field_t<std::string>& target);
void GetRequiredString(const json_members_t& fields, const std::string& key, std::string& target);
std::uint64_t GetUInt64OrDefault(const json_members_t& fields, const std::string& key, std::uint64_t fallback);
bool GetOptionalUInt64(const json_members_t& fields, const std::string& key, optional_field_t<std::uint64_t>& target);
std::uint64_t GetRequiredUInt64(const json_members_t& fields, const std::string& key);
bool GetRequiredBool(const json_members_t& fields, const std::string& key);

void AddField(JsonFields& fields, const std::string& key, const std::string& text);
void AddField(JsonFields& fields, const std::string& key, const char* text);
void AddField(JsonFields& fields, const std::string& key, const web::json::value& value);
void AddArrayField(JsonFields& fields, const std::string& key, const std::vector<web::json::value>& values);
// The members sorted by key in byte order, whatever the collection order,
// or in collection order with `keepOrder`.
web::json::value MakeJsonObject(const JsonFields& fields, bool keepOrder = false);

// Runs `read` over `value`; any failure gets the line
// "Failed to deserialize <record> from JSON '<compact value>'".
template <class Read>
auto ReadJsonRecord(const web::json::value& value, const char* record, Read read) {
  try {
    return read();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(std::string("Failed to deserialize ") + record + " from JSON '%1'",
                            FromLibText(value.serialize()), e);
  }
}

// Runs `read` over response headers; any failure gets the line
// "Failed to extract <record> from response".
template <class Read>
auto ReadHeaderRecord(const char* record, Read read) {
  try {
    return read();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(std::string("Failed to extract ") + record + " from response", e);
  }
}

// The text of an optional text for log lines: "<null>" when absent.
std::string OptionalText(const optional_field_t<std::string>& field);
// An optional number for log lines: "0" when absent.
std::string OptionalNumber(const optional_field_t<std::uint64_t>& field);
// A list record's log text: the header, then each element on its own line, or " <empty>".
template <class T>
std::string DescribeList(std::string header, const std::vector<T>& entries) {
  if (entries.empty()) return header + " <empty>";
  for (const T& entry : entries) header += "\n  " + entry.ToString();
  return header;
}

}  // namespace amazon_rest::glacier
