// SPDX-License-Identifier: GPL-3.0-or-later
// Encrypted traffic frames from arbitrary bytes through the traffic
// crypter's reader, over a device that hands the bytes out in pieces. The
// first byte picks the device's piece size and whether reads wait (the
// blocking form) or not, the second the slice size the reader asks for;
// the rest is the stream. A failure must be one of the program's
// exceptions or the peer's end; what is handed out must be, byte for byte,
// a prefix of what decrypting the stream's whole frames one by one gives,
// and all of it once the stream ends on a frame boundary.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "crypto/cipher_context.h"
#include "crypto/crypto_factories.h"
#include "fuzz/support/fuzz_keys.h"
#include "fuzz/support/fuzz_support.h"
#include "net/net_exceptions.h"
#include "net/traffic_crypter.h"

namespace {

using fuzzsupport::check;

// Hands out at most `step` bytes a call; the blocking read, like the
// socket's, is exact or reports the peer's end.
class pieces_dev_t : public io::INonBlockingIoDev {
 public:
  pieces_dev_t(std::string input, std::size_t step) : m_input(std::move(input)), m_step(step) {}

  io::streamsize_t Read(io::byte_t* buffer, std::size_t size) override {
    if (m_input.size() - m_position < size) throw api::CCloseTCPConnection();
    std::memcpy(buffer, m_input.data() + m_position, size);
    m_position += size;
    return static_cast<io::streamsize_t>(size);
  }
  io::streamsize_t Write(const io::byte_t*, std::size_t size) override { return static_cast<io::streamsize_t>(size); }
  bool NonBlockingRead(io::byte_t* buffer, std::size_t size, io::streamsize_t& count) override {
    const std::size_t n = std::min({size, m_step, m_input.size() - m_position});
    if (n == 0) return false;
    std::memcpy(buffer, m_input.data() + m_position, n);
    m_position += n;
    count = static_cast<io::streamsize_t>(n);
    return true;
  }
  bool NonBlockingWrite(const io::byte_t*, std::size_t, io::streamsize_t&) override { return false; }

  bool used_up() const { return m_position == m_input.size(); }

 private:
  std::string m_input;
  std::size_t m_position = 0;
  std::size_t m_step;
};

// The reference: whole frames decrypted one by one, up to the first that
// is malformed, cut short or does not decrypt. `boundary` tells whether the
// stream ended right after a good frame.
std::string reference_plain(crypto::ICipherContext& cipher, const std::string& stream, bool& boundary) {
  std::string plain;
  std::size_t position = 0;
  boundary = true;
  while (position < stream.size()) {
    boundary = false;
    if (stream.size() - position < 4) return plain;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(stream[position + i])) << (8 * i);
    if (length == 0 || length % 16 != 0 || length > 0x7FFFFFFF || stream.size() - position - 4 < length) return plain;
    std::string out(length, '\0');
    try {
      const std::uint32_t n = cipher.DecryptBuffer(stream.data() + position + 4, length, out.data());
      plain.append(out.data(), n);
    } catch (const exc::exc_base_t&) {
      return plain;
    }
    position += 4 + length;
    boundary = true;
  }
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  static const crypto::keyset_ptr_t keySet = fuzzsupport::aes_keyset(0x10);
  static const std::shared_ptr<crypto::ICipherContext> cipher = crypto::openssl::CreateCipherContext(keySet, 1);
  fuzzsupport::input_t input(data, size);
  const std::uint8_t mode = input.byte();
  const bool blocking = (mode & 0x80) != 0;
  const std::size_t step = (mode & 0x7F) + 1;
  const std::size_t slice = input.byte() + 1;
  const std::string stream = input.rest();

  bool boundary = false;
  const std::string expected = reference_plain(*cipher, stream, boundary);

  pieces_dev_t device(stream, step);
  alglib::crypter::CTrafficCrypterImpl crypter(&device, keySet);
  std::string handed;
  std::string buffer(slice, '\0');
  bool ended = false;
  // Each call takes at least one piece or ends the stream, so this many calls reach its end.
  for (std::size_t calls = 0; calls <= stream.size() + 2 && !ended; ++calls) {
    try {
      io::streamsize_t count = 0;
      if (blocking) {
        count = crypter.Read(reinterpret_cast<io::byte_t*>(buffer.data()), slice);
        check(count == static_cast<io::streamsize_t>(slice));
      } else {
        crypter.NonBlockingRead(reinterpret_cast<io::byte_t*>(buffer.data()), slice, count);
        check(count >= 0 && count <= static_cast<io::streamsize_t>(slice));
        if (count == 0 && device.used_up()) ended = true;
      }
      handed.append(buffer.data(), static_cast<std::size_t>(count));
    } catch (const api::CCloseTCPConnection&) {
      ended = true;
    } catch (const exc::exc_base_t&) {
      ended = true;
    }
    check(handed.size() <= expected.size() && std::memcmp(handed.data(), expected.data(), handed.size()) == 0);
  }
  // Non-blocking reads hand out everything of whole frames; blocking ones
  // all but the last slice's worth, which the stream's end cut short.
  if (boundary && !blocking) check(handed == expected);
  if (boundary && blocking) check(expected.size() - handed.size() < slice);
  return 0;
}
