// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>

#include "core/util/format.h"

namespace util {

// "0x" and the value's bits in lower-case hexadecimal, zero-padded to twice
// the type's size in bytes: 0x0a for an 8-bit 10, 0xffffffff for a 32-bit -1.
template <std::integral T>
requires(!std::same_as<T, bool>) std::string to_hex_str(T value) {
  using U = std::make_unsigned_t<T>;
  if constexpr (sizeof(T) == 1) return "0x" + to_hex_digits(static_cast<std::uint8_t>(static_cast<U>(value)));
  if constexpr (sizeof(T) == 2) return "0x" + to_hex_digits(static_cast<std::uint16_t>(static_cast<U>(value)));
  if constexpr (sizeof(T) == 4) return "0x" + to_hex_digits(static_cast<std::uint32_t>(static_cast<U>(value)));
  if constexpr (sizeof(T) == 8) return "0x" + to_hex_digits(static_cast<std::uint64_t>(static_cast<U>(value)));
}

// An object address as an unsigned 64-bit number: always 16 digits.
inline std::string to_hex_str(const void* address) {
  return "0x" + to_hex_digits(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address)));
}

}  // namespace util
