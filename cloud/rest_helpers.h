// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "core/io/array.h"

// The HTTP library's types stay declared only: its headers do not reach the
// folders that include this one.
namespace web::http {
class http_response;
class http_headers;
}  // namespace web::http

// Stateless helpers shared by the S3 and Glacier clients and the signer:
// digests, hexadecimal text, percent-encoding, hosts, range headers and the
// S3 XML request bodies. Digests are raw bytes held in a std::string.
namespace amazon_rest {

std::string CalcSha256(const void* data, std::size_t length);
std::string CalcSha256(const std::string& text);
std::string CalcSha256Hex(const cnt::array_t<char>& buffer);
std::string CalcHmacSha256(const std::string& key, const std::string& data);
std::string CalcHmacSha256Hex(const std::string& key, const std::string& data);
std::string CalcMd5(const void* data, std::size_t length);
std::string CalcMd5(const cnt::array_t<char>& buffer);

std::string ToHex(const std::string& bytes, bool upperCase);
std::string ToHex(const std::string& bytes);
std::string HexToBytes(const std::string& hexText);

// std::stoull, with its "stoull" errors for no digit or a value beyond 64 bits.
std::uint64_t StrToUInt64(const std::string& text);
bool IsPowerOfTwo(std::uint64_t value);
// Byte order with A-Z folded to a-z; a prefix sorts first.
bool LessIgnoreCase(const std::string& a, const std::string& b);

// Percent-encoding of every UTF-8 byte except A-Z a-z 0-9 - . _ ~ (and "/"
// unless encodeSlash), upper-case hexadecimal.
std::string UriEncode(const std::string& text, bool encodeSlash);
std::wstring UriEncode(const std::wstring& text, bool encodeSlash);
// `prefix` is lower case; the rest of `text` keeps its case.
std::string RemovePrefixIgnoreCase(const std::string& prefix, const std::string& text);
// The URL without "https://" or "http://" (any case), up to its first "/".
std::string GetHostFromUrl(const std::string& url);

// "bytes=<first>-<last>", or "bytes=<first>-" for size 0 (to the end).
std::string MakeByteRangeHeader(std::uint64_t offset, std::uint64_t size);
// "bytes <first>-<last>/*"; size is at least 1.
std::string MakeContentRangeHeader(std::uint64_t offset, std::uint64_t size);

struct SByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
// The numbers before and after the first "-" of `text`.
SByteRange ParseByteRange(const std::string& text);

struct SContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
};
// The response's "Content-Range" ("bytes 0-99/1000"); every failure carries
// the trace line "Failed to get Content-Range from response, ...".
SContentRange ParseContentRange(const web::http::http_response& response);
// The same for a header value already taken from a response.
SContentRange ParseContentRangeValue(const std::string& value);

// Header names compare without case.
std::string GetResponseHeader(const web::http::http_response& response, const std::string& name);
std::string GetResponseHeaderOrDefault(const web::http::http_response& response, const std::string& name,
                                       const std::string& defaultValue);
// Every header whose name starts with `prefix` (any case), keyed by the name
// or, with removePrefix, by what follows the prefix; a later header wins.
std::map<std::string, std::string> GetResponseHeadersByPrefix(const web::http::http_headers& headers,
                                                              const std::string& prefix, bool removePrefix);

namespace s3 {

// From the "x-amz-restore" header value: whether the restore is still running.
void ParseRestoreHeader(const std::string& value, bool& ongoing);

std::string MakeCreateBucketConfiguration(const std::string& region);
std::string MakeRetention(const std::string& mode, const std::string& retainUntilDate);
std::string MakeRestoreRequest(std::uint32_t days, const std::string& tier);

}  // namespace s3

}  // namespace amazon_rest
