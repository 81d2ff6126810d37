// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the traffic frame reader: a mode byte (device piece size, and
// the top bit for waiting reads), a slice size, then frames written by the
// traffic crypter under the fixed test key set, whole, cut short or with a
// length no frame may have.
#include <cstdint>
#include <string>

#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"
#include "fuzz/support/fuzz_keys.h"
#include "net/nonblocking_io_dev.h"
#include "net/traffic_crypter.h"

namespace fuzzseeds {
namespace {

class null_dev_t : public io::INonBlockingIoDev {
 public:
  io::streamsize_t Read(io::byte_t*, std::size_t) override { return 0; }
  io::streamsize_t Write(const io::byte_t*, std::size_t size) override { return static_cast<io::streamsize_t>(size); }
  bool NonBlockingRead(io::byte_t*, std::size_t, io::streamsize_t&) override { return false; }
  bool NonBlockingWrite(const io::byte_t*, std::size_t, io::streamsize_t&) override { return false; }
};

void traffic_frame_seeds(const seeds_t& seeds) {
  null_dev_t device;
  alglib::crypter::CTrafficCrypterImpl crypter(&device, fuzzsupport::aes_keyset(0x10));
  const auto frame = [&](const std::string& plain) {
    const auto bytes = crypter.Encrypt(reinterpret_cast<const io::byte_t*>(plain.data()), plain.size());
    return std::string(bytes->begin(), bytes->end());
  };
  const auto header = [](std::uint8_t mode, std::uint8_t slice) {
    return std::string(1, static_cast<char>(mode)) + std::string(1, static_cast<char>(slice));
  };
  const std::string two = frame(sample_text(100)) + frame(sample_mixed(100));
  seeds.add("two-frames-bytewise", header(0, 9) + two);
  seeds.add("two-frames-blocking", header(0x80 | 15, 149) + two);
  seeds.add("empty-frame", header(3, 4) + frame("") + frame(sample_text(16)));
  seeds.add("large-frame", header(0x7F, 255) + frame(sample_mixed(5000)));
  seeds.add("cut-frame", header(4, 16) + two.substr(0, two.size() - 7));
  seeds.add("zero-length", header(1, 8) + le32(0) + sample_text(32));
  seeds.add("odd-length", header(1, 8) + le32(17) + sample_text(32));
  seeds.add("huge-length", header(0x80, 8) + le32(0x7FFFFFF0) + sample_text(32));
  seeds.add("over-length", header(2, 8) + le32(0x80000000) + sample_text(32));
}

const registration_t registration{{"traffic_frame_fuzz", traffic_frame_seeds}};

}  // namespace
}  // namespace fuzzseeds
