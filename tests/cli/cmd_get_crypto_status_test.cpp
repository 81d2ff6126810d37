// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cmd_get_crypto_status.h"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "crypto/keyset.h"
#include "tests/crypto/crypto_test_util.h"

namespace {

// A backup file of one version holding the given key sets; it records
// which paths were asked for what.
class StoredKeySets : public IStgKeySetReader {
 public:
  // The key sets are held whatever the version is, so a test can show that the version alone keeps
  // the command from asking for them.
  StoredKeySets(std::uint32_t version, crypto::CKeySetCollection::list_t keySets)
      : m_version(version), m_keySets(std::move(keySets)) {}

  std::uint32_t GetStgVersion(const std::string& path) override {
    // Recorded before the possible throw, so a question that fails is in the list too.
    m_calls.push_back("version " + path);
    if (m_failVersion) throw exc::runtime_exc_t("Not a storage.");
    return m_version;
  }
  void RetrieveKeySets(const std::string& path, crypto::CKeySetCollection& keySets) override {
    m_calls.push_back("key sets " + path);
    // Appends in the order given, which the test of the hints' order relies on.
    for (const crypto::keyset_ptr_t& keySet : m_keySets) keySets.PushBack(keySet);
  }

  std::uint32_t m_version;
  crypto::CKeySetCollection::list_t m_keySets;
  bool m_failVersion = false;
  std::vector<std::string> m_calls;
};

// Only the role, the hint and the id differ between tests. The key lists stay empty, as the status
// is worked out without unlocking anything.
crypto::keyset_ptr_t KeySet(std::uint32_t role, const std::wstring& hint, std::uint8_t id) {
  return std::make_shared<crypto::CKeySet>(cryptotest::id_of(id), 0, hint, role, crypto::key_list_t{},
                                           crypto::repair_rec_list_t{}, cryptotest::filetime(0, 0));
}

struct Status {
  std::string console;
  std::vector<std::string> calls;
};

// Runs the command with an empty input and returns both what it printed and what it asked the
// file. The calls are copied after Execute, when the list is complete.
Status StatusOf(const std::shared_ptr<StoredKeySets>& file) {
  std::istringstream in;
  std::ostringstream out;
  CCmdGetCryptoStatus command("/backups/a.ksf", file);
  command.Execute(std::make_shared<io::CStdInOut>(&in, &out));
  return {out.str(), file->m_calls};
}

TEST(EncryptionStatus, OnlyTheVersionsThatKeepKeySetsAreAskedForThem) {
  const crypto::CKeySetCollection::list_t keySets = {KeySet(crypto::enUserRole, L"hint", 1)};
  // The accepted versions are not one range: 8 is missing between 7 and 9, and 65544 stands alone.
  for (std::uint32_t version : {7u, 9u, 10u, 11u, 12u, 65544u}) {
    EXPECT_EQ(StatusOf(std::make_shared<StoredKeySets>(version, keySets)).console,
              "Encrypted\n1 password hint(s) available\nhint\n")
        << version;
  }
  // These are the neighbours of the accepted versions. 0x80000 + 7 shows that the whole number is
  // compared, since a check of the low bits alone would take it for 7.
  for (std::uint32_t version : {0u, 5u, 6u, 8u, 13u, 65543u, 65545u, 0x80000u + 7u}) {
    const Status s = StatusOf(std::make_shared<StoredKeySets>(version, keySets));
    EXPECT_EQ(s.console, "Not encrypted\n") << version;
    // The key sets are there, but only the version was asked for, so the answer came from the
    // version alone.
    EXPECT_EQ(s.calls, std::vector<std::string>{"version /backups/a.ksf"}) << version;
  }
}

TEST(EncryptionStatus, AVersionWithKeySetsButNoneStoredIsNotEncrypted) {
  const Status s = StatusOf(std::make_shared<StoredKeySets>(11, crypto::CKeySetCollection::list_t{}));
  EXPECT_EQ(s.console, "Not encrypted\n");
  // Here the version allows key sets, so both questions are asked, the version first, and the
  // empty collection decides.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"version /backups/a.ksf", "key sets /backups/a.ksf"}));
}

TEST(EncryptionStatus, HintsOfTheUserKeySetsInCollectionOrder) {
  const struct {
    const char* name;
    crypto::CKeySetCollection::list_t keySets;
    std::string console;
  } cases[] = {
      {"no user key set",
       {KeySet(crypto::enStorageRole, L"storage", 1), KeySet(crypto::enEnterpriseRole, L"enterprise", 2)},
       "Encrypted\n0 password hint(s) available\n"},
      {"two user key sets among others",
       {KeySet(crypto::enUserRole, L"first hint", 1), KeySet(crypto::enStorageRole, L"storage", 2),
        KeySet(crypto::enUserRole, L"zweiter Hinweis \u00e4\u20ac", 3)},
       "Encrypted\n2 password hint(s) available\nfirst hint\nzweiter Hinweis \xc3\xa4\xe2\x82\xac\n"},
      {"an empty hint is an empty line",
       {KeySet(crypto::enUserRole, L"", 1), KeySet(crypto::enUserRole, L"x", 2)},
       "Encrypted\n2 password hint(s) available\n\nx\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusOf(std::make_shared<StoredKeySets>(12, c.keySets)).console, c.console) << c.name;
  }
}

TEST(EncryptionStatus, AFileThatCannotBeReadWritesNothing) {
  auto file = std::make_shared<StoredKeySets>(7, crypto::CKeySetCollection::list_t{});
  file->m_failVersion = true;
  // The console is built here and not through StatusOf, because the exception would take that
  // function's output with it and nothing could be checked afterwards.
  std::istringstream in;
  std::ostringstream out;
  CCmdGetCryptoStatus command("a.ksf", file);
  EXPECT_THROW(command.Execute(std::make_shared<io::CStdInOut>(&in, &out)), exc::runtime_exc_t);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
