// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <concepts>
#include <string>
#include <typeinfo>
#include <utility>

#include "core/exc/exceptions.h"

namespace util {

namespace detail {
std::string type_name(const std::type_info& type);
[[noreturn]] void throw_cast_error(const std::type_info& from, const std::type_info& to, const std::string& value);
}  // namespace detail

// Narrowing that refuses values which do not fit, naming both types.
template <std::integral To, std::integral From>
To checked_cast(From value) {
  if (!std::in_range<To>(value)) detail::throw_cast_error(typeid(From), typeid(To), util::to_str(value));
  return static_cast<To>(value);
}

}  // namespace util
