// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An AES-256 session key set of fixed key bytes, put into the runtime key store: the pipeline's
// encryptor takes its key sets from there (session and meta ones), as a restore's unlocked key
// sets are.

#include <memory>
#include <string>

#include "crypto/aes_key_iv_blob.h"
#include "crypto/keyset.h"
#include "crypto/runtime_key_store.h"
#include "logging/context/common_lib_ctx.h"

namespace benchsupport {

inline crypto::keyset_ptr_t add_session_key_set() {
  const std::string key(32, '\x5C'), iv(16, '\x3A');
  const auto blob = crypto::CAesKeyIVBlob(std::make_shared<crypto::sec_array_t>(key.begin(), key.end()),
                                          std::make_shared<crypto::sec_array_t>(iv.begin(), iv.end()))
                        .ToBlob();
  crypto::CKeySetId::raw_t raw;
  raw.fill(0x5C);
  FILETIME time{};
  auto keySet = std::make_shared<crypto::CKeySet>(
      std::make_shared<crypto::CKeySetId>(raw), crypto::enAes256Cbc, L"", crypto::enSessionRole,
      crypto::key_list_t{std::make_shared<crypto::CKey>(2, *blob)}, crypto::repair_rec_list_t{}, time);
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Add(keySet);
  return keySet;
}

}  // namespace benchsupport
