// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/rest_helpers.h"

#include <cpprest/http_msg.h>

#include <stdexcept>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/byte_text.h"
#include "core/util/format.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "crypto/openssl/openssl_module.h"
#include "cloud/lib_text.h"
#include "cloud/stoull_texts.h"

namespace amazon_rest {

namespace {

// Supplies the building blocks for talking to the S3 and Glacier services: digests, number and
// hexadecimal conversion, percent-encoding, and the making and reading of range and other headers.
// The functions keep no state of their own and build on each other: digests pass from the crypto
// module through raw strings to ToHex, and the range parsers take their numbers from StrToUInt64.
// Malformed input to the parsers is reported by exceptions; the Content-Range ones add a trace
// line with the text that failed.
std::string ToText(const crypto::byte_array_ptr_t& bytes) { return std::string(bytes->begin(), bytes->end()); }

// The XML namespace of the S3 API, version 2006-03-01.
constexpr const char* kS3XmlNamespace = "http://s3.amazonaws.com/doc/2006-03-01/";

// Explicit ranges keep the answer independent of the locale, and no byte above 0x7F passes.
bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string CalcSha256(const void* data, std::size_t length) {
  return ToText(crypto::openssl::CalcSha256(crypto::openssl::module(), data, length, nullptr, 0));
}

std::string CalcSha256(const std::string& text) { return CalcSha256(text.data(), text.size()); }

std::string CalcSha256Hex(const cnt::array_t<char>& buffer) { return ToHex(CalcSha256(buffer.data(), buffer.size())); }

// Returns the raw digest so that it can serve as the key of a further HMAC, as the signer's key
// derivation needs.
std::string CalcHmacSha256(const std::string& key, const std::string& data) {
  return ToText(
      crypto::openssl::CalcHmacSha256(crypto::openssl::module(), key.data(), key.size(), data.data(), data.size()));
}

std::string CalcHmacSha256Hex(const std::string& key, const std::string& data) {
  return ToHex(CalcHmacSha256(key, data));
}

std::string CalcMd5(const void* data, std::size_t length) {
  return ToText(crypto::openssl::CalcMd5(crypto::openssl::module(), data, length));
}

std::string CalcMd5(const cnt::array_t<char>& buffer) { return CalcMd5(buffer.data(), buffer.size()); }

std::string ToHex(const std::string& bytes, bool upperCase) {
  std::string text;
  text.reserve(bytes.size() * 2);
  // char may be signed; the cast keeps a byte such as 0xFF at 255.
  for (const char byte : bytes) text += util::byte_to_hex(static_cast<std::uint8_t>(byte));
  return upperCase ? util::str_to_upper(text) : text;
}

std::string ToHex(const std::string& bytes) { return ToHex(bytes, false); }

std::string HexToBytes(const std::string& hexText) {
  const auto bytes = util::hex_to_bytes(hexText);
  return std::string(bytes->begin(), bytes->end());
}

std::uint64_t StrToUInt64(const std::string& text) {
  // stoull takes "-1" as 2^64-1: a negative size or offset from a peer would pass as a huge one.
  const auto first = text.find_first_not_of(" \t\n\v\f\r");
  // The search skips the same white space as stoull, so " -1" is caught too.
  if (first != std::string::npos && text[first] == '-') throw std::out_of_range(stoull_texts::kNegative);
  // Each build's own texts, whatever its runtime says.
  try {
    // Stops at the first character that is not a digit, so "12abc" gives 12; text without a
    // leading number lands in the first handler.
    return std::stoull(text);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(stoull_texts::kInvalid);
  } catch (const std::out_of_range&) {
    throw std::out_of_range(stoull_texts::kOutOfRange);
  }
}

// Subtracting 1 flips the lowest set bit and all below it: 8 & 7 is 0, but 12 & 11 is 8. Zero
// would pass that test and is excluded first.
bool IsPowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Comparing as unsigned char puts bytes above 0x7F after ASCII on every platform. Names that
// differ only in the case of A-Z are equivalent, so an ordered container using this treats them as
// one key.
bool LessIgnoreCase(const std::string& a, const std::string& b) {
  const auto fold = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
  };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return fold(x) < fold(y); });
}

// Works byte by byte, so a character of several UTF-8 bytes gives several escapes: C3 A9 becomes
// "%C3%A9". A '%' in the input is encoded as well, so text that is already encoded would be
// encoded twice.
std::string UriEncode(const std::string& text, bool encodeSlash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    // Needed for the table index below: a negative char shifted right would stay negative and read
    // outside kDigits.
    const auto byte = static_cast<unsigned char>(c);
    if (IsUnreserved(byte) || (byte == '/' && !encodeSlash)) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kDigits[byte >> 4];
      encoded += kDigits[byte & 0x0F];
    }
  }
  return encoded;
}

// Goes through UTF-8 so that wide and narrow text give the same escapes.
std::wstring UriEncode(const std::wstring& text, bool encodeSlash) {
  return util::utf8_to_wstr(UriEncode(util::wstr_to_utf8(text), encodeSlash));
}

std::string RemovePrefixIgnoreCase(const std::string& prefix, const std::string& text) {
  // Only the text is lower-cased, so a prefix containing capitals would never match. The size test
  // comes first because a text shorter than the prefix can't start with it.
  if (text.size() >= prefix.size() && util::str_to_lower(text.substr(0, prefix.size())) == prefix)
    return text.substr(prefix.size());
  return text;
}

std::string GetHostFromUrl(const std::string& url) {
  const std::string rest = RemovePrefixIgnoreCase("http://", RemovePrefixIgnoreCase("https://", url));
  return rest.substr(0, rest.find('/'));
}

std::string MakeByteRangeHeader(std::uint64_t offset, std::uint64_t size) {
  std::string header = "bytes=" + std::to_string(offset) + "-";
  // The last position is inclusive: offset 100 with size 50 gives "bytes=100-149".
  if (size != 0) header += std::to_string(offset + size - 1);
  return header;
}

std::string MakeContentRangeHeader(std::uint64_t offset, std::uint64_t size) {
  // Size 0 has no form here, as the inclusive end would fall before the offset. The "*" leaves the
  // total length open.
  return "bytes " + std::to_string(offset) + "-" + std::to_string(offset + size - 1) + "/*";
}

SByteRange ParseByteRange(const std::string& text) {
  const auto dash = text.find('-');
  if (dash == std::string::npos)
    throw exc::runtime_exc_t("Delimiter '-' has not found in byte range string '%1'", text);
  // Both numbers are required: for "5-" or "-5" one side is empty and StrToUInt64 throws.
  return {StrToUInt64(text.substr(0, dash)), StrToUInt64(text.substr(dash + 1))};
}

namespace {

constexpr const char* kContentRangeTrace = "Failed to get Content-Range from response, header value = '%1'";

// `parsed` follows the parse, so the trace line names the text that failed.
SContentRange ParseContentRangeText(const std::string& value, std::string& parsed) {
  parsed = util::str_trim(value, " ");
  const auto blank = parsed.find(' ');
  if (blank == std::string::npos)
    throw exc::runtime_exc_t("Incorrect format of Content-Range header value (space not found)");
  // Drops the unit before the first blank without checking it: "bytes 0-99/1000" leaves
  // "0-99/1000", with dash at 1 and slash at 4.
  parsed = parsed.substr(blank + 1);
  const auto dash = parsed.find('-');
  const auto slash = parsed.find('/');
  if (dash == std::string::npos || slash == std::string::npos || slash < dash || (dash == 0 && slash == 1))
    throw exc::runtime_exc_t("Incorrect format of Content-Range header value");
  SContentRange range;
  range.total = StrToUInt64(parsed.substr(slash + 1));
  range.first = dash == 0 ? 0 : StrToUInt64(parsed.substr(0, dash));
  // The length slash - dash - 1 takes just the digits between the marks, 4 - 1 - 1 = 2 for "99". A
  // missing bound reads as 0, so "5-/1000" gives a last below first.
  range.last = slash == dash + 1 ? 0 : StrToUInt64(parsed.substr(dash + 1, slash - dash - 1));
  return range;
}

}  // namespace

SContentRange ParseContentRangeValue(const std::string& value) {
  // Declared outside the try so that the handler can still read how far the parse got.
  std::string parsed;
  try {
    return ParseContentRangeText(value, parsed);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(kContentRangeTrace, parsed, e);
  }
}

SContentRange ParseContentRange(const web::http::http_response& response) {
  const auto& headers = response.headers();
  const auto found = headers.find(U("Content-Range"));
  if (found == headers.end()) {
    try {
      // Thrown and caught on the spot so that a missing header gets the same trace line as a
      // malformed one, with an empty value in it.
      throw exc::runtime_exc_t("There is no Content-Range header");
    } catch (const std::exception& e) {
      exc::rethrow_with_trace(kContentRangeTrace, std::string(), e);
    }
  }
  return ParseContentRangeValue(FromLibText(found->second));
}

std::string GetResponseHeader(const web::http::http_response& response, const std::string& name) {
  const auto& headers = response.headers();
  const auto found = headers.find(ToLibText(name));
  if (found == headers.end()) throw exc::runtime_exc_t(name + " header not found in response headers");
  return FromLibText(found->second);
}

std::string GetResponseHeaderOrDefault(const web::http::http_response& response, const std::string& name,
                                       const std::string& defaultValue) {
  const auto& headers = response.headers();
  const auto found = headers.find(ToLibText(name));
  // The default stands in only for an absent header; one that is present but empty returns its
  // empty value.
  return found == headers.end() ? defaultValue : FromLibText(found->second);
}

std::map<std::string, std::string> GetResponseHeadersByPrefix(const web::http::http_headers& headers,
                                                              const std::string& prefix, bool removePrefix) {
  std::map<std::string, std::string> selected;
  for (const auto& [libName, value] : headers) {
    const std::string name = FromLibText(libName);
    if (!util::str_is_starts_with(name, prefix)) continue;
    // With removePrefix and the prefix "x-amz-meta-", the header "x-amz-meta-owner" is stored
    // under "owner".
    selected[removePrefix ? name.substr(prefix.size()) : name] = FromLibText(value);
  }
  return selected;
}

namespace s3 {

// `ongoing` is written only when the value is recognised; on a throw it keeps what the caller had
// in it.
void ParseRestoreHeader(const std::string& value, bool& ongoing) {
  // A finished restore must also carry its expiry date: "false" without the expiry-date part ends
  // in the exception.
  if (value.find("ongoing-request=\"false\", expiry-date=") != std::string::npos) {
    ongoing = false;
  } else if (value.find("ongoing-request=\"true\"") != std::string::npos) {
    ongoing = true;
  } else {
    throw exc::runtime_exc_t("Unknown x-amz-restore header value = '%1'", value);
  }
}

std::string MakeCreateBucketConfiguration(const std::string& region) {
  return std::string("<CreateBucketConfiguration xmlns=\"") + kS3XmlNamespace + "\"> <LocationConstraint>" + region +
         "</LocationConstraint> </CreateBucketConfiguration>";
}

std::string MakeRetention(const std::string& mode, const std::string& retainUntilDate) {
  return util::str_format_numbered("<Retention> <Mode>%1</Mode> <RetainUntilDate>%2</RetainUntilDate> </Retention>",
                                   mode, retainUntilDate);
}

std::string MakeRestoreRequest(std::uint32_t days, const std::string& tier) {
  // For 3 days and the tier "Bulk" the body holds <Days>3</Days> and <Tier>Bulk</Tier>.
  return std::string("<RestoreRequest xmlns=\"") + kS3XmlNamespace + "\">" +
         util::str_format_numbered(
             " <Days>%1</Days> <GlacierJobParameters> <Tier>%2</Tier> </GlacierJobParameters> </RestoreRequest>",
             std::to_string(days), tier);
}

}  // namespace s3

}  // namespace amazon_rest
