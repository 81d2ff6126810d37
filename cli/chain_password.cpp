// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/chain_password.h"

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "logging/channels.h"

// Asks the key-set source about the chain's files in order and throws at the first that holds any,
// so later files are not asked about; an empty chain passes.
void CheckChainNeedsNoPassword(const std::vector<std::string>& chain, IChainKeySets& keySets) {
  for (const std::string& path : chain) {
    const crypto::CKeySetCollection found = keySets.RetrieveStorageKeySets(path);
    if (found.IsEmpty()) continue;
    logging::channels::general().info(
        util::str_format("The backup file [%1] holds [%2] key sets and no password was given.", path, found.Size()));
    throw exc::runtime_exc_t(kPasswordNeeded, path);
  }
}
