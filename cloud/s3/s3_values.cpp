// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3/s3_values.h"

#include <array>
#include <string_view>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/str_helpers.h"

namespace amazon_rest::s3 {

namespace {

// Converts between the texts of the S3 service and the enumerations, reads the restore header and
// wraps the XML node calls that record readers need. Each enumeration has one table for both
// directions, searched by value when writing and by exact text when parsing, so a new enumerator
// needs a row there. GetOptionalNode hands on a null node for a missing child, and the Optional
// and OrDefault readers turn that null into an empty text or a fallback.
template <class E, std::size_t N>
using text_table_t = std::array<std::pair<E, std::string_view>, N>;

constexpr text_table_t<EObjectStorageClass, 7> kStorageClassTexts{{
    {EObjectStorageClass::Standard, "STANDARD"},
    {EObjectStorageClass::StandardIa, "STANDARD_IA"},
    {EObjectStorageClass::Glacier, "GLACIER"},
    {EObjectStorageClass::OneZoneIa, "ONEZONE_IA"},
    {EObjectStorageClass::ReducedRedundancy, "REDUCED_REDUNDANCY"},
    {EObjectStorageClass::IntelligentTiering, "INTELLIGENT_TIERING"},
    {EObjectStorageClass::DeepArchive, "DEEP_ARCHIVE"},
}};

// "None" is an ordinary row, so it parses as a mode like the other two; an empty text matches no
// row and throws.
constexpr text_table_t<EObjectLockMode, 3> kLockModeTexts{{
    {EObjectLockMode::None, "None"},
    {EObjectLockMode::Governance, "GOVERNANCE"},
    {EObjectLockMode::Compliance, "COMPLIANCE"},
}};

// Parsing tries the texts in this order.
constexpr text_table_t<EBucketVersioningStatus, 3> kVersioningTexts{{
    {EBucketVersioningStatus::Suspended, "Suspended"},
    {EBucketVersioningStatus::Enabled, "Enabled"},
    {EBucketVersioningStatus::None, "None"},
}};

constexpr text_table_t<EGlacierRetrievalTier, 3> kTierTexts{{
    {EGlacierRetrievalTier::Expedited, "Expedited"},
    {EGlacierRetrievalTier::Standard, "Standard"},
    {EGlacierRetrievalTier::Bulk, "Bulk"},
}};

// The result points into the table, so it lives as long as the table does; the tables here are
// namespace constants. Null means the value has no row, as with a number cast to the enumeration.
template <class E, std::size_t N>
const std::string_view* FindText(const text_table_t<E, N>& table, E value) {
  for (const auto& [entry, text] : table) {
    if (entry == value) return &text;
  }
  return nullptr;
}

template <class E, std::size_t N>
std::string TextOr(const text_table_t<E, N>& table, E value, const char* unknown) {
  const std::string_view* text = FindText(table, value);
  return text ? std::string(*text) : std::string(unknown);
}

// `failure` is a format whose %1 receives the rejected text.
template <class E, std::size_t N>
E ParseText(const text_table_t<E, N>& table, const std::string& text, const char* failure) {
  for (const auto& [entry, known] : table) {
    if (known == text) return entry;
  }
  throw exc::runtime_exc_t(util::str_format(failure, text));
}

// Only the text is lowered, so `prefix` must be given in lower case or it can never match. The
// size test keeps a shorter text from matching.
bool StartsWithNoCase(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && util::str_to_lower(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

std::string ToString(EObjectStorageClass value) {
  const std::string_view* text = FindText(kStorageClassTexts, value);
  if (!text) {
    // The number is reported because a value without a row has no text to show.
    throw exc::runtime_exc_t(
        util::str_format("Incorrect EObjectStorageClass value = '%1'", util::to_str(static_cast<std::int32_t>(value))));
  }
  return std::string(*text);
}

EObjectStorageClass ParseObjectStorageClass(const std::string& text) {
  return ParseText(kStorageClassTexts, text, "Incorrect EObjectStorageClass string value = '%1'");
}

std::string ToString(EObjectLockMode value) { return TextOr(kLockModeTexts, value, "UnknownObjectLockMode"); }

EObjectLockMode ParseObjectLockMode(const std::string& text) {
  return ParseText(kLockModeTexts, text, "Incorrect EObjectLockMode string value = '%1'");
}

std::string ToString(EBucketVersioningStatus value) {
  return TextOr(kVersioningTexts, value, "UnknownBucketVersioningStatus");
}

EBucketVersioningStatus ParseBucketVersioningStatus(const std::string& text) {
  return ParseText(kVersioningTexts, text, "Incorrect EBucketVersioningStatus string value = '%1'");
}

std::string ToString(EGlacierRetrievalTier value) { return TextOr(kTierTexts, value, "UnknownGlacierRetrievalTier"); }

EGlacierRetrievalTier ParseGlacierRetrievalTier(const std::string& text) {
  return ParseText(kTierTexts, text, "Incorrect EGlacierRetrievalTier string value = '%1'");
}

SObjectRestoreStatus ParseRestoreStatus(const std::string& text) {
  // A restore still under way gives the default record: not restored, no date. This text must
  // match exactly, while the "false" form below may have any letter case and more text after it.
  if (text == "ongoing-request=\"true\"") return SObjectRestoreStatus{};
  try {
    if (!StartsWithNoCase(text, "ongoing-request=\"false\"")) throw exc::runtime_exc_t("invalid string");
    constexpr std::string_view kExpiry = "expiry-date=\"";
    const std::size_t at = text.find(kExpiry);
    // The second test catches a header that ends right at the marker; without it the length
    // computed below would wrap below zero.
    if (at == std::string::npos || at + kExpiry.size() >= text.size()) {
      throw exc::runtime_exc_t("expiry-date value not found");
    }
    // In `ongoing-request="false", expiry-date="Fri"` the marker is found at 25 and is 13 long, so
    // the date starts at 38; with 42 characters in all, 42 - 38 - 1 = 3 are taken: Fri.
    const std::size_t from = at + kExpiry.size();
    // Everything after the marker less the closing quote mark.
    return SObjectRestoreStatus{true, text.substr(from, text.size() - from - 1)};
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to deserialize SObjectRestoreStatus from string: %1", text, e);
  }
}

xml::node_t ParseXmlRoot(const std::string& text, const std::string& name) {
  const xml::node_t document(xml::document_t::parse_keeping_white_space(text));
  if (name.empty()) return document;
  return GetRequiredNode(document, name);
}

xml::node_t GetRequiredNode(const xml::node_t& node, const std::string& name) { return node.get_child(name); }

xml::node_t GetOptionalNode(const xml::node_t& node, const std::string& name) { return node.find_child(name); }

std::vector<xml::node_t> GetChildNodes(const xml::node_t& node, const std::string& name) {
  std::vector<xml::node_t> named;
  for (const xml::node_t& child : GetAllChildNodes(node)) {
    // Text nodes, which can stand between elements because white space is kept, are passed over;
    // only direct children are looked at, not deeper ones.
    if (child.is_element() && child.get_name() == name) named.push_back(child);
  }
  return named;
}

std::vector<xml::node_t> GetAllChildNodes(const xml::node_t& node) {
  std::vector<xml::node_t> children;
  node.get_children(children);
  return children;
}

std::string GetNodeName(const xml::node_t& node) { return node.get_name(); }

std::string GetNodeText(const xml::node_t& node) { return node.get_text(); }

std::string GetOptionalNodeText(const xml::node_t& node) { return node.is_null() ? std::string() : GetNodeText(node); }

// The fallback stands for a missing element only; one that is present gives its own text, even an
// empty one.
std::string GetNodeTextOrDefault(const xml::node_t& node, const std::string& fallback) {
  return node.is_null() ? fallback : GetNodeText(node);
}

// Base 10 is fixed, so leading zeros do not switch to octal: "010" reads as 10.
std::uint64_t GetNodeUInt64(const xml::node_t& node) { return std::stoull(GetNodeText(node), nullptr, 10); }

// A present element without digits still throws; it does not get the fallback.
std::uint64_t GetNodeUInt64OrDefault(const xml::node_t& node, std::uint64_t fallback) {
  return node.is_null() ? fallback : GetNodeUInt64(node);
}

bool GetNodeBool(const xml::node_t& node) {
  const std::string text = util::str_to_lower(GetNodeText(node));
  if (text == "true") return true;
  if (text == "false") return false;
  // The text is quoted as lowered, so "Yes" is reported as 'yes'. "1" and "0" end here too.
  throw exc::runtime_exc_t(util::str_format("Incorrect boolean value = '%1'", text));
}

}  // namespace amazon_rest::s3
