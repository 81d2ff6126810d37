// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/bad_alloc.h"

namespace exc {

CBadAlloc::CBadAlloc() : exc_base_t(std::string("bad_alloc")) {}
CBadAlloc::CBadAlloc(const char* text) : exc_base_t(std::string(text)) {}
CBadAlloc::CBadAlloc(const std::string& text) : exc_base_t(text) {}

std::shared_ptr<exc_base_t> CBadAlloc::clone() const { return std::make_shared<CBadAlloc>(std::string(what())); }

void CBadAlloc::rethrow() const { throw CBadAlloc(*this); }

}  // namespace exc
