// SPDX-License-Identifier: GPL-3.0-or-later
// Reads transmission session headers and network settings records from
// arbitrary bytes; the first byte chooses the reader. A failure must be one
// of the program's exceptions; settings read back must write out to bytes
// that read back to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "core/io/mem_stream.h"
#include "transfer/multichannel/netmngr_cfg.h"
#include "transfer/transmission_cfg.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto buffer = std::make_shared<cnt::array_t<char>>(data + 1, data + size);
  auto device = std::make_shared<io::mem_dev_tt<>>(buffer);
  try {
    if (data[0] % 2 == 0) {
      const auto cfg = alglib::transmission::UnserializeTransmissionCfg(device);
      check(cfg->GetRequiredFeatures().empty() ||
            cfg->GetRequiredFeatures().rbegin()->first <=
                alglib::transmission::transmission_cfg_t::kMaxKnownRequiredFeature);
      cfg->Describe();
    } else {
      io::binary_stream_tt stream(device);
      const auto settings = alglib::transmission::net::UnserializeNetworkSettings(stream);
      auto out = std::make_shared<io::mem_dev_tt<>>();
      alglib::transmission::net::SerializeNetworkSettings(*settings, out);
      auto again = std::make_shared<io::mem_dev_tt<>>(out->get_buffer());
      io::binary_stream_tt reread(again);
      check(*alglib::transmission::net::UnserializeNetworkSettings(reread) == *settings);
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
