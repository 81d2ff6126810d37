// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the object-storage header parsers, made by the program's own
// header writers where it has them.
#include <string>

#include "cloud/rest_helpers.h"
#include "fuzz/seeds/seed_registry.h"

namespace fuzzseeds {
namespace {

void rest_headers_seeds(const seeds_t& seeds) {
  // The Content-Range a peer answers with names the total where ours leaves "*".
  std::string range = amazon_rest::MakeContentRangeHeader(1048576, 4096);
  range.replace(range.size() - 1, 1, "8388608");
  seeds.add("content-range", 0, range);
  seeds.add("content-range-open", 0, " bytes -99/1000 ");
  std::string byteRange = amazon_rest::MakeByteRangeHeader(2097152, 1048576);
  seeds.add("byte-range", 1, byteRange.substr(byteRange.find('=') + 1));
  seeds.add("restore-done", 2, "ongoing-request=\"false\", expiry-date=\"Fri, 21 Dec 2012 00:00:00 GMT\"");
  seeds.add("restore-ongoing", 2, "ongoing-request=\"true\"");
}

const registration_t registration{{"rest_headers_fuzz", rest_headers_seeds}};

}  // namespace
}  // namespace fuzzseeds
