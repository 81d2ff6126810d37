// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace benchsupport {

// A temporary folder holding an image of random bytes (no zero word, so every
// block is stored), kept in memory and, on request, as a raw file; the same
// bytes for one seed on every run. The folder goes with the object.
struct random_image_files_t {
  random_image_files_t(const char* prefix, std::uint64_t capacity, std::uint64_t seed)
      : capacity(capacity), seed(seed) {
    std::string folder = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(folder.data()) != nullptr) root = folder;
  }
  ~random_image_files_t() {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
  const std::vector<char>& Data() {
    if (data.empty()) {
      data.resize(capacity);
      std::mt19937_64 random(seed);
      auto* words = reinterpret_cast<std::uint64_t*>(data.data());
      for (std::uint64_t i = 0; i < capacity / 8; ++i) words[i] = random() | 1;
    }
    return data;
  }
  std::string Raw() {
    const std::string path = root + "/source.raw";
    if (!std::filesystem::exists(path)) {
      std::ofstream out(path, std::ios::binary);
      out.write(Data().data(), static_cast<std::streamsize>(capacity));
    }
    return path;
  }

  std::uint64_t capacity;
  std::uint64_t seed;
  std::string root;
  std::vector<char> data;
};

}  // namespace benchsupport
