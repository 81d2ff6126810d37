// SPDX-License-Identifier: GPL-3.0-or-later
// The traffic crypter's frames against the openssl command line, over
// memory, over the socket wrapper and against python peers that send a
// frame byte by byte or announce lengths no frame may have. Under wine,
// where the crypter runs over the Windows cipher context, OpenSSL's cipher
// in the test is the oracle, and the peers are threads of the test.
#ifdef _WIN32
#include <openssl/evp.h>
#include <psapi.h>
#else
#include <unistd.h>
#endif

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/socket_api.h"
#include "net/socket_ip.h"
#include "net/traffic_crypter.h"
#include "tests/net/net_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace traffic_crypter_test {

using alglib::crypter::CTrafficCrypterImpl;
using api::CSocketIP;
using nettest::hex;
using nettest::local_port;
using nettest::pattern;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::le32;

// A device over bytes in memory: non-blocking reads hand out at most `step`
// bytes a call and nothing once the input is used up; writes are kept.
class memory_dev_t : public io::INonBlockingIoDev {
 public:
  // With the default step, the limit drops out of the minimum in NonBlockingRead, and a call hands
  // out as much as was asked for and is left.
  explicit memory_dev_t(std::string in = "", std::size_t stepSize = SIZE_MAX) : input(std::move(in)), step(stepSize) {}

  // All or nothing: if fewer bytes are left than asked for, it throws the closed-connection
  // exception and leaves the position where it was, as though the peer had gone away.
  io::streamsize_t Read(io::byte_t* buffer, std::size_t size) override {
    if (input.size() - position < size) throw api::CCloseTCPConnection();
    std::memcpy(buffer, input.data() + position, size);
    position += size;
    return static_cast<io::streamsize_t>(size);
  }
  io::streamsize_t Write(const io::byte_t* buffer, std::size_t size) override {
    output.append(reinterpret_cast<const char*>(buffer), size);
    ++writes;
    return static_cast<io::streamsize_t>(size);
  }
  bool NonBlockingRead(io::byte_t* buffer, std::size_t size, io::streamsize_t& count) override {
    // With 16 bytes asked for, a step of 5 and 3 bytes left, this gives 3.
    const std::size_t n = std::min({size, step, input.size() - position});
    // Nothing left is reported as false, and count is not touched, so the caller must have set it
    // beforehand.
    if (n == 0) return false;
    std::memcpy(buffer, input.data() + position, n);
    position += n;
    count = static_cast<io::streamsize_t>(n);
    return true;
  }
  bool NonBlockingWrite(const io::byte_t* buffer, std::size_t size, io::streamsize_t& count) override {
    // Passing through Write keeps the output and the call counter right for both kinds of write.
    count = Write(buffer, size);
    return true;
  }

  std::string input;
  // How far the input has been used up. Tests compare it with the input's size to show that the
  // crypter took every byte and left none behind.
  std::size_t position = 0;
  std::size_t step;
  std::string output;
  // Counts calls, not bytes, so a test can tell one write of a whole frame from separate writes of
  // length and body.
  int writes = 0;
};

// The pointer borrows the string's memory, so the string must outlive its use.
const io::byte_t* bytes_of(const std::string& text) { return reinterpret_cast<const io::byte_t*>(text.data()); }

#ifdef _WIN32
// AES-256-CBC with the traffic key and IV through OpenSSL, which the
// Windows build's crypter does not use.
std::string openssl_cipher(bool encrypt, const std::string& input) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // CBC padding adds at most one block of 16 bytes, so this is room enough for encrypting;
  // decrypting needs less.
  std::string output(input.size() + 16, '\0');
  int written = 0;
  int last = 0;
  const auto* key = reinterpret_cast<const unsigned char*>(nettest::kTrafficKey.data());
  const auto* iv = reinterpret_cast<const unsigned char*>(nettest::kTrafficIv.data());
  auto* out = reinterpret_cast<unsigned char*>(output.data());
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  // The chain stops at the first step that fails. The final step writes the padded last block when
  // encrypting, and checks and removes the padding when decrypting.
  const bool done =
      EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
      EVP_CipherUpdate(context, out, &written, in, static_cast<int>(input.size())) == 1 &&
      EVP_CipherFinal_ex(context, out + written, &last) == 1;
  EVP_CIPHER_CTX_free(context);
  EXPECT_TRUE(done);
  // Cuts the spare room off. Encrypting 100 bytes gives 96 from the update and 16 from the final
  // step, so 112 of the 116 bytes are kept.
  output.resize(static_cast<std::size_t>(written + last));
  return output;
}
#endif

// The direction is the openssl command's own switch, "-e" or "-d". The Windows branch treats
// everything other than "-e" as decryption.
std::string oracle_cipher(const std::string& direction, const std::string& input) {
#ifdef _WIN32
  return openssl_cipher(direction == "-e", input);
#else
  return nettest::openssl_enc(direction, input);
#endif
}

// A frame built apart from the crypter: the length, then openssl's ciphertext.
std::string oracle_frame(const std::string& plain) {
  const std::string cipher = oracle_cipher("-e", plain);
  // The length is little-endian and counts the ciphertext without its own four bytes. For 100
  // bytes of plaintext the ciphertext is 112, or 0x70, so the frame begins 70 00 00 00 and is 116
  // bytes long.
  return le32(static_cast<std::uint32_t>(cipher.size())) + cipher;
}

TEST(TrafficCrypter, EachWriteIsOneFrameOfOpensslCiphertext) {
  struct row_t {
    std::size_t plain;
    std::size_t onDevice;
    std::string length;
  };
  // Padding adds 1 to 16 bytes, a full block when the plaintext already fills its blocks: 0
  // becomes 16, 16 becomes 32 and 100 becomes 112. Four length bytes on top give the sizes
  // expected on the device.
  for (const row_t& row : {row_t{0, 20, "10000000"}, row_t{16, 36, "20000000"}, row_t{100, 116, "70000000"}}) {
    memory_dev_t device;
    CTrafficCrypterImpl crypter(&device, nettest::traffic_keyset());
    const std::string plain = pattern(row.plain, 3);
    // The result counts the caller's plaintext, not the longer frame that reached the device.
    EXPECT_EQ(crypter.Write(bytes_of(plain), plain.size()), static_cast<io::streamsize_t>(row.plain));
    // Length and body leave in a single device write.
    EXPECT_EQ(device.writes, 1);
    ASSERT_EQ(device.output.size(), row.onDevice) << row.plain;
    EXPECT_EQ(hex(device.output.substr(0, 4)), row.length);
    EXPECT_EQ(hex(device.output), hex(oracle_frame(plain))) << row.plain;
    // The same crypter has already written this plaintext once. Getting the identical frame again
    // shows that no cipher state carries over from one frame to the next.
    const auto frame = crypter.Encrypt(bytes_of(plain), plain.size());
    EXPECT_EQ(std::string(frame->begin(), frame->end()), device.output);
  }
}

// `size` bytes through non-blocking reads, asking again after each short call.
std::string read_nonblocking(CTrafficCrypterImpl& crypter, std::size_t size) {
  std::string part(size, '\0');
  std::size_t done = 0;
  // The cap on calls keeps a crypter that makes no progress from hanging the test. The result is
  // then short and the caller's comparison fails. Two frames are 232 bytes, so even one byte at a
  // time stays far below it.
  for (int calls = 0; done < size && calls < 10000; ++calls) {
    io::streamsize_t count = 0;
    // Progress is judged by count alone, which starts at zero for each call and may stay there
    // while a frame is incomplete.
    crypter.NonBlockingRead(reinterpret_cast<io::byte_t*>(part.data()) + done, size - done, count);
    done += static_cast<std::size_t>(count);
  }
  part.resize(done);
  return part;
}

TEST(TrafficCrypter, FramesOfOpensslReadBackInAnySlices) {
  const std::string first = pattern(100, 1);
  const std::string second = pattern(100, 2);
  // A step of 1 splits even the four length bytes, while 4096 is more than both frames together,
  // so it never cuts a read short.
  for (const std::size_t step : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
    memory_dev_t device(oracle_frame(first) + oracle_frame(second), step);
    CTrafficCrypterImpl crypter(&device, nettest::traffic_keyset());
    std::string read;
    // The slices add up to the 200 bytes of both plaintexts but ignore the frame border: 150 takes
    // the last 90 bytes of the first and 60 of the second, and 40 takes the rest.
    for (const std::size_t slice : {10, 150, 40}) read += read_nonblocking(crypter, slice);
    EXPECT_EQ(hex(read), hex(first + second)) << "step " << step;
    EXPECT_EQ(device.position, device.input.size());
  }
}

TEST(TrafficCrypter, BlockingReadsSpanFramesAndEndMidPlaintext) {
  const std::string first = pattern(100, 1);
  const std::string second = pattern(100, 2);
  memory_dev_t device(oracle_frame(first) + oracle_frame(second));
  CTrafficCrypterImpl crypter(&device, nettest::traffic_keyset());
  std::string read;
  for (const std::size_t slice : {10, 150, 40}) {
    std::string part(slice, '\0');
    // A blocking read has to fill the whole slice, even when that means going on to the next
    // frame.
    ASSERT_EQ(crypter.Read(reinterpret_cast<io::byte_t*>(part.data()), slice), static_cast<io::streamsize_t>(slice));
    read += part;
    // The read of 150 stops inside the second frame's plaintext.
    if (slice == 150) {
      // Forty decrypted bytes are still waiting here, but their frame has arrived in full.
      // Leftover plaintext does not count as a partial frame.
      EXPECT_FALSE(crypter.HasPartialFrame());
    }
  }
  EXPECT_EQ(read, first + second);
  EXPECT_EQ(device.position, device.input.size());
}

TEST(TrafficCrypter, DamagedBodyAndWritesWithoutWaitingFailClearly) {
  // The announced length of 16 is valid and the body is complete, so the failure comes from the
  // decryption and not from the length check.
  memory_dev_t device(le32(16) + std::string(16, '\x55'));
  CTrafficCrypterImpl crypter(&device, nettest::traffic_keyset());
  std::uint8_t buffer[4];
#ifdef _WIN32
  const char kDecryptFailed[] = "Failed to decrypt raw data using AES algorithm, buffer size '16'.";
#else
  const char kDecryptFailed[] = "Failed to decrypt buffer using AES algorithm, buffer size '16'.";
#endif
  EXPECT_THAT(testsupport::what_of([&] { crypter.Read(buffer, sizeof(buffer)); }), HasSubstr(kDecryptFailed));
  // A frame whose decryption failed has not been finished, so it still counts as partial.
  EXPECT_TRUE(crypter.HasPartialFrame());
  io::streamsize_t count = 0;
  // The crypter has no non-blocking write. A sender that must not wait makes the frame first and
  // then sends its bytes, as the test with PrepareSendBuffer below does.
  EXPECT_EQ(testsupport::what_of([&] { crypter.NonBlockingWrite(buffer, 1, count); }),
            "Method virtual bool alglib::crypter::CTrafficCrypterImpl::NonBlockingWrite(const byte_t*, size_t, "
            "std::streamsize&) is not implemented.");
}

TEST(TrafficCrypter, WriteOf100BytesPutsOneOpensslFrameOnTheWire) {
  const std::string plain = pattern(100, 9);
#ifdef _WIN32
  // The recorder is the test's own listener: what arrives until the end of the stream.
  nettest::local_listener_t recorder;
  std::string wire;
  {
    CSocketIP socket(true);
    socket.Connect("127.0.0.1", recorder.port);
    socket.EnableEncryption(nettest::traffic_keyset());
    // Sending before the accept works because the system completes the connection for the
    // listening socket and buffers these few bytes.
    socket.Send(bytes_of(plain), plain.size(), 10);
    const auto accepted = recorder.socket.Accept();
    // Closing gives the recorder its end of stream; without it the loop below would wait for more
    // data and fail on its time limit.
    socket.Close();
    char buffer[256];
    for (int calls = 0; calls < 1000; ++calls) {
      ASSERT_EQ(net::sock::wait_ready(accepted->GetSocket(), false, testsupport::bound_ms(10)), 1);
      const std::int64_t got = net::sock::recv(accepted->GetSocket(), buffer, sizeof(buffer), false);
      if (got <= 0) break;
      wire.append(buffer, static_cast<std::size_t>(got));
    }
  }
#else
  testsupport::temp_dir_t dir;
  const auto recorder = nettest::python_peer({"record", dir / "wire"});
  {
    // The inner block destroys the socket before the wait for DONE, so the recorder gets to see
    // the end of the stream.
    CSocketIP socket(true);
    socket.Connect("127.0.0.1", recorder->port());
    socket.EnableEncryption(nettest::traffic_keyset());
    socket.Send(bytes_of(plain), plain.size(), 10);
  }
  ASSERT_TRUE(recorder->wait_for("DONE", 10));
  const std::string wire = testsupport::read_file(dir / "wire");
#endif
  ASSERT_EQ(wire.size(), 116u);
  EXPECT_EQ(hex(wire.substr(0, 4)), "70000000");
  // The four length bytes are skipped, and the rest is decrypted without the crypter, so an error
  // that its two directions share would still show.
  EXPECT_EQ(hex(oracle_cipher("-d", wire.substr(4))), hex(plain));
}

TEST(TrafficCrypter, EncryptedSocketsCarryTwoWritesReadAs10And150And40) {
  auto server = std::make_shared<CSocketIP>(true);
  // A range of 0 to 0 leaves the choice of port to the system, so the client asks local_port for
  // the real one.
  std::uint16_t port = 1;
  ASSERT_TRUE(server->BindToPortRange(0, 0, port));
  server->Listen();
  // Encryption is switched on for the listener alone on this side. The accepted socket is read
  // without a call of its own, so it must take the keys over from the listener.
  server->EnableEncryption(nettest::traffic_keyset());
  CSocketIP client(true);
  client.Connect("127.0.0.1", local_port(*server));
  client.EnableEncryption(nettest::traffic_keyset());
  auto accepted = server->Accept();
  const std::string first = pattern(100, 4);
  const std::string second = pattern(100, 5);
  client.Send(bytes_of(first), first.size(), 10);
  // The second frame as the non-blocking sender makes it.
  const auto frame = client.PrepareSendBuffer(bytes_of(second), second.size());
  io::streamsize_t sent = 0;
  // The frame is already encrypted, and NonBlockingSend puts it on the wire as it is; a second
  // encryption would make the reads below fail.
  ASSERT_TRUE(client.NonBlockingSend(frame->data(), frame->size(), sent));
  ASSERT_EQ(sent, static_cast<io::streamsize_t>(frame->size()));
  std::string read;
  for (const std::size_t slice : {10, 150, 40}) {
    std::string part(slice, '\0');
    accepted->Recv(reinterpret_cast<io::byte_t*>(part.data()), slice, 10);
    read += part;
  }
  EXPECT_EQ(read, first + second);
}

// Waits up to `ms` milliseconds for the socket to have something to read.
bool readable(const CSocketIP& socket, int ms) { return net::sock::wait_ready(socket.GetSocket(), false, ms) == 1; }

TEST(TrafficCrypter, FrameSentByteByByteLosesNothingThroughNonBlockingReads) {
  const std::string plain = pattern(100, 6);
  const auto peer = nettest::sending_peer(hex(oracle_frame(plain)), {"--chunk", "1", "--delay-ms", "2"});
  CSocketIP socket(true);
  socket.Connect("127.0.0.1", peer->port());
  socket.EnableEncryption(nettest::traffic_keyset());
  std::string read(plain.size(), '\0');
  std::size_t done = 0;
  int calls = 0;
  while (done < plain.size()) {
    io::streamsize_t count = 0;
    // A call may find just part of a frame and leave count at zero. The socket has to keep that
    // part for the next call, since the bytes are gone from the system's buffer.
    socket.NonBlockingRecv(reinterpret_cast<io::byte_t*>(read.data()) + done, plain.size() - done, count);
    done += static_cast<std::size_t>(count);
    ++calls;
    if (done < plain.size()) {
      // Waits only while plaintext is still missing; after the last byte there may be nothing more
      // to become readable.
      ASSERT_TRUE(readable(socket, testsupport::bound_ms(10)));
    }
  }
  EXPECT_TRUE(testsupport::same_bytes(read, plain));
  // More than one call shows that the frame really arrived in pieces; a single call would have
  // proved nothing about keeping them.
  EXPECT_GT(calls, 1);
}

std::uint64_t resident_bytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  // The structure's size must be filled in before the call.
  counters.cb = sizeof(counters);
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters));
  return counters.WorkingSetSize;
#else
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  // The first two numbers are the total and the resident size, both in pages, hence the
  // multiplication by the page size below.
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
#endif
}

TEST(TrafficCrypter, LengthsNoFrameMayHaveAreRefusedBeforeAnythingIsSized) {
  struct row_t {
    std::string length;
    std::string shown;
  };
  // The lengths are little-endian: 11000000 is 17, no multiple of 16, and 00000080 is 2147483648,
  // one above the limit. The last, f0ffff7f, is 2147483632, a multiple of 16 within the limit, so
  // its empty text marks it as allowed.
  for (const row_t& row : {row_t{"00000000", "0"}, row_t{"11000000", "17"}, row_t{"00000080", "2147483648"},
                           row_t{"f0ffff7f", ""}}) {
    // Twenty bytes of body follow; the peer then stays silent.
    const auto peer = nettest::sending_peer(row.length + std::string(20, 'a'));
    CSocketIP socket(true);
    socket.Connect("127.0.0.1", peer->port());
    socket.EnableEncryption(nettest::traffic_keyset());
    // Taken after connecting and setting the keys, so that their memory is not counted against the
    // frame.
    const std::uint64_t before = resident_bytes();
    std::string failure;
    std::uint8_t buffer[16];
    ASSERT_TRUE(readable(socket, testsupport::bound_ms(10)));
    for (int i = 0; i < 3 && failure.empty(); ++i) {
      // The later rounds give further bytes a moment to arrive. The result is ignored because a
      // silent peer is expected here.
      if (i != 0) readable(socket, 200);
      io::streamsize_t count = 0;
      failure = testsupport::what_of([&] { socket.NonBlockingRecv(buffer, sizeof(buffer), count); });
      if (failure == testsupport::kNoException) failure.clear();
      EXPECT_EQ(count, 0);
    }
    if (row.shown.empty()) {
      // A length that may be real: the body grows only with what arrives.
      EXPECT_EQ(failure, "");
      // The announced body is almost 2 GiB. The 64 MiB leave room for ordinary growth but not for
      // a buffer of that size being filled in advance.
      EXPECT_LT(resident_bytes(), before + 64 * 1024 * 1024);
    } else {
      EXPECT_EQ(failure, "Encrypted traffic frame has an invalid length: [" + row.shown +
                             "]. The length must be a positive multiple of 16 not above 2147483647.");
    }
  }
}

}  // namespace traffic_crypter_test
