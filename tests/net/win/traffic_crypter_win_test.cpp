// SPDX-License-Identifier: GPL-3.0-or-later
// The traffic crypter over the Windows cipher context: its frames checked
// against the reference cipher on the Linux side (oracle cases), reads in
// slices across frames, and an encrypted pair of sockets over Winsock.
#include <algorithm>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crypto/aes_key_iv_blob.h"
#include "crypto/key.h"
#include "crypto/keyset.h"
#include "net/socket_ip.h"
#include "net/traffic_crypter.h"
#include "tests/support/fixture_oracle.h"

namespace {

using alglib::crypter::CTrafficCrypterImpl;
using api::CSocketIP;

// These tests check the crypter in three settings: its raw output against a reference cipher, a
// round trip through memory, and a live socket pair. Each writing and reading end builds its own
// key set from the same fixed key and IV, so the ends share no objects and agree only through
// equal values. In the memory tests the frames lie in one device, where a test can look at them or
// a second crypter can read them back. Plaintext comes from one seeded generator, with a different
// seed for each message.
std::string unhex(const std::string& text) {
  std::string bytes;
  // The bound i + 1 < size drops an odd trailing digit, so "0f1" gives the single byte 0x0f.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return bytes;
}

const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const char kIvHex[] = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

// Every call builds a new set, yet the id, key and IV are fixed, so two calls give sets that can
// decrypt each other's traffic.
std::shared_ptr<crypto::CKeySet> traffic_keyset() {
  auto secure = [](const std::string& bytes) { return std::make_shared<crypto::sec_array_t>(bytes.begin(), bytes.end()); };
  const auto blob = crypto::CAesKeyIVBlob(secure(unhex(kKeyHex)), secure(unhex(kIvHex))).ToBlob();
  crypto::CKeySetId::raw_t raw;
  raw.fill(0x3C);
  return std::make_shared<crypto::CKeySet>(std::make_shared<crypto::CKeySetId>(raw), crypto::enAes256Cbc, L"traffic",
                                           crypto::enSessionRole,
                                           crypto::key_list_t{std::make_shared<crypto::CKey>(crypto::enAESIVKey, *blob)},
                                           crypto::repair_rec_list_t{}, FILETIME{});
}

// Byte i is i * 7 + seed, cut to eight bits: seed 2 starts 2, 9, 16. The sequence repeats after
// 256 bytes, and different small seeds make messages that differ at each position.
std::string pattern(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  return bytes;
}

// The pointer borrows the string's storage, so the string must outlive the call and stay
// unchanged.
const io::byte_t* bytes_of(const std::string& text) { return reinterpret_cast<const io::byte_t*>(text.data()); }

// Bytes in memory: reads take what was written, in order.
class memory_dev_t : public io::INonBlockingIoDev {
 public:
  io::streamsize_t Read(io::byte_t* buffer, std::size_t size) override {
    // A read is all or nothing: when too few bytes remain it throws and leaves position where it
    // was. As position never passes the end, the subtraction cannot wrap.
    if (data.size() - position < size) throw api::CCloseTCPConnection();
    std::memcpy(buffer, data.data() + position, size);
    position += size;
    return static_cast<io::streamsize_t>(size);
  }
  io::streamsize_t Write(const io::byte_t* buffer, std::size_t size) override {
    data.append(reinterpret_cast<const char*>(buffer), size);
    return static_cast<io::streamsize_t>(size);
  }
  bool NonBlockingRead(io::byte_t* buffer, std::size_t size, io::streamsize_t& count) override {
    count = Read(buffer, size);
    return true;
  }
  bool NonBlockingWrite(const io::byte_t* buffer, std::size_t size, io::streamsize_t& count) override {
    count = Write(buffer, size);
    return true;
  }

  std::string data;
  std::size_t position = 0;
};

TEST(WinTrafficCrypter, AWriteOf100BytesIsOneFrameOfTheReferenceCiphertext) {
  memory_dev_t device;
  CTrafficCrypterImpl crypter(&device, traffic_keyset());
  const std::string plain = pattern(100, 1);
  ASSERT_EQ(crypter.Write(bytes_of(plain), plain.size()), 100);
  // CBC padding takes 100 bytes up to the next multiple of 16, which is 112, and the frame's
  // length prefix adds 4, giving 116.
  ASSERT_EQ(device.data.size(), 116u);
  // The prefix holds the ciphertext's length, 112 or 0x70, low byte first. The explicit count of 4
  // is needed because the string would otherwise end at the first zero byte.
  EXPECT_EQ(device.data.substr(0, 4), std::string("\x70\x00\x00\x00", 4));
  testsupport::expect_fixture_writes("net", "aes_cbc_oracle.py", std::string("encrypt ") + kKeyHex + " " + kIvHex,
                                     plain, device.data.substr(4));
}

TEST(WinTrafficCrypter, TwoFramesReadInSlicesAcrossThemComeBackInOrder) {
  memory_dev_t device;
  CTrafficCrypterImpl writer(&device, traffic_keyset());
  const std::string first = pattern(100, 2);
  const std::string second = pattern(100, 3);
  writer.Write(bytes_of(first), first.size());
  writer.Write(bytes_of(second), second.size());
  // The reader is a separate crypter, so it can rely on nothing the writer remembers, only on the
  // bytes in the device.
  CTrafficCrypterImpl reader(&device, traffic_keyset());
  std::string read;
  // The slices add up to 200 but ignore the frame boundary: 10 leaves 90 bytes of the first frame,
  // 150 takes those and 60 of the second, and 40 takes the rest.
  for (const std::size_t slice : {10u, 150u, 40u}) {
    std::string part(slice, '\0');
    ASSERT_EQ(reader.Read(reinterpret_cast<io::byte_t*>(part.data()), slice), static_cast<io::streamsize_t>(slice));
    read += part;
  }
  EXPECT_EQ(read, first + second);
}

TEST(WinTrafficCrypter, AnEncryptedListenerAcceptsEncryptedConnectionsOverWinsock) {
  CSocketIP listener(true);
  std::uint16_t port = 0;
  ASSERT_TRUE(listener.BindToPortRange(20000, 60000, port));
  listener.EnableEncryption(traffic_keyset());
  listener.Listen();
  CSocketIP client(true);
  client.Connect("127.0.0.1", port);
  client.EnableEncryption(traffic_keyset());
  // Encryption was enabled on the listener only; the accepted socket has to take it over from
  // there.
  const auto server = listener.Accept();
  ASSERT_TRUE(server->IsEncrypted());

  const std::string message = pattern(70000, 4);
  client.Send(bytes_of(message), message.size(), 10);
  std::string received(message.size(), '\0');
  server->Recv(reinterpret_cast<io::byte_t*>(received.data()), received.size(), 10);
  EXPECT_EQ(received, message);
}

}  // namespace
