// SPDX-License-Identifier: GPL-3.0-or-later
// The OpenSSL check, its exception type, the error queue and the one-shot
// digests against published vectors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evperr.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/rethrow.h"
#include "crypto/openssl/openssl_module.h"
#include "crypto/openssl/pbkdf2_sha1_lanes.h"
#include "tests/crypto/crypto_test_util.h"

namespace {

using namespace cryptotest;
using crypto::openssl::COpenSslExc;
using crypto::openssl::COpenSslModule;
using testing::HasSubstr;

void queue_error(int reason) { ERR_raise(ERR_LIB_EVP, reason); }

TEST(OpenSslCheck, NonZeroResultLeavesTheQueueAlone) {
  const auto module = COpenSslModule::Instance();
  ERR_clear_error();
  queue_error(EVP_R_BAD_DECRYPT);
  module->Check(1, "unused");
  EXPECT_NE(ERR_peek_error(), 0u);
  ERR_clear_error();
}

TEST(OpenSslCheck, EmptyQueueGivesUnknownError) {
  ERR_clear_error();
  EXPECT_EQ(what_of([] { COpenSslModule::Instance()->Check(0, "Step text."); }), "'Step text.' (Unknown error)");
}

TEST(OpenSslCheck, ReportsTheOldestErrorAndEmptiesTheQueue) {
  ERR_clear_error();
  queue_error(EVP_R_BAD_DECRYPT);
  queue_error(EVP_R_WRONG_FINAL_BLOCK_LENGTH);
  const std::string error = what_of([] { COpenSslModule::Instance()->Check(0, "Step."); });
  EXPECT_THAT(error, testing::StartsWith("'Step.' (error:"));
  EXPECT_THAT(error, HasSubstr("bad decrypt"));
  EXPECT_THAT(error, testing::Not(HasSubstr("wrong final block length")));
  // The newer entry is stale once the failure is reported.
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(what_of([] { COpenSslModule::Instance()->Check(0, "Next."); }), "'Next.' (Unknown error)");
}

TEST(OpenSslCheck, ExceptionKeepsItsTypeThroughTraceLinesAndCopies) {
  try {
    try {
      COpenSslModule::Instance()->Check(0, "Inner.");
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Outer.", e);
    }
    FAIL() << "no exception";
  } catch (const COpenSslExc& e) {
    EXPECT_THAT(e.what(), HasSubstr("Outer."));
    const auto copy = e.clone();
    EXPECT_NE(dynamic_cast<COpenSslExc*>(copy.get()), nullptr);
    EXPECT_THROW(copy->rethrow(), COpenSslExc);
  }
}

TEST(OpenSslModule, OneModulePerProcess) { EXPECT_EQ(COpenSslModule::Instance(), COpenSslModule::Instance()); }

TEST(Digests, Md5AndSaltedSha256) {
  const auto module = COpenSslModule::Instance();
  EXPECT_EQ(hex(*crypto::openssl::CalcMd5(*module, crypto::byte_array_t())), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hex(*crypto::openssl::CalcMd5(*module, *sec("abc"))), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(hex(*crypto::openssl::CalcSha256(*module, *plain("abc"), crypto::byte_array_t())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The salt is appended to the data.
  EXPECT_EQ(hex(*crypto::openssl::CalcSha256(*module, *sec("ab"), *sec("c"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digests, HmacSha256MatchesRfc4231) {
  struct case_t {
    std::string key;
    std::string data;
    std::string mac;
  };
  const std::string key25 = unhex("0102030405060708090a0b0c0d0e0f10111213141516171819");
  const case_t cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key25, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  const auto module = COpenSslModule::Instance();
  for (const case_t& c : cases) {
    const auto mac = crypto::openssl::CalcHmacSha256(*module, *plain(c.key), *plain(c.data));
    ASSERT_EQ(mac->size(), 32u);
    EXPECT_EQ(hex(*mac).substr(0, c.mac.size()), c.mac) << c.data;
  }
  EXPECT_EQ(crypto::openssl::CalcHmacSha256(*module, *sec(""), crypto::byte_array_t())->size(), 32u);
}

// The PBKDF2 derivation and the memory BIO serve the OpenSSL contexts of the
// Linux build only.
#ifndef _WIN32
TEST(Digests, Pbkdf2HmacSha1MatchesRfc6070) {
  struct case_t {
    std::string password;
    std::string salt;
    int iterations;
    std::string derived;
  };
  const case_t cases[] = {
      {"password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {"password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {"password", "salt", 4096, "4b007901b765489abead49d926f721d065a429c1"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  const auto module = COpenSslModule::Instance();
  for (const case_t& c : cases) {
    const auto derived = crypto::openssl::CalcPbkdf2HmacSha1(*module, *sec(c.password), *sec(c.salt), c.iterations,
                                                             c.derived.size() / 2);
    EXPECT_EQ(hex(*derived), c.derived) << c.iterations;
  }
}

// The keyed-state derivation must give the library's bytes for every shape
// of input: keys shorter than, as long as and longer than a SHA-1 block
// (hashed first), empty salts, outputs ending inside a digest block.
TEST(Digests, Pbkdf2HmacSha1EqualsTheLibrarysCallForEveryInputShape) {
  std::mt19937 random(6070);
  const auto bytes = [&](std::size_t n) {
    std::string text(n, '\0');
    for (char& c : text) c = static_cast<char>(random());
    return text;
  };
  const std::size_t passwords[] = {0, 1, 20, 63, 64, 65, 200};
  const std::size_t salts[] = {0, 4, 55, 56, 64, 100};
  const int iterations[] = {1, 2, 3, 1000};
  const std::size_t lengths[] = {1, 19, 20, 21, 48, 100};
  const auto module = COpenSslModule::Instance();
  for (const std::size_t p : passwords)
    for (const std::size_t s : salts)
      for (const int i : iterations)
        for (const std::size_t n : lengths) {
          const auto password = sec(bytes(p));
          const auto salt = sec(bytes(s));
          EXPECT_EQ(hex(*crypto::openssl::CalcPbkdf2HmacSha1(*module, *password, *salt, i, n)),
                    hex(*crypto::openssl::CalcPbkdf2HmacSha1WithLibrary(*module, *password, *salt, i, n)))
              << p << " " << s << " " << i << " " << n;
        }
  // What the fast path does not take keeps the library's answer.
  EXPECT_EQ(what_of([&] { crypto::openssl::CalcPbkdf2HmacSha1(*module, *sec("pw"), *sec("salt"), 0, 48); }),
            what_of([&] { crypto::openssl::CalcPbkdf2HmacSha1WithLibrary(*module, *sec("pw"), *sec("salt"), 0, 48); }));
}

// Derivations run side by side in lanes must each give the library's bytes,
// whatever the width, however many share a batch (groups with idle lanes),
// and with iteration counts and lengths mixed in one batch.
TEST(Digests, Pbkdf2HmacSha1SeveralAtATimeEqualsTheLibrarysCallForEveryWidthAndBatch) {
  std::mt19937 random(2898);
  const auto bytes = [&](std::size_t n) {
    std::string text(n, '\0');
    for (char& c : text) c = static_cast<char>(random());
    return text;
  };
  struct shape_t {
    std::size_t password, salt;
    std::uint32_t iterations;
    std::size_t length;
  };
  const shape_t shapes[] = {{28, 64, 1000, 48},  {0, 0, 1, 1},      {65, 4, 2, 20},   {200, 100, 3, 21},
                            {64, 55, 1000, 100}, {20, 56, 999, 19}, {1, 64, 1000, 48}};
  const auto module = COpenSslModule::Instance();
  for (const std::uint32_t lanes : {0u, 1u, 4u, 8u, 16u})
    for (const std::size_t count : {1u, 2u, 3u, 5u, 6u, 17u}) {
      std::vector<std::string> passwords, salts;
      std::vector<std::vector<unsigned char>> outs;
      std::vector<crypto::openssl::pbkdf2_request_t> requests;
      for (std::size_t i = 0; i < count; ++i) {
        // Most of a chain's derivations share one shape; some batches mix them.
        const shape_t& shape = shapes[count == 17 ? i % std::size(shapes) : count % std::size(shapes)];
        passwords.push_back(bytes(shape.password));
        salts.push_back(bytes(shape.salt));
        outs.emplace_back(shape.length, 0xEE);
      }
      for (std::size_t i = 0; i < count; ++i)
        requests.push_back({reinterpret_cast<const unsigned char*>(passwords[i].data()), passwords[i].size(),
                            reinterpret_cast<const unsigned char*>(salts[i].data()), salts[i].size(),
                            shapes[count == 17 ? i % std::size(shapes) : count % std::size(shapes)].iterations,
                            outs[i].data(), outs[i].size()});
      crypto::openssl::Pbkdf2HmacSha1Several(requests.data(), requests.size(), lanes);
      for (std::size_t i = 0; i < count; ++i) {
        const auto expected = crypto::openssl::CalcPbkdf2HmacSha1WithLibrary(
            *module, *sec(passwords[i]), *sec(salts[i]), static_cast<int>(requests[i].iterations), outs[i].size());
        EXPECT_EQ(hex(outs[i]), hex(*expected)) << "lanes " << lanes << " batch " << count << " request " << i;
      }
    }
}

// A prepared derivation is taken once, for its exact inputs, on the thread that made it, and counts
// when made: later calls, other inputs and other threads derive as before.
TEST(Digests, Pbkdf2PreparedAheadIsTakenOnceForItsOwnInputsOnItsOwnThread) {
  const auto module = COpenSslModule::Instance();
  const auto password = sec("pw");
  const std::vector<crypto::sec_array_ptr_t> salts = {sec("salt one"), sec("salt two"), sec("salt one")};
  const std::uint64_t before = crypto::openssl::Pbkdf2DerivationCount();
  {
    crypto::openssl::CPbkdf2Prepared prepared(*password, salts, 1000, 48);
    EXPECT_EQ(crypto::openssl::Pbkdf2DerivationCount() - before, 2u);  // the repeated salt once
    EXPECT_EQ(crypto::openssl::CPbkdf2Prepared::TakeOnThisThread(*password, *salts[0], 1000, 47), nullptr);
    EXPECT_EQ(crypto::openssl::CPbkdf2Prepared::TakeOnThisThread(*sec("pW"), *salts[0], 1000, 48), nullptr);
    EXPECT_EQ(crypto::openssl::CPbkdf2Prepared::TakeOnThisThread(*password, *salts[0], 999, 48), nullptr);
    std::thread([&] {
      EXPECT_EQ(crypto::openssl::CPbkdf2Prepared::TakeOnThisThread(*password, *salts[1], 1000, 48), nullptr);
    }).join();
    EXPECT_EQ(hex(*crypto::openssl::CalcPbkdf2HmacSha1(*module, *password, *salts[1], 1000, 48)),
              hex(*crypto::openssl::CalcPbkdf2HmacSha1WithLibrary(*module, *password, *salts[1], 1000, 48)));
    EXPECT_EQ(crypto::openssl::CPbkdf2Prepared::TakeOnThisThread(*password, *salts[1], 1000, 48), nullptr);
    EXPECT_EQ(crypto::openssl::Pbkdf2DerivationCount() - before, 3u);  // the library's reference call
    EXPECT_NE(crypto::openssl::CPbkdf2Prepared::TakeOnThisThread(*password, *salts[0], 1000, 48), nullptr);
  }
  EXPECT_EQ(hex(*crypto::openssl::CalcPbkdf2HmacSha1(*module, *password, *salts[0], 1000, 48)),
            hex(*crypto::openssl::CalcPbkdf2HmacSha1WithLibrary(*module, *password, *salts[0], 1000, 48)));
  EXPECT_EQ(crypto::openssl::Pbkdf2DerivationCount() - before, 5u);
}

TEST(MemoryBio, WritesReadsAndRefusesMisuse) {
  crypto::openssl::CBioMem bio;
  bio.Write(nullptr, 0);
  EXPECT_EQ(what_of([&] { bio.Write("x", 1); }), "Memory BIO not initialized.");
  EXPECT_EQ(what_of([&] { bio.Write(std::shared_ptr<crypto::byte_array_t>()); }), "Invalid pointer.");
  EXPECT_EQ(what_of([&] { bio.Attach(nullptr, 1); }), "Invalid pointer 'Memory BIO'.");
  EXPECT_EQ(what_of([&] { bio.CreateFromBuffer(nullptr, 0, 1); }), "Invalid data for 'Memory BIO'.");
  bio.Create();
  EXPECT_TRUE(bio.ReadAll()->empty());
  bio.Write(*sec("hello"));
  EXPECT_EQ(str(*bio.ReadAll()), "hello");
}
#endif

}  // namespace
