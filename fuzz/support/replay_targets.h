// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fuzz targets linked into the replay executable, by name.
#include <cstddef>
#include <cstdint>

namespace fuzzreplay {

struct target_t {
  const char* name;
  int (*test_one_input)(const std::uint8_t* data, std::size_t size);
  // Null where the target sets nothing up once.
  int (*initialize)(int* argc, char*** argv);
};

const target_t* targets(std::size_t& count);

}  // namespace fuzzreplay
