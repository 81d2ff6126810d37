// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg_exceptions.h"

#include "StgLib/stglib/pod/packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/exception_text.h"

namespace stglib::tstg {
namespace {

exc::blob_ptr_t blob_of(const std::vector<unsigned char>& bytes) {
  auto blob = std::make_shared<exc::blob_t>(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) (*blob)[i] = static_cast<char>(bytes[i]);
  return blob;
}

std::vector<unsigned char> bytes_of(const exc::blob_ptr_t& blob) {
  return std::vector<unsigned char>(blob->begin(), blob->end());
}

// Serializes through one serializer and throws it back through the same object.
template <class Serializer, class F>
void round_trip(const std::exception& e, F&& check) {
  Serializer serializer;
  const exc::blob_ptr_t payload = serializer.Serialize(e);
  ASSERT_TRUE(payload);
  try {
    serializer.Throw(payload);
  } catch (...) {
    check(std::current_exception());
    return;
  }
  FAIL() << "Throw returned";
}

TEST(StorageExceptionsTest, NotUpgradedTravelsWithItsVersionAndNoLine) {
  const CTStgNotUpgraded sent(8);
  EXPECT_STREQ(sent.what(), "");
  CTStgNotUpgraded::CSerializer serializer;
  EXPECT_EQ(bytes_of(serializer.Serialize(sent)), (std::vector<unsigned char>{0x08, 0x00, 0x00, 0x00}));
  round_trip<CTStgNotUpgraded::CSerializer>(sent, [](std::exception_ptr p) {
    try {
      std::rethrow_exception(p);
    } catch (const CTStgNotUpgraded& e) {
      EXPECT_EQ(e.GetVersion(), 8);
      EXPECT_STREQ(e.what(), "");
    }
  });
}

TEST(StorageExceptionsTest, NotInitArrivesWithOnlyItsOwnLine) {
  CTStgNotInitExc sent;
  sent.add_trace_msg("Failed to read the format header");
  sent.add_msg("Failed to open storage [/data/a.ksf].");
  CTStgNotInitExc::CSerializer serializer;
  const auto payload = bytes_of(serializer.Serialize(sent));
  const std::string text = sent.what();
  ASSERT_EQ(payload.size(), 4 + text.size());
  EXPECT_EQ(payload[0], text.size());
  EXPECT_EQ(std::string(payload.begin() + 4, payload.end()), text);
  round_trip<CTStgNotInitExc::CSerializer>(sent, [](std::exception_ptr p) {
    try {
      std::rethrow_exception(p);
    } catch (const CTStgNotInitExc& e) {
      EXPECT_STREQ(e.what(), "Storage not initialized.");
      EXPECT_EQ(e.get_lines().size(), 1u);
    }
  });
}

TEST(StorageExceptionsTest, MetaCorruptedArrivesAsOneUserLineHoldingTheWholeText) {
  CMetaCorruptedExc sent("Bank [%1] of slot [%2] has a wrong CRC.", "7", "1");
  EXPECT_STREQ(sent.what(), "Bank [7] of slot [1] has a wrong CRC.");
  sent.add_trace_msg("Failed to load bank");
  round_trip<CMetaCorruptedExc::CSerializer>(sent, [](std::exception_ptr p) {
    try {
      std::rethrow_exception(p);
    } catch (const CMetaCorruptedExc& e) {
      ASSERT_EQ(e.get_lines().size(), 1u);
      EXPECT_FALSE(e.get_lines()[0].trace);
      EXPECT_EQ(e.get_lines()[0].text, "Bank [7] of slot [1] has a wrong CRC.\n--tr:Failed to load bank");
    }
  });
}

TEST(StorageExceptionsTest, SerializersTakeOnlyTheirOwnClass) {
  const exc::runtime_exc_t other("x");
  EXPECT_FALSE(CMetaCorruptedExc::CSerializer().Serialize(other));
  EXPECT_FALSE(CTStgNotInitExc::CSerializer().Serialize(other));
  EXPECT_FALSE(CTStgNotUpgraded::CSerializer().Serialize(other));
  EXPECT_FALSE(CTStgNotUpgraded::CSerializer().Serialize(CTStgNotInitExc()));
}

TEST(StorageExceptionsTest, DamagedPayloadsFailWithTheStreamsShortReadText) {
  EXPECT_EQ(testsupport::first_msg_of([] {
              CTStgNotUpgraded::CSerializer().Throw(blob_of({8, 0, 0}));
            }),
            "Failed to retrieve value from the binary stream: received less bytes (3) than expected (4).");
  EXPECT_EQ(testsupport::first_msg_of([] {
              CMetaCorruptedExc::CSerializer().Throw(blob_of({5, 0, 0, 0, 'a', 'b'}));
            }),
            "Failed to retrieve string from the IO device: received less bytes (2) than expected (5).");
  EXPECT_EQ(testsupport::first_msg_of([] { CTStgNotInitExc::CSerializer().Throw(nullptr); }),
            "Failed to retrieve value from the binary stream: received less bytes (0) than expected (4).");
  // The thrown error is a plain runtime error, never the storage exception.
  EXPECT_THROW(CMetaCorruptedExc::CSerializer().Throw(blob_of({1, 0})), exc::runtime_exc_t);
}

TEST(StorageExceptionsTest, EmptyTextReadsAsEmptyLine) {
  EXPECT_EQ(testsupport::first_msg_of<CMetaCorruptedExc>([] {
              CMetaCorruptedExc::CSerializer().Throw(blob_of({0, 0, 0, 0}));
            }),
            "");
}

TEST(StorageExceptionsTest, DeserializeIsNotImplemented) {
  EXPECT_EQ(testsupport::first_msg_of([] {
              CMetaCorruptedExc::CSerializer().Deserialize(blob_of({0, 0, 0, 0}));
            }),
            "Method exception_type_deserializer_t::Deserialize is not implemented.");
}

TEST(StorageExceptionsTest, CloneTypedKeepsTheClassAndCloneDoesNot) {
  const CTStgNotUpgraded original(11);
  const std::shared_ptr<CTStgNotUpgraded> typed = original.clone_typed();
  EXPECT_EQ(typed->GetVersion(), 11);
  const std::shared_ptr<exc::exc_base_t> plain = original.clone();
  EXPECT_EQ(dynamic_cast<CTStgNotUpgraded*>(plain.get()), nullptr);
  CMetaCorruptedExc corrupted("bad");
  EXPECT_STREQ(corrupted.clone_typed()->what(), "bad");
}

TEST(StorageExceptionsTest, RegisteredAfterTheCommonSetTheClassExactSerializerAnswers) {
  auto registry = pod::protocol::CreateExceptionSerializers();
  const auto& entries = registry->get_entries();
  EXPECT_TRUE(std::dynamic_pointer_cast<CMetaCorruptedExc::CSerializer>(entries.at(5).serializer));
  EXPECT_TRUE(std::dynamic_pointer_cast<CTStgNotInitExc::CSerializer>(entries.at(6).serializer));
  EXPECT_TRUE(std::dynamic_pointer_cast<CTStgNotUpgraded::CSerializer>(entries.at(7).serializer));

  const exc::blob_ptr_t blob = exc::serialize_exception(*registry, CTStgNotUpgraded(9));
  EXPECT_EQ(bytes_of(blob), (std::vector<unsigned char>{7, 0, 0, 0, 9, 0, 0, 0}));
  try {
    exc::throw_exception_from_blob(*registry, blob);
  } catch (const CTStgNotUpgraded& e) {
    EXPECT_EQ(e.GetVersion(), 9);
  }
  EXPECT_THROW(exc::throw_exception_from_blob(*registry, exc::serialize_exception(*registry, CMetaCorruptedExc("m"))),
               CMetaCorruptedExc);
}

}  // namespace
}  // namespace stglib::tstg
