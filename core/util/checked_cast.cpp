// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/checked_cast.h"

namespace util::detail {

// Builds the error for a refused checked_cast: both type names, without a leading '*' marker, and
// the value's text go into the thrown exception.
std::string type_name(const std::type_info& type) {
  const char* name = type.name();
  if (*name == '*') ++name;
  return name;
}

void throw_cast_error(const std::type_info& from, const std::type_info& to, const std::string& value) {
  throw exc::runtime_exc_t("Unable to cast value from [%1] to [%2]. Value: [%3]", type_name(from), type_name(to),
                           value);
}

}  // namespace util::detail
