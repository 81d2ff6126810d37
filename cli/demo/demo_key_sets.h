// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "crypto/crypter/password_key_sets.h"

namespace demo {

// The encrypted demo chain's key sets, made as a password-protected backup makes them.
using SDemoKeySets = alglib::crypter::SPasswordKeySets;
using alglib::crypter::MakePasswordKeySets;
using alglib::crypter::MakePasswordKeySetsWithMeta;

}  // namespace demo
