// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/exc/exceptions.h"

namespace exc {

// Adds a line to the exception being handled and throws it on. Call it in
// the handler that caught `caught` by reference. A program exception keeps
// its class and fields; any other std::exception becomes a runtime_exc_t
// (with the error value of a boost system_error as its code).
[[noreturn]] void rethrow_with(bool trace, const std::string& text, const std::exception& caught,
                               const exc_attrs_t& attrs);

namespace detail {

template <class Tuple, std::size_t... I>
std::vector<std::string> tuple_texts(const Tuple& t, std::index_sequence<I...>) {
  return {util::detail::arg_text(std::get<I>(t))...};
}

// The arguments end with the caught exception, optionally followed by an
// attribute set; everything before them fills the format.
template <class... Args>
[[noreturn]] void rethrow_formatted(bool trace, const std::string& format, const Args&... args) {
  constexpr std::size_t n = sizeof...(Args);
  auto all = std::forward_as_tuple(args...);
  using Last = std::decay_t<std::tuple_element_t<n - 1, std::tuple<Args...>>>;
  if constexpr (std::is_same_v<Last, exc_attrs_t>) {
    static_assert(n >= 2, "the caught exception is missing");
    const std::exception& caught = std::get<n - 2>(all);
    rethrow_with(trace, util::str_format(format, tuple_texts(all, std::make_index_sequence<n - 2>())), caught,
                 std::get<n - 1>(all));
  } else {
    static_assert(std::is_base_of_v<std::exception, Last>, "the last argument must be the caught exception");
    const std::exception& caught = std::get<n - 1>(all);
    rethrow_with(trace, util::str_format(format, tuple_texts(all, std::make_index_sequence<n - 1>())), caught,
                 exc_attrs_t());
  }
}

}  // namespace detail

// rethrow_with_msg(text | format, a1..a4, caught [, attributes]): adds a user line.
template <class... Args>
[[noreturn]] void rethrow_with_msg(const std::string& format, const Args&... args) {
  detail::rethrow_formatted(false, format, args...);
}

// rethrow_with_trace(text | format, a1..a7, caught [, attributes]): adds a trace line.
template <class... Args>
[[noreturn]] void rethrow_with_trace(const std::string& format, const Args&... args) {
  detail::rethrow_formatted(true, format, args...);
}

// An independent copy for another thread; a foreign exception becomes a runtime_exc_t.
std::shared_ptr<exc_base_t> clone_exception(const std::exception& e);
bool has_tag(std::int32_t code, const std::exception& e);
// what() without trace lines, the rest joined with ". ".
std::string get_user_text(const std::exception& e);

}  // namespace exc
