// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "core/exc/exceptions.h"

namespace stglib::shared {

// Raised by a storage file's extent duplication when the file system refuses
// another reference to the source range. The block stores copy the bytes
// instead; every other duplication failure is an ordinary error.
class CWriteSyntheticLimitReachedExc : public exc::exc_base_t {
 public:
  explicit CWriteSyntheticLimitReachedExc(const std::string& text) : exc::exc_base_t(text) {}

  std::shared_ptr<exc::exc_base_t> clone() const override {
    return std::make_shared<CWriteSyntheticLimitReachedExc>(*this);
  }
  [[noreturn]] void rethrow() const override { throw CWriteSyntheticLimitReachedExc(*this); }
};

}  // namespace stglib::shared
