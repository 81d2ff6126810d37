// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "core/exc/exceptions.h"

namespace exc {

// A sending target's report that a block was not confirmed by its peer.
class CConfirmationError : public exc_base_t {
 public:
  CConfirmationError() : exc_base_t("Block confirmation failed") {}
  std::shared_ptr<exc_base_t> clone() const override { return std::make_shared<CConfirmationError>(*this); }
};

}  // namespace exc
