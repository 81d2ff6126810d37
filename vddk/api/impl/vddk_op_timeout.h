// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "core/exc/exceptions.h"

namespace disklib::vddk::fail {

// A library call that did not finish within its time; the apartment that
// raised it stays failed with it.
class vddk_op_timeout_t : public exc::exc_base_t {
 public:
  explicit vddk_op_timeout_t(const std::string& commandName)
      : exc::exc_base_t("VDDK operation timed out: " + commandName) {}
  std::shared_ptr<exc::exc_base_t> clone() const override { return std::make_shared<vddk_op_timeout_t>(*this); }
  [[noreturn]] void rethrow() const override { throw vddk_op_timeout_t(*this); }
};

}  // namespace disklib::vddk::fail
