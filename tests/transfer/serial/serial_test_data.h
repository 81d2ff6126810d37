// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace serialtest {

// Runs of text between runs of noise, so zlib neither collapses nor much
// expands the data; the same seed gives the same bytes.
inline std::string mixed_data(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    data[i] = (i / 64) % 2 ? static_cast<char>(random() % 16) : static_cast<char>('a' + i % 7);
  return data;
}

}  // namespace serialtest
