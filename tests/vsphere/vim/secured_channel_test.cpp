// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/base64.h"
#include "crypto/cipher_context.h"
#include "crypto/openssl/rsa_context.h"
#include "logging/log.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/pod_loop_server.h"
#include "tests/support/temp_dir.h"
#include "tests/vsphere/vim/transfer_test_support.h"
#include "vsphere/vim/secured_channel.h"
#include "vsphere/vim/vi_connection_spec.h"

namespace {

using kolvavi::secured_channel_reader_t;
using kolvavi::secured_channel_writer_t;
using testsupport::contains;
using testsupport::ends_with_line;
using testsupport::scripted_dev_t;
using testsupport::socket_pair_t;
using testsupport::text_field;
using testsupport::u32le;
using testsupport::what_of;

// The public-key message a reader end sends, as raw bytes.
std::string public_key_message(const std::shared_ptr<testsupport::fd_dev_t>& device) {
  std::uint32_t length = 0;
  EXPECT_EQ(device->Read(&length, 4), 4u);
  std::string text(length, '\0');
  EXPECT_EQ(device->Read(text.data(), length), length);
  return text;
}

std::string round_trip(std::size_t plaintextSize, std::string* received) {
  socket_pair_t pair;
  auto readerEnd = std::async(std::launch::async, [&] {
    secured_channel_reader_t reader(pair.b);
    util::sec_byte_vector_t buffer;
    reader.ReadMessage(buffer);
    return std::string(buffer.begin(), buffer.end());
  });
  std::string plaintext(plaintextSize, '\0');
  for (std::size_t i = 0; i < plaintext.size(); ++i) plaintext[i] = static_cast<char>(i * 7 + 1);
  std::string error = what_of([&] {
    secured_channel_writer_t writer(pair.a);
    writer.WriteMessage(plaintext.data(), plaintext.size());
  });
  if (error != testsupport::kNoException) {
    pair.a->Close();
    EXPECT_NE(what_of([&] { readerEnd.get(); }), testsupport::kNoException);
    return error;
  }
  *received = readerEnd.get();
  EXPECT_EQ(*received, plaintext);
  return error;
}

TEST(SecuredChannel, OneBlockCarriesAtMost214Bytes) {
  std::string received;
  EXPECT_EQ(round_trip(0, &received), testsupport::kNoException);
  EXPECT_EQ(round_trip(214, &received), testsupport::kNoException);
  EXPECT_EQ(received.size(), 214u);
  const std::string error = round_trip(215, &received);
  EXPECT_TRUE(ends_with_line(error, "Cannot write data to the secured channel.")) << error;
}

TEST(SecuredChannel, PublicKeyTextIsWrappedBase64OfADerKeyOpensslReads) {
  socket_pair_t pair;
  auto readerEnd = std::async(std::launch::async, [&] { secured_channel_reader_t reader(pair.b); });
  const std::string text = public_key_message(pair.a);
  readerEnd.get();
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text.back(), '\n');
  std::string joined;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    // Every line but the last is full.
    if (end + 1 < text.size()) {
      EXPECT_EQ(line.size(), 72u) << line;
    }
    EXPECT_LE(line.size(), 72u);
    joined += line;
    start = end + 1;
  }
  EXPECT_EQ(joined.find_first_not_of(util::base64_alphabet() + "="), std::string::npos);
  const util::byte_vector_t der = util::base64_decode(joined, util::base64_mode_t::strict);
  testsupport::temp_dir_t dir;
  const std::string file = dir.path() + "/key.der";
  testsupport::write_file(file, std::string(der.begin(), der.end()));
  int status = -1;
  const std::string out =
      testsupport::run("openssl pkey -pubin -inform DER -noout -text -in '" + file + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(contains(out, "2048 bit")) << out;
}

// The ciphertext travels least significant byte first: a block in OpenSSL's
// order does not decrypt, its reverse does.
TEST(SecuredChannel, CiphertextTravelsReversed) {
  socket_pair_t pair;
  std::unique_ptr<secured_channel_reader_t> reader;
  auto readerEnd = std::async(std::launch::async, [&] { reader = std::make_unique<secured_channel_reader_t>(pair.b); });
  const std::string text = public_key_message(pair.a);
  readerEnd.get();
  const util::byte_vector_t der = util::base64_decode(text, util::base64_mode_t::strict);
  crypto::openssl::CRsaPublicKeyContext key(crypto::enRsaOaep, crypto::enRsaNative);
  key.ImportPublicKeyDer(crypto::sec_array_t(der.begin(), der.end()), L"TEMP", util::filetime_now());
  const std::string plaintext = "login and password";
  util::sec_byte_vector_t native(512, 0);
  native.resize(key.PublicEncrypt(plaintext.data(), static_cast<int>(plaintext.size()), native.data()));
  ASSERT_EQ(native.size(), 256u);

  util::sec_byte_vector_t buffer;
  const std::string error = what_of([&] { reader->DecryptMessage(native, buffer); });
  EXPECT_TRUE(ends_with_line(error, "Failed to retrieve data from the secured channel.")) << error;

  util::sec_byte_vector_t reversed(native.rbegin(), native.rend());
  reader->DecryptMessage(reversed, buffer);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), plaintext);
}

struct damaged_case_t {
  const char* name;
  std::string bytes;
  const char* error;
  // Bytes a writer end must leave unread: a bound fails before reading the body.
  std::uint64_t unread;
};

TEST(SecuredChannel, WriterRefusesADamagedPublicKeyMessage) {
  const std::string body(10, 'A');
  const std::vector<damaged_case_t> cases = {
      {"closed before the length", "", "Failed to read 4-byte message header: only [0] bytes were read", 0},
      {"half a length", std::string("\x02\x00", 2), "Failed to read 4-byte message header: only [2] bytes were read",
       0},
      {"short body", u32le(300) + body, "Failed to read [300 bytes] message: only 10 bytes were read", 0},
      {"length over the bound", u32le(0xFFFFFFF0u) + body,
       "The public key on the secured channel has [4294967280] bytes, more than [16384].", 10},
      {"not Base64", text_field("MIIB*IjAN\n"), nullptr, 0},
      {"not a key", text_field("QUJD\n"), nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = std::make_shared<scripted_dev_t>(c.bytes);
    const std::string error = what_of([&] { secured_channel_writer_t writer(device); });
    ASSERT_NE(error, testsupport::kNoException);
    if (c.error != nullptr) {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    EXPECT_TRUE(contains(error, "Failed to retrieve public key from secured channel")) << error;
    EXPECT_EQ(device->unread(), c.unread);
  }
}

TEST(SecuredChannel, ReaderRefusesADamagedDataMessage) {
  const std::vector<damaged_case_t> cases = {
      {"closed before the length", "", "Failed to read 4-byte message header: only [0] bytes were read", 0},
      {"short body", u32le(256) + std::string(10, 'x'), "Failed to read [256 bytes] message: only 10 bytes were read",
       0},
      {"longer than a block", u32le(300) + std::string(300, 'x'),
       "The data message on the secured channel has [300] bytes, more than [256].", 0},
      {"shorter than a block", u32le(16) + std::string(16, 'x'),
       "A data message on the secured channel has [16] bytes, not [256].", 0},
      {"not our ciphertext", u32le(256) + std::string(256, 'x'), nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    socket_pair_t pair;
    std::unique_ptr<secured_channel_reader_t> reader;
    auto readerEnd =
        std::async(std::launch::async, [&] { reader = std::make_unique<secured_channel_reader_t>(pair.b); });
    public_key_message(pair.a);
    readerEnd.get();
    pair.a->Write(c.bytes.data(), c.bytes.size());
    pair.a->CloseWrite();
    util::sec_byte_vector_t buffer;
    const std::string error = what_of([&] { reader->ReadMessage(buffer); });
    EXPECT_TRUE(ends_with_line(error, "Failed to retrieve data from the secured channel.")) << error;
    if (c.error != nullptr) {
      EXPECT_TRUE(contains(error, c.error)) << error;
    }
  }
}

}  // namespace
