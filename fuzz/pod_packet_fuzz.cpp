// SPDX-License-Identifier: GPL-3.0-or-later
// Reads one packet of the remote-object protocol from arbitrary bytes over a device that, like a
// connection, cannot tell how many bytes remain. Every failure must be a program exception (no
// crash, no huge allocation, no exception rebuilt from bytes that never came); a packet that
// reads must write back to bytes that read to the same packet.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "StgLib/stglib/pod/packet.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;
using stglib::pod::protocol::CPacket;

class stream_dev_t : public io::io_dev_t {
 public:
  explicit stream_dev_t(std::string bytes) : m_bytes(std::move(bytes)) {}
  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    const std::uint64_t n = std::min<std::uint64_t>(size, m_bytes.size() - m_position);
    if (n != 0) std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += n;
    return n;
  }
  std::uint64_t Write(const void* buffer, std::uint64_t size) override {
    written.append(static_cast<const char*>(buffer), size);
    return size;
  }
  std::string written;

 private:
  std::string m_bytes;
  std::uint64_t m_position = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::shared_ptr<CPacket> packet;
  try {
    packet = CPacket::ReadFrom(std::make_shared<stream_dev_t>(std::string(reinterpret_cast<const char*>(data), size)));
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  try {
    packet->ThrowIfException();
  } catch (const exc::exc_base_t&) {
  }
  auto out = std::make_shared<stream_dev_t>("");
  packet->Write(out);
  const auto back = CPacket::ReadFrom(std::make_shared<stream_dev_t>(out->written));
  auto again = std::make_shared<stream_dev_t>("");
  back->Write(again);
  check(again->written == out->written);
  check(back->GetKind() == packet->GetKind() && back->GetCommand() == packet->GetCommand());
  return 0;
}
