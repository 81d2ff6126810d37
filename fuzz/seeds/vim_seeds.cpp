// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the VI connection specification target: a clear part followed by
// a public-key message from a reading end of the secured channel.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/io/mem_stream.h"
#include "fuzz/seeds/seed_registry.h"
#include "vsphere/vim/secured_channel.h"

namespace {

using fuzzseeds::seeds_t;

// Lays out connection specifications as length-prefixed texts, a 32-bit port and a public-key
// message, then registers whole and broken ones. The key message is made once and shared by the
// seeds that reach that field.
std::string u32le(std::uint32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

std::string text_field(const std::string& text) { return u32le(static_cast<std::uint32_t>(text.size())) + text; }

// Constructing the reader is enough to put its message on the empty device; the bytes are then
// copied out of the device's buffer.
std::string public_key_message() {
  auto device = std::make_shared<io::mem_dev_tt<>>();
  kolvavi::secured_channel_reader_t reader(device);
  const auto& bytes = *device->get_buffer();
  return std::string(bytes.data(), bytes.size());
}

void vi_connection_spec_seeds(const seeds_t& seeds) {
  const std::string key = public_key_message();
  seeds.add("whole", text_field("vc1") + text_field("vcenter.test") + u32le(443) + text_field("AB:CD") + key);
  seeds.add("empty_texts", text_field("") + text_field("") + u32le(0) + text_field("") + key);
  // As a signed 32-bit number 0xFFFFFFFB is -5.
  seeds.add("negative_port", text_field("x") + text_field("h") + u32le(0xFFFFFFFBu) + text_field("t") + key);
  // The length claims 65537 bytes, but a single one follows.
  seeds.add("host_over_bound", text_field("x") + u32le(0x00010001u) + "h");
  seeds.add("key_cut", text_field("x") + text_field("h") + u32le(1) + text_field("t") + key.substr(0, 40));
}

const fuzzseeds::registration_t registration{{"vi_connection_spec_fuzz", vi_connection_spec_seeds}};

}  // namespace
