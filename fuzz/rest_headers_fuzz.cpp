// SPDX-License-Identifier: GPL-3.0-or-later
// Header values an object-storage peer sends: "Content-Range", the byte
// ranges of a Glacier parts list and "x-amz-restore". The first byte picks
// the parser. Any failure must be an exception, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "cloud/rest_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    switch (data[0] % 3) {
      case 0: {
        const auto range = amazon_rest::ParseContentRangeValue(text);
        (void)range;
        break;
      }
      case 1: {
        const auto range = amazon_rest::ParseByteRange(text);
        (void)range;
        break;
      }
      default: {
        bool ongoing = false;
        amazon_rest::s3::ParseRestoreHeader(text, ongoing);
        break;
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
