// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "cli/storage_seams.h"

// What a listing or a restore without a password says when the chain is
// encrypted; %1 is the first chain file that holds key sets.
inline constexpr const char* kPasswordNeeded = "Backup file [%1] is encrypted: give its password with -password.";

// Without a password the first encrypted block of the chain fails with the
// block reader's text, which does not say what is missing. Throws
// kPasswordNeeded when a file of the chain holds key sets.
void CheckChainNeedsNoPassword(const std::vector<std::string>& chain, IChainKeySets& keySets);
