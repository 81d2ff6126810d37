// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the transmission session header and the network settings record.
#include <cstdint>
#include <memory>
#include <string>

#include "core/io/mem_stream.h"
#include "core/util/guid.h"
#include "crypto/keyset_collection.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"
#include "fuzz/support/fuzz_keys.h"
#include "io/block/compression_spec.h"
#include "io/block/crypto_policy.h"
#include "io/digest/digests_array.h"
#include "transfer/multichannel/netmngr_cfg.h"
#include "transfer/transmission_cfg.h"

namespace fuzzseeds {
namespace {

using alglib::transmission::transmission_cfg_t;
using alglib::transmission::net::netmngr_cfg_t;

// The target's reader: even first byte the session header, odd the settings.
constexpr std::uint8_t kSessionHeader = 0, kNetworkSettings = 1;

// Fixed ids keep the seeds the same on each run. The full header lists them as A, B and the
// separate settings record as B, A.
const util::guid_t kConnectionA("6f9619ff-8b86-d011-b42d-00c04fc964ff");
const util::guid_t kConnectionB("0f8fad5b-d9cb-469f-a165-70867728950e");

// Runs the library's own serializer into a memory device and returns all that it wrote. The
// leading byte that selects the reader is not part of this; it is given to seeds.add.
std::string header_bytes(const std::shared_ptr<transmission_cfg_t>& cfg) {
  auto device = std::make_shared<io::mem_dev_tt<>>();
  alglib::transmission::SerializeTransmissionCfg(cfg, device);
  return str(*device->get_buffer());
}

// Writes the network settings as a record of their own, for the target's second reader, without a
// session header around them.
std::string settings_bytes(const netmngr_cfg_t& settings) {
  auto device = std::make_shared<io::mem_dev_tt<>>();
  alglib::transmission::net::SerializeNetworkSettings(settings, device);
  return str(*device->get_buffer());
}

void transmission_cfg_seeds(const seeds_t& seeds) {
  seeds.add("header-default", kSessionHeader, header_bytes(std::make_shared<transmission_cfg_t>(1 << 20, 0)));

  // Every stage on: optional compression (a feature list), filter digests,
  // ordering, no skipping, multi-channel, a locked key set, encryption.
  auto full = std::make_shared<transmission_cfg_t>(1 << 20, 7);
  full->SetOptionalCompression(io::block::kCompressionLz4);
  full->SetOptionalFeature(2, true);
  // Room for 3 digests of 16 bytes; the loop below must fill exactly these indexes with values of
  // that length.
  auto digests = std::make_shared<digest::digests_array_t>(16, 3);
  for (std::uint64_t i = 0; i < 3; ++i) {
    // Digest 0 is sixteen times the letter a, digest 1 the letter b and digest 2 the letter c, so
    // they are easy to tell apart in the bytes.
    const std::string value(16, static_cast<char>(0x61 + i));
    digests->SetElement(i, value.data(), value.size());
  }
  full->SetFilterDigests(digests);
  full->EnableOrdering();
  full->DisableBlocksSkipping();
  full->GetNetworkSettings().SetConnectionIds({kConnectionA, kConnectionB});
  const crypto::keyset_ptr_t keySet = fuzzsupport::aes_keyset(0x10);
  // Only a copy without secrets goes into the header, so the key set is present but locked.
  full->SetKeySets(
      std::make_shared<crypto::CKeySetCollection>(crypto::CKeySetCollection::list_t{keySet->CloneWithoutSecrets()}));
  // The policy names the key set by the id of the one whose copy was just added; with another id
  // it would point to a set the header does not carry.
  full->SetCryptoPolicy(io::block::crypto_policy_t(true, keySet->GetId(), true));
  seeds.add("header-full", kSessionHeader, header_bytes(full));

  // Digests calculated and compression required, over one channel.
  auto digestsOnly = std::make_shared<transmission_cfg_t>(4ULL << 30, 0xFFFFFFFF);
  // This header was created with 4ULL << 30, which is 4294967296 and one more than 32 bits can
  // hold, and with the largest 32-bit value beside it. The ULL is needed, as the shift would
  // overflow a 32-bit int.
  digestsOnly->EnableDigestsCalc();
  digestsOnly->SetCompression(io::block::kCompressionZlibHigh);
  // The two flags are as in the full header, but no key set id is given, and this header gets no
  // key sets either.
  digestsOnly->SetCryptoPolicy(io::block::crypto_policy_t(true, nullptr, true));
  seeds.add("header-digests-compression", kSessionHeader, header_bytes(digestsOnly));

  // Settings as constructed, with no connection ids set, against the two ids of the next seed.
  seeds.add("settings-single", kNetworkSettings, settings_bytes(netmngr_cfg_t()));
  netmngr_cfg_t multi;
  multi.SetConnectionIds({kConnectionB, kConnectionA});
  seeds.add("settings-multi", kNetworkSettings, settings_bytes(multi));
}

const registration_t registration{{"transmission_cfg_fuzz", transmission_cfg_seeds}};

}  // namespace
}  // namespace fuzzseeds
