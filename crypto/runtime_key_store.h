#pragma once

namespace crypto {

// The store of unlocked key sets by id. The runtime context creates one,
// empty, and hands out shared copies; the key-set operations come with the
// key layer.
class CRuntimeKeyStore {
 public:
  CRuntimeKeyStore() = default;
  CRuntimeKeyStore(const CRuntimeKeyStore&) = delete;
  CRuntimeKeyStore& operator=(const CRuntimeKeyStore&) = delete;
};

}  // namespace crypto
