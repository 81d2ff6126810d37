// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "StgLib/stglib/pod/remote_call.h"

namespace crypto {
class CKeySet;
}

namespace stglib::pod {

using remote_key_sets_t = std::vector<std::shared_ptr<crypto::CKeySet>>;

// `count` key sets back to back from the blob's start, as crypto::CKeySet::Deserialize reads them,
// into a new vector. The count is a peer's: one the blob cannot hold (each set takes at least
// crypto::CKeySet::kMinSerializedSize) fails before anything is read or sized by it.
remote_key_sets_t ReadKeySets(const protocol::fast_buffer_ptr_t& blob, std::uint64_t count);
// The "Keys" blob: u64 count, then the key sets. Both refuse bytes after the last set.
remote_key_sets_t ReadKeysBlob(const protocol::fast_buffer_ptr_t& blob);
// The key sets back to back, no count of their own.
protocol::fast_buffer_ptr_t KeySetsBlob(const remote_key_sets_t& keySets);

// Key sets travel with their keys in the clear inside the protocol, so they go only over a
// connection that is encrypted and whose peer proved who it is; else this throws, before sending.
void CheckKeySetsMayBeSent(const CPodInvoker& connection, const char* method);

}  // namespace stglib::pod
