// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "core/exc/exceptions.h"

namespace exc {

// Out of memory in the message layer (a message value's buffer could not be
// had). Travels and serialises as its base.
class CBadAlloc : public exc_base_t {
 public:
  CBadAlloc();
  explicit CBadAlloc(const char* text);
  explicit CBadAlloc(const std::string& text);

  // One message line: the whole what() text of this exception, trace lines included.
  std::shared_ptr<exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
};

}  // namespace exc
