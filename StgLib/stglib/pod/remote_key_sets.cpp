// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/pod/remote_key_sets.h"

#include "core/io/bounded_read.h"
#include "crypto/keyset.h"

namespace stglib::pod {

namespace {

// The sets fill the blob exactly; the count is checked against the bytes before it sizes anything.
remote_key_sets_t ReadCounted(protocol::CFastBufferStream& stream, std::uint64_t count, const char* blobName) {
  io::check_count(stream.GetRemaining(), count, crypto::CKeySet::kMinSerializedSize, "key sets");
  remote_key_sets_t keySets;
  keySets.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) keySets.push_back(crypto::CKeySet::Deserialize(stream));
  CheckBlobEnd(stream, blobName);
  return keySets;
}

}  // namespace

// The count travels outside the blob, so the whole blob must be key sets. A count of 0 gives an
// empty vector only if the blob is empty too.
remote_key_sets_t ReadKeySets(const protocol::fast_buffer_ptr_t& blob, std::uint64_t count) {
  protocol::CFastBufferStream stream(blob);
  return ReadCounted(stream, count, "KeySets");
}

remote_key_sets_t ReadKeysBlob(const protocol::fast_buffer_ptr_t& blob) {
  protocol::CFastBufferStream stream(blob);
  // Reading the count first moves the stream past it, so ReadCounted measures only the bytes
  // behind it: a 108-byte blob leaves 100 for the sets.
  const auto count = stream.ReadValue<std::uint64_t>();
  return ReadCounted(stream, count, "Keys");
}

// The output suits ReadKeySets, not ReadKeysBlob, so the caller has to pass keySets.size() along
// separately.
protocol::fast_buffer_ptr_t KeySetsBlob(const remote_key_sets_t& keySets) {
  protocol::CFastBufferStream stream;
  for (const std::shared_ptr<crypto::CKeySet>& keySet : keySets) {
    // Throwing midway drops the local stream, so no partly filled blob is returned.
    if (!keySet) throw exc::runtime_exc_t("An empty key set cannot be sent.");
    keySet->Serialize(stream);
  }
  return stream.GetBuffer();
}

void CheckKeySetsMayBeSent(const CPodInvoker& connection, const char* method) {
  const SPodConnectionSecurity& security = connection.GetSecurity();
  // Both flags are needed, since encryption alone would still hand the keys to a peer whose
  // identity is unproven.
  if (!security.encrypted || !security.peerVerified)
    throw exc::runtime_exc_t(
        "Key sets are not sent by \"%1\" over a connection that is not encrypted with a verified peer.", method);
}

}  // namespace stglib::pod
