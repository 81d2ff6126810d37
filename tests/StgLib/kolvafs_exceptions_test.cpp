// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs_exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StgLib/stglib/pod/packet.h"
#include "core/exc/rethrow.h"
#include "tests/support/bytes.h"

namespace stglib::kolvafs {
namespace {

// Checks the two KolvaFS exception classes: how they build their message lines, which bytes their
// serializers write, and what survives rethrowing, cloning and translation. An exception has two
// views here, the text member read by get_text and the message lines read by get_first_msg and
// get_lines, and much of the checking is about where the two differ. For the round trip,
// exc::serialize_exception turns a caught exception into a blob through the registry from
// protocol_registry, and exc::throw_exception_from_blob throws it again as a typed exception.
std::vector<unsigned char> bytes_of(const exc::blob_ptr_t& blob) {
  return std::vector<unsigned char>(blob->begin(), blob->end());
}

// The registry of the remote-object protocol, which carries ours at 8 and 9.
std::shared_ptr<exc::exception_serializers_t> protocol_registry() {
  auto registry = pod::protocol::CreateExceptionSerializers();
  // The index in this list is also the first byte of a serialized blob, as the round-trip test
  // sees, so moving a serializer changes the wire format.
  const auto& entries = registry->get_entries();
  EXPECT_TRUE(std::dynamic_pointer_cast<stg_corrupted_exc_t::CSerializer>(entries.at(8).serializer));
  EXPECT_TRUE(std::dynamic_pointer_cast<incompat_backupver_exc_t::CSerializer>(entries.at(9).serializer));
  return registry;
}

class translate_upper_t : public exc::text_translator_t {
 public:
  std::string translate(const std::string& text) override {
    std::string upper = text;
    // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned
    // char before the call.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }
};

TEST(LegacyExceptionsTest, IncompatibleVersionFormatsItsTextAsTheFirstLine) {
  const incompat_backupver_exc_t e("/data/Job.ksf", "1.X");
  EXPECT_EQ(e.get_text(),
            "Backup [/data/Job.ksf] is incompatible with the current product version. Backup version: [1.X].");
  EXPECT_EQ(e.get_first_msg(), e.get_text());
}

TEST(LegacyExceptionsTest, CorruptedStorageWrapsItsDescription) {
  const stg_corrupted_exc_t e("Block offset refers to area outside the storage.");
  EXPECT_EQ(e.get_text(), "Block offset refers to area outside the storage.");
  // The "Storage [...] is corrupted." wrapping exists only in the line; the text member keeps the
  // bare description.
  EXPECT_EQ(e.get_first_msg(), "Storage [Block offset refers to area outside the storage.] is corrupted.");
  EXPECT_EQ(stg_corrupted_exc_t("").get_first_msg(), "Storage [] is corrupted.");
}

TEST(LegacyExceptionsTest, PayloadIsTheTextMemberOnly) {
  stg_corrupted_exc_t e("bad");
  e.add_msg("outer line");
  stg_corrupted_exc_t::CSerializer serializer;
  // The payload is a four-byte length, low byte first, then the characters without a terminator:
  // "bad" gives 3, 0, 0, 0 and three letters. The added "outer line" leaves no trace.
  EXPECT_EQ(bytes_of(serializer.Serialize(e)), (std::vector<unsigned char>{3, 0, 0, 0, 'b', 'a', 'd'}));
  EXPECT_EQ(bytes_of(serializer.Serialize(stg_corrupted_exc_t(""))), (std::vector<unsigned char>{0, 0, 0, 0}));
  // Another class is left to the next serializer.
  EXPECT_FALSE(serializer.Serialize(exc::runtime_exc_t("other")));
  EXPECT_FALSE(serializer.Serialize(incompat_backupver_exc_t("/a", "1.X")));
}

TEST(LegacyExceptionsTest, BothClassesCrossTheProtocolAsThemselvesWithOneLine) {
  const auto registry = protocol_registry();
  try {
    try {
      throw stg_corrupted_exc_t("Block offset refers to the storage directory area.");
    } catch (const std::exception& e) {
      // Adds an outer line while keeping the class, so the blob still starts with 8. The payload
      // has no room for that line, which is why one line arrives.
      exc::rethrow_with_msg("Storage directory corrupted.", e);
    }
  } catch (const std::exception& sent) {
    const exc::blob_ptr_t blob = exc::serialize_exception(*registry, sent);
    EXPECT_EQ(bytes_of(blob)[0], 8);
    try {
      exc::throw_exception_from_blob(*registry, blob);
    } catch (const stg_corrupted_exc_t& received) {
      EXPECT_EQ(received.get_text(), "Block offset refers to the storage directory area.");
      ASSERT_EQ(received.get_lines().size(), 1u);
      EXPECT_EQ(received.get_first_msg(), "Storage [Block offset refers to the storage directory area.] is corrupted.");
    }
  }

  incompat_backupver_exc_t sent("/data/Job.ksf", "1.X");
  sent.add_msg("KolvaFS storage cannot be opened.");
  const exc::blob_ptr_t blob = exc::serialize_exception(*registry, sent);
  EXPECT_EQ(bytes_of(blob)[0], 9);
  // The checks sit inside the handler, so without this flag a call that returned normally would
  // skip them unnoticed.
  bool caught = false;
  try {
    exc::throw_exception_from_blob(*registry, blob);
  } catch (const incompat_backupver_exc_t& received) {
    caught = true;
    EXPECT_EQ(received.get_first_msg(), sent.get_text());
    EXPECT_EQ(received.get_lines().size(), 1u);
    // Rebuilt through the message constructor: the text member stays empty.
    EXPECT_EQ(received.get_text(), "");
  }
  EXPECT_TRUE(caught);
}

TEST(LegacyExceptionsTest, ShortPayloadFailsAndDeserializeIsNotProvided) {
  stg_corrupted_exc_t::CSerializer serializer;
  // The length prefix says 9, but only two bytes follow it.
  auto payload = std::make_shared<exc::blob_t>(6);
  (*payload)[0] = 9;
  EXPECT_THROW(serializer.Throw(payload), exc::exc_base_t);
  // EXPECT_THROW with the base class also accepts a derived one, so a second call with the derived
  // handler first rules out stg_corrupted_exc_t.
  try {
    serializer.Throw(payload);
  } catch (const stg_corrupted_exc_t&) {
    ADD_FAILURE() << "a short payload must not rebuild the exception";
  } catch (const exc::exc_base_t&) {
  }
  EXPECT_THROW(serializer.Deserialize(payload), exc::CNotImplExc);
}

TEST(LegacyExceptionsTest, RethrowAndCloneSelfKeepTheClassWhileCloneDoesNot) {
  const stg_corrupted_exc_t corrupted("x");
  EXPECT_THROW(corrupted.rethrow(), stg_corrupted_exc_t);
  EXPECT_EQ(corrupted.clone_self()->get_text(), "x");
  // clone yields a plain exception that keeps the message but loses the class, unlike clone_self.
  const std::shared_ptr<exc::exc_base_t> plain = corrupted.clone();
  EXPECT_EQ(dynamic_cast<stg_corrupted_exc_t*>(plain.get()), nullptr);
  EXPECT_TRUE(testsupport::same_bytes(plain->get_first_msg(), corrupted.get_first_msg()));
  try {
    plain->rethrow();
  } catch (const stg_corrupted_exc_t&) {
    ADD_FAILURE() << "a plain clone rethrows a plain exception";
  } catch (const exc::exc_base_t&) {
  }

  const incompat_backupver_exc_t incompatible("/a", "1.X");
  EXPECT_THROW(incompatible.rethrow(), incompat_backupver_exc_t);
  EXPECT_EQ(incompatible.clone_self()->get_text(), incompatible.get_text());
}

TEST(LegacyExceptionsTest, TranslationReachesTheTextMemberAndTheLines) {
  stg_corrupted_exc_t e("abc");
  e.translate_texts(std::make_shared<translate_upper_t>());
  EXPECT_EQ(e.get_text(), "ABC");
  // Had only the text member been translated, this line would still read "Storage [abc] is
  // corrupted."
  EXPECT_EQ(e.get_first_msg(), "STORAGE [ABC] IS CORRUPTED.");
}

}  // namespace
}  // namespace stglib::kolvafs
