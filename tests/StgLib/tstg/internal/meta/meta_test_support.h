// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/keyset_id.h"
#include "tests/support/bytes.h"
#include "tests/support/python_fixture.h"

// Helpers of the metadata tests: bytes from the layout-driven fixture
// builder (tests/fixtures/stg_meta_builder.py) and small value makers.
namespace metatest {

// The bytes the builder writes for a JSON list of items.
inline std::string build(const std::string& json) {
  return testsupport::run_python_fixture("stg_meta_builder.py", json);
}

using testsupport::hex;

template <class T>
std::string hex_of(const T& record) {
  return hex(&record, sizeof(T));
}

// 16 bytes seed, seed + 1, ...
inline std::vector<std::uint8_t> digest(std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(16);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
  return bytes;
}

inline std::string digest_hex(std::uint8_t seed) {
  const auto bytes = digest(seed);
  return hex(bytes.data(), bytes.size());
}

inline std::shared_ptr<crypto::CKeySetId> keyset(std::uint8_t seed) {
  crypto::CKeySetId::raw_t raw;
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(seed * 3 + i);
  return crypto::CKeySetId::MakeShared(crypto::CKeySetId(raw));
}

inline std::string keyset_hex(std::uint8_t seed) { return keyset(seed)->ToString(); }

// A record in zeroed storage, as the vectors hand out new records.
template <class T>
T zeroed() {
  T record;
  std::memset(static_cast<void*>(&record), 0, sizeof(T));
  return record;
}

}  // namespace metatest
