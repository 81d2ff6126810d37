// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/block/crypto_policy.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"

namespace io::block {

// Works out the crypto mode from the processing flag and the key-set pointer, and converts it to
// and from a stream record. With processing off the type is 0 even if a key set is attached; with
// it on, a key set means encryption and none means decryption. Deserialize maps the stored type
// back to those two fields, so GetType gives the mode again.
crypto_policy_t::type_t crypto_policy_t::GetType() const {
  if (!m_processing) return enNoCryptoProcessing;
  return m_keySetId ? enCrypt : enDecrypt;
}

const crypto::CKeySetId& crypto_policy_t::GetKeySetId() const {
  // The test is on the key set, not the type, so a policy with processing off still returns an
  // attached one.
  if (!m_keySetId)
    throw exc::runtime_exc_t("Encryption key is not specified for crypto processing policy (type:'%1').",
                             TypeToString(GetType()));
  return *m_keySetId;
}

std::string crypto_policy_t::TypeToString(type_t type) {
  switch (type) {
    case enNoCryptoProcessing:
      return "enNoCryptoProcessing";
    case enDecrypt:
      return "enDecrypt";
    case enCrypt:
      return "enCrypt";
  }
  return util::to_str(static_cast<std::uint32_t>(type));
}

std::string crypto_policy_t::ToString() const {
  return util::str_format("Policy: '%1', target keyset ID: '%2'", TypeToString(GetType()),
                          m_keySetId ? m_keySetId->ToString() : std::string("null"));
}

void crypto_policy_t::Serialize(binary_stream_tt& stream) const {
  const type_t type = GetType();
  stream.WriteValue(static_cast<std::uint32_t>(type));
  stream.WriteValue(static_cast<std::uint32_t>(m_padding ? 1 : 0));
  // A key set attached to a policy of type 0 is not written and is therefore lost in a round trip.
  if (type == enCrypt) m_keySetId->Serialize(stream);
}

void crypto_policy_t::Serialize(const std::shared_ptr<io_dev_t>& device) const {
  binary_stream_tt stream(device);
  Serialize(stream);
}

crypto_policy_t crypto_policy_t::Deserialize(binary_stream_tt& stream) {
  try {
    const auto type = stream.ReadValue<std::uint32_t>();
    const bool padding = stream.ReadValue<std::uint32_t>() != 0;
    if (type == enNoCryptoProcessing) return crypto_policy_t(false, nullptr, padding);
    if (type == enDecrypt) return crypto_policy_t(true, nullptr, padding);
    // A stored type of 7 also ends here, and would be written back as 2.
    return crypto_policy_t(true, crypto::CKeySetId::Deserialize(stream), padding);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to deserialize crypto policy.", e);
  }
}

crypto_policy_t crypto_policy_t::Deserialize(const std::shared_ptr<io_dev_t>& device) {
  binary_stream_tt stream(device);
  return Deserialize(stream);
}

}  // namespace io::block
