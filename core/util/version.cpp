// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/version.h"

#include <cstring>
#include <tuple>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/log/line_sink.h"
#include "core/util/format.h"
#include "core/util/from_str.h"
#include "core/util/str_helpers.h"

namespace util {

namespace {

constexpr std::uint64_t kHelloSize = 8;
constexpr std::uint32_t kAccepted = 1;

struct hello_t {
  unsigned char bytes[kHelloSize];

  std::uint16_t magic() const { return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)); }
  bool is_current() const { return magic() == kHelloMagic; }
  std::uint32_t features() const {
    std::uint32_t value;
    std::memcpy(&value, bytes + 4, sizeof(value));
    return value;
  }
  version_t version() const {
    version_t v;
    std::uint16_t parts[4];
    std::memcpy(parts, bytes, sizeof(parts));
    v.major = parts[0];
    v.minor = parts[1];
    v.build = parts[2];
    v.revision = parts[3];
    return v;
  }
};

void write_hello(io::io_dev_t& channel) {
  unsigned char bytes[kHelloSize] = {};
  const std::uint16_t magic = kHelloMagic;
  std::memcpy(bytes, &magic, sizeof(magic));
  std::memcpy(bytes + 4, &kOfferedFeatures, sizeof(kOfferedFeatures));
  io::write_exact(channel, bytes, sizeof(bytes));
}

hello_t read_hello(io::io_dev_t& channel) {
  hello_t hello;
  io::read_exact(channel, hello.bytes, sizeof(hello.bytes));
  return hello;
}

void log_info(const std::string& text) { logging::core_logs::general.info(text); }

}  // namespace

void version_t::Parse(const std::string& text) {
  try {
    std::vector<std::string> parts;
    str_split(text, " ,.", parts, true);
    if (parts.size() != 4) throw exc::runtime_exc_t("Invalid version string [%1]", text);
    std::uint16_t* numbers[] = {&major, &minor, &build, &revision};
    for (std::size_t i = 0; i < parts.size(); ++i) from_str(parts[i], *numbers[i]);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to parse version [%1]", text, e);
  }
}

std::string version_t::ToString() const { return str_format("%1.%2.%3.%4", major, minor, build, revision); }

bool version_t::IsMinorChange(const version_t& other) const { return major == other.major && minor != other.minor; }

bool version_t::operator<=(const version_t& other) const {
  return std::tie(major, minor, build, revision) <= std::tie(other.major, other.minor, other.build, other.revision);
}

std::uint32_t CheckServerCompatibility(const std::shared_ptr<io::io_dev_t>& channel) {
  try {
    write_hello(*channel);
    const hello_t server = read_hello(*channel);
    std::uint32_t shared = 0;
    if (server.is_current()) {
      shared = kOfferedFeatures & server.features();
      log_info(str_format("Server features: [%1], client features: [%2], shared features: [%3]", server.features(),
                          kOfferedFeatures, shared));
    } else {
      log_info(str_format("Legacy server version: [%1]", server.version().ToString()));
    }
    io::binary_stream_tt stream(channel);
    const auto accepted = stream.ReadValue<std::uint32_t>();
    // Carrying on after a refusal would speak a protocol the server turned down.
    if (accepted == 0) throw exc::runtime_exc_t("Server rejected support of current protocol version.");
    return shared;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Compatibility check failed.", e);
  }
}

std::uint32_t CheckClientCompatibility(const std::shared_ptr<io::io_dev_t>& channel) {
  try {
    const hello_t client = read_hello(*channel);
    write_hello(*channel);
    std::uint32_t shared = 0;
    if (client.is_current()) {
      shared = kOfferedFeatures & client.features();
      log_info(
          str_format("Client is supported in current mode. Server features: [%1], client features: [%2], shared "
                     "features: [%3]",
                     kOfferedFeatures, client.features(), shared));
    } else {
      log_info(str_format("Client [%1] is supported in legacy mode", client.version().ToString()));
    }
    io::binary_stream_tt stream(channel);
    stream.WriteValue(kAccepted);
    return shared;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Compatibility check failed.", e);
  }
}

}  // namespace util
