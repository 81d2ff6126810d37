// SPDX-License-Identifier: GPL-3.0-or-later
// RSA contexts against the openssl command line: key forms, key-set ids,
// OAEP and PKCS #1 encryption, signatures; and their own contract.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/err.h>

#include "crypto/crypto_factories.h"
#include "crypto/openssl/openssl_module.h"
#include "crypto/openssl/rsa_context.h"
#include "tests/crypto/crypto_test_util.h"

namespace {

using namespace cryptotest;
using crypto::openssl::CRsaPrivateKeyContext;
using crypto::openssl::CRsaPublicKeyContext;
using testing::HasSubstr;

// One 2048-bit pair for the whole suite: generation is the slow step.
class RsaContext : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_private = std::make_shared<CRsaPrivateKeyContext>(2048, crypto::enRsaPkcs1, crypto::enRsaReversed);
    s_keySet = s_private->GenerateKeys(L"master", 4);
  }
  static void TearDownTestSuite() {
    s_private.reset();
    s_keySet.reset();
  }

  static std::string private_pem() { return str(s_keySet->FindKeyByType(0)->GetBlob()); }
  static std::string public_pem() { return str(s_keySet->FindKeyByType(1)->GetBlob()); }

  static inline std::shared_ptr<CRsaPrivateKeyContext> s_private;
  static inline std::shared_ptr<crypto::CKeySet> s_keySet;
  testsupport::temp_dir_t m_dir;
};

std::string reversed(std::string bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

TEST_F(RsaContext, GeneratedKeySetHoldsPemKeysThatOpensslLoads) {
  EXPECT_EQ(s_keySet->GetAlgorithm(), 1u);
  EXPECT_EQ(s_keySet->GetRole(), 4u);
  ASSERT_EQ(s_keySet->GetKeys().size(), 2u);
  EXPECT_EQ(s_keySet->GetKeys()[0]->GetType(), 0);
  EXPECT_EQ(s_keySet->GetKeys()[1]->GetType(), 1);
  EXPECT_THAT(private_pem(), testing::StartsWith("-----BEGIN RSA PRIVATE KEY-----\n"));
  EXPECT_THAT(public_pem(), testing::StartsWith("-----BEGIN PUBLIC KEY-----\n"));

  testsupport::write_file(m_dir / "private.pem", private_pem());
  testsupport::write_file(m_dir / "public.pem", public_pem());
  int status = -1;
  const std::string publicFromPrivate = openssl("pkey -in '" + m_dir / "private.pem" + "' -pubout", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(publicFromPrivate, public_pem());
  openssl("pkey -pubin -in '" + m_dir / "public.pem" + "' -noout", &status);
  EXPECT_EQ(status, 0);
  // The private key's DER form is PKCS #1, as openssl rsa writes it.
  const std::string der = openssl("rsa -in '" + m_dir / "private.pem" + "' -outform DER -traditional");
  EXPECT_EQ(hex(*s_private->GetPrivateKeyBuffer(1)), hex(der));
  const std::string publicDer = openssl("pkey -pubin -in '" + m_dir / "public.pem" + "' -outform DER");
  EXPECT_EQ(hex(*s_private->GetPublicKeyBuffer(1)), hex(publicDer));
}

TEST_F(RsaContext, KeySetIdIsMd5sumOfThePublicPemText) {
  testsupport::write_file(m_dir / "public.pem", public_pem());
  const std::string md5sum = testsupport::run("md5sum '" + m_dir / "public.pem" + "'");
  EXPECT_EQ(s_keySet->GetId()->ToString(), md5sum.substr(0, 32));
  CRsaPublicKeyContext pub;
  pub.InitFromKeySet(s_keySet);
  EXPECT_TRUE(pub.GetKeySetId()->Equals(*s_keySet->GetId()));
  EXPECT_EQ(pub.GetText(), L"master");
  EXPECT_EQ(pub.GetRole(), 4u);
  EXPECT_EQ(pub.GetTime().dwLowDateTime, s_keySet->GetCreationTime().dwLowDateTime);
}

TEST_F(RsaContext, OaepEncryptionDecryptsWithOpensslPkeyutl) {
  CRsaPublicKeyContext pub(crypto::enRsaOaep, crypto::enRsaNative);
  pub.ImportPublicKeyPem(*sec(public_pem()), L"", 0, filetime(0, 0));
  std::string sealed(256, '\0');
  ASSERT_EQ(pub.PublicEncrypt("oaep secret", 11, sealed.data()), 256u);
  testsupport::write_file(m_dir / "private.pem", private_pem());
  testsupport::write_file(m_dir / "sealed", sealed);
  EXPECT_EQ(openssl("pkeyutl -decrypt -inkey '" + m_dir / "private.pem" + "' -pkeyopt rsa_padding_mode:oaep -in '" +
                    m_dir / "sealed" + "'"),
            "oaep secret");
}

TEST_F(RsaContext, DefaultCiphertextIsReversedPkcs1) {
  const auto pub = crypto::openssl::CreateRsaPublicKeyContext();
  pub->InitFromKeySet(s_keySet);
  std::string sealed(256, '\0');
  ASSERT_EQ(pub->PublicEncrypt("pkcs1", 5, sealed.data()), 256u);
  testsupport::write_file(m_dir / "private.pem", private_pem());
  testsupport::write_file(m_dir / "sealed", reversed(sealed));
  EXPECT_EQ(openssl("pkeyutl -decrypt -inkey '" + m_dir / "private.pem" + "' -in '" + m_dir / "sealed" + "'"), "pkcs1");
  std::string opened(256, '\0');
  const auto length = s_private->PrivateDecrypt(sealed.data(), 256, opened.data());
  EXPECT_EQ(opened.substr(0, static_cast<std::size_t>(length)), "pkcs1");
}

TEST_F(RsaContext, SignatureVerifiesWithOpensslDgst) {
  const std::string message = "message to sign";
  std::string signature(256, '\0');
  ASSERT_EQ(s_private->Sign(message.data(), static_cast<int>(message.size()), signature.data()), 256u);
  testsupport::write_file(m_dir / "public.pem", public_pem());
  testsupport::write_file(m_dir / "message", message);
  testsupport::write_file(m_dir / "signature", signature);
  int status = -1;
  openssl("dgst -sha1 -verify '" + m_dir / "public.pem" + "' -signature '" + m_dir / "signature" + "' '" +
              m_dir / "message" + "'",
          &status);
  EXPECT_EQ(status, 0);
  CRsaPublicKeyContext pub;
  pub.InitFromKeySet(s_keySet);
  EXPECT_TRUE(pub.Verify(message.data(), static_cast<int>(message.size()), signature.data(), 256));
  EXPECT_FALSE(pub.Verify("message to sigN", 15, signature.data(), 256));
  // A signature that does not verify leaves no stale entry for later messages.
  EXPECT_EQ(what_of([] { crypto::openssl::COpenSslModule::Instance()->Check(0, "Later."); }),
            "'Later.' (Unknown error)");
}

TEST_F(RsaContext, ImportedPrivateKeyRebuildsTheSameKeySet) {
  CRsaPrivateKeyContext imported;
  const auto keySet = imported.ImportPrivateKeyPem(*sec(private_pem()), L"again", 3, filetime(7, 8));
  EXPECT_TRUE(keySet->GetId()->Equals(*s_keySet->GetId()));
  EXPECT_EQ(str(keySet->FindKeyByType(0)->GetBlob()), private_pem());
  EXPECT_EQ(keySet->GetCreationTime().dwLowDateTime, 7u);
  // Nothing of the import stays queued to surface in a later failure's message.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(RsaContext, TrailingPublicKeyDoesNotReplaceThePrivateKey) {
  // An unrelated public key after the private one.
  CRsaPrivateKeyContext other(1024, 1, 0);
  const auto otherSet = other.GenerateKeys(L"", 1);
  const std::string text = private_pem() + str(otherSet->FindKeyByType(1)->GetBlob());
  CRsaPrivateKeyContext imported;
  const auto keySet = imported.ImportPrivateKeyPem(*sec(text), L"", 4, filetime(0, 0));
  EXPECT_TRUE(keySet->GetId()->Equals(*s_keySet->GetId()));
  EXPECT_EQ(str(keySet->FindKeyByType(0)->GetBlob()), private_pem());
}

TEST_F(RsaContext, ImportWithIdKeepsTheInputPem) {
  CRsaPrivateKeyContext imported;
  const auto id = id_of(0x42)->ToBlob();
  const auto keySet = imported.ImportPrivateKeyPemWithId(*id, *sec(private_pem()), L"t", 2, filetime(0, 0));
  EXPECT_TRUE(keySet->GetId()->Equals(*id_of(0x42)));
  ASSERT_EQ(keySet->GetKeys().size(), 1u);
  EXPECT_EQ(str(keySet->GetKeys()[0]->GetBlob()), private_pem());
  EXPECT_EQ(what_of([&] { imported.CreateKeySet(crypto::byte_array_t(), L"", 1, filetime(0, 0)); }),
            "Invalid keyset Id.");
  EXPECT_EQ(what_of([&] { imported.CreateKeySet(crypto::byte_array_t(15, 'x'), L"", 1, filetime(0, 0)); }),
            "Cannot initialize keyset id by blob: unexpected length of the blob '15' (expected: '16').");
  EXPECT_FALSE(imported.CreateKeySet(*id, L"", 1, filetime(0, 0))->HasKeys());
}

TEST_F(RsaContext, BadPemAndEncryptedPemFailWithoutPrompting) {
  CRsaPrivateKeyContext imported;
  const std::string garbage = what_of([&] { imported.ImportPrivateKeyPem(*sec("not a key"), L"", 1, filetime(0, 0)); });
  EXPECT_THAT(garbage, HasSubstr("'Can't read RSA private context from BIO.' (error:"));
  EXPECT_THAT(garbage, HasSubstr("Failed to create RSA private key from PEM content."));
  testsupport::write_file(m_dir / "private.pem", private_pem());
  const std::string encrypted =
      openssl("rsa -in '" + m_dir / "private.pem" + "' -aes256 -passout pass:secret -traditional");
  ASSERT_THAT(encrypted, HasSubstr("ENCRYPTED"));
  EXPECT_THAT(what_of([&] { imported.ImportPrivateKeyPem(*sec(encrypted), L"", 1, filetime(0, 0)); }),
              HasSubstr("Can't read RSA private context from BIO."));
  EXPECT_FALSE(imported.IsInitialized());
}

TEST_F(RsaContext, SettingsAreCheckedBeforeTheKey) {
  CRsaPrivateKeyContext empty(2048, 3, 0);
  std::string out(256, '\0');
  EXPECT_THAT(what_of([&] { empty.PrivateDecrypt("x", 1, out.data()); }),
              HasSubstr("Unknown or unimplemented RSA padding: 3"));
  CRsaPrivateKeyContext badOrder(2048, 1, 2);
  EXPECT_THAT(what_of([&] { badOrder.PrivateDecrypt("x", 1, out.data()); }),
              HasSubstr("RSA context failed to handle buffer: incorrect revert buffer value: 2"));
  EXPECT_THAT(what_of([&] { empty.GetPrivateKeyBuffer(3); }),
              HasSubstr("Unknown or unimplemented key buffer format: 3"));
  EXPECT_THAT(what_of([&] { empty.GetPrivateKeyBuffer(1); }), HasSubstr("RSA public context not initialized."));
}

TEST_F(RsaContext, EncryptedSizeIsWholeModuli) {
  EXPECT_EQ(s_private->GetEncryptedSize(0), 256);
  EXPECT_EQ(s_private->GetEncryptedSize(255), 256);
  EXPECT_EQ(s_private->GetEncryptedSize(256), 512);
}

TEST_F(RsaContext, PublicKeySetTravelsAsKeySetRecord) {
  CRsaPublicKeyContext pub;
  pub.ImportPublicKeyPem(*sec(public_pem()), L"pub text", 4, filetime(5, 6));
  const auto record = pub.SerializePublicKeySet();
  CRsaPublicKeyContext back;
  back.DeserializePublicKeySet(record);
  EXPECT_TRUE(back.IsInitialized());
  EXPECT_EQ(back.GetText(), L"pub text");
  EXPECT_EQ(back.GetRole(), 4u);
  EXPECT_EQ(back.GetTime().dwHighDateTime, 6u);
  EXPECT_TRUE(back.GetKeySetId()->Equals(*s_keySet->GetId()));
  EXPECT_EQ(str(*back.GetPublicKeyBuffer(2)), public_pem());
  EXPECT_EQ(what_of([&] { back.DeserializePublicKeySet(sec("")); }),
            "Failed to biserial public key, buffer null or empty.");
  const auto made = pub.MakeKeySet();
  EXPECT_FALSE(made->HasKeys());
  EXPECT_TRUE(made->GetId()->Equals(*s_keySet->GetId()));
}

TEST_F(RsaContext, DerImportKeepsTheRoleAndTakesTheDerDigestAsId) {
  CRsaPublicKeyContext pub;
  pub.ImportPublicKeyPem(*sec(public_pem()), L"", 4, filetime(0, 0));
  const auto der = s_private->GetPublicKeyBuffer(1);
  pub.ImportPublicKeyDer(*der, L"der", filetime(0, 0));
  EXPECT_EQ(pub.GetRole(), 4u);
  EXPECT_TRUE(pub.GetKeySetId()->Equals(*crypto::openssl::KeySetIdOfPublicKey(*der)));
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_THAT(what_of([&] { pub.ImportPublicKeyDer(*sec("junk"), L"", filetime(0, 0)); }),
              HasSubstr("Failed to create RSA from BIO"));
}

TEST_F(RsaContext, KeySetWithoutPublicKeyGivesIdentityOnly) {
  const auto identityOnly = std::make_shared<crypto::CKeySet>(id_of(9), 1, L"only id", 3, crypto::key_list_t{},
                                                              crypto::repair_rec_list_t{}, filetime(1, 2));
  CRsaPublicKeyContext pub;
  pub.InitFromKeySet(identityOnly);
  EXPECT_FALSE(pub.IsInitialized());
  EXPECT_TRUE(pub.GetKeySetId()->Equals(*id_of(9)));
  std::string out(256, '\0');
  EXPECT_THAT(what_of([&] { pub.PublicEncrypt("x", 1, out.data()); }),
              HasSubstr("RSA public context not initialized."));
  EXPECT_EQ(what_of([&] { pub.InitFromKeySet(nullptr); }).substr(0, 30), "KeySet pointer not initialized");
}

}  // namespace
