// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/glacier/json_fields.h"

#include <cmath>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "cloud/lib_text.h"

namespace amazon_rest::glacier {

namespace {

// 2^64 as a double: every double below it and above -1 truncates into range.
constexpr double kTwoTo64 = 18446744073709551616.0;

// Runs `read` for the member `key`; a failure gets the field line.
template <class Read>
auto ReadMember(const std::string& key, Read read) {
  try {
    return read();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get value from JSON field '%1'", key, e);
  }
}

// The member's value, or null when absent.
const web::json::value* Find(const json_members_t& fields, const std::string& key) {
  const auto found = fields.find(ToLibText(key));
  // The pointer leads into `fields`, so it is good only while that object lives unchanged.
  return found == fields.end() ? nullptr : &found->second;
}

// The exception does not name the key; callers run this inside ReadMember, which adds it.
const web::json::value& Require(const json_members_t& fields, const std::string& key) {
  const web::json::value* value = Find(fields, key);
  if (!value) throw exc::runtime_exc_t("Field has not found");
  return *value;
}

}  // namespace

std::uint64_t JsonNumberToUInt64(const web::json::value& value) {
  const web::json::number& number = value.as_number();
  // Integers are taken as integers first, because a double cannot hold each one above 2^53
  // exactly.
  if (number.is_uint64()) return number.to_uint64();
  // A negative integer wraps: -1 gives 18446744073709551615, the value of kJsonMinusOne.
  if (number.is_int64()) return static_cast<std::uint64_t>(number.to_int64());
  const double real = number.to_double();
  // Written as a negation so that NaN, for which both comparisons are false, fails as well. -0.5
  // gives 0 and 3.9 gives 3, while -1.0 and 2^64 throw; casting them would be undefined behaviour.
  if (!(real > -1.0 && real < kTwoTo64)) {
    throw exc::runtime_exc_t(
        util::str_format("The JSON number %1 is out of the unsigned 64-bit range.", FromLibText(value.serialize())));
  }
  return static_cast<std::uint64_t>(real);
}

bool GetOptionalString(const json_members_t& fields, const std::string& key, optional_field_t<std::string>& target) {
  const web::json::value* value = Find(fields, key);
  if (!value || value->is_null()) return false;
  return ReadMember(key, [&] {
    // The target is made present before the conversion, so when a member of another type throws,
    // the target holds an empty text and not its earlier value.
    target.emplace(std::string());
    target.emplace(FromLibText(value->as_string()));
    return true;
  });
}

// A null member fails here, unlike in the optional readers, since as_string() takes only a JSON
// string. On such a failure the target keeps its value.
void GetRequiredString(const json_members_t& fields, const std::string& key, std::string& target) {
  ReadMember(key, [&] {
    target = FromLibText(Require(fields, key).as_string());
    return 0;
  });
}

// The fallback covers only an absent or null member; one of the wrong type or out of range still
// throws.
std::uint64_t GetUInt64OrDefault(const json_members_t& fields, const std::string& key, std::uint64_t fallback) {
  const web::json::value* value = Find(fields, key);
  if (!value || value->is_null()) return fallback;
  return ReadMember(key, [&] { return JsonNumberToUInt64(*value); });
}

bool GetOptionalUInt64(const json_members_t& fields, const std::string& key, optional_field_t<std::uint64_t>& target) {
  const web::json::value* value = Find(fields, key);
  if (!value || value->is_null()) return false;
  return ReadMember(key, [&] {
    // As in GetOptionalString, a failed conversion leaves the target present, here as 0.
    target.emplace(0);
    target.emplace(JsonNumberToUInt64(*value));
    return true;
  });
}

std::uint64_t GetRequiredUInt64(const json_members_t& fields, const std::string& key) {
  return ReadMember(key, [&] { return JsonNumberToUInt64(Require(fields, key)); });
}

bool GetRequiredBool(const json_members_t& fields, const std::string& key) {
  // Only JSON true and false pass; the number 1 or the text "true" throws.
  return ReadMember(key, [&] { return Require(fields, key).as_bool(); });
}

void AddField(JsonFields& fields, const std::string& key, const std::string& text) {
  fields.emplace_back(key, web::json::value::string(ToLibText(text)));
}

void AddField(JsonFields& fields, const std::string& key, const char* text) {
  fields.emplace_back(key, web::json::value::string(ToLibText(text)));
}

void AddField(JsonFields& fields, const std::string& key, const web::json::value& value) {
  // Appends without looking for the key, so adding one twice leaves two members in the list.
  fields.emplace_back(key, value);
}

void AddArrayField(JsonFields& fields, const std::string& key, const std::vector<web::json::value>& values) {
  fields.emplace_back(key, web::json::value::array(values));
}

std::string OptionalText(const optional_field_t<std::string>& field) {
  return field ? *field.get() : std::string("<null>");
}

// An absent number and a present 0 give the same text.
std::string OptionalNumber(const optional_field_t<std::uint64_t>& field) {
  return util::to_str(field ? *field.get() : 0);
}

web::json::value MakeJsonObject(const JsonFields& fields, bool keepOrder) {
  std::vector<std::pair<utility::string_t, web::json::value>> members;
  members.reserve(fields.size());
  // cpprest keys are utility::string_t, which is wide on Windows, so each key is converted.
  for (const auto& [key, value] : fields) members.emplace_back(ToLibText(key), value);
  return web::json::value::object(members, keepOrder);
}

}  // namespace amazon_rest::glacier
