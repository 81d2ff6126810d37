// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/exception_serializers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <typeinfo>

#include "core/util/buf_reader.h"
#include "core/util/buf_writer.h"
#include "tests/core/core_log_capture.h"
#include "tests/support/exception_text.h"

namespace {

using exc::blob_ptr_t;
using exc::blob_t;

// Payload elements written down from the layout, independent of CBufWriter.
struct bytes_t {
  std::string data;
  bytes_t& i32(std::int32_t v) {
    data.append(reinterpret_cast<const char*>(&v), 4);
    return *this;
  }
  bytes_t& text(const std::string& s) {
    i32(static_cast<std::int32_t>(s.size()));
    data += s;
    return *this;
  }
  bytes_t& flag(bool b) {
    data.push_back(b ? 1 : 0);
    return *this;
  }
  blob_ptr_t blob() const { return std::make_shared<blob_t>(data.begin(), data.end()); }
};

std::string str(const blob_ptr_t& blob) { return std::string(blob->begin(), blob->end()); }

using testsupport::what_of;

class ExceptionBlob : public ::testing::Test {
 protected:
  std::shared_ptr<exc::exception_serializers_t> registry = exc::make_exception_serializers();
};

TEST_F(ExceptionBlob, RuntimeExceptionGivesTheDocumentedTwentyEightBytes) {
  const exc::runtime_exc_t e("abc", 5);
  const blob_ptr_t blob = exc::serialize_exception(*registry, e);
  const std::string expected(
      "\x02\x00\x00\x00"
      "\x01\x00\x00\x00"
      "\x03\x00\x00\x00"
      "abc"
      "\x00"
      "\x00\x00\x00\x00"
      "\x00\x00\x00\x00"
      "\x05\x00\x00\x00",
      28);
  EXPECT_EQ(str(blob), expected);

  try {
    exc::throw_exception_from_blob(*registry, blob);
    FAIL() << "nothing thrown";
  } catch (const exc::runtime_exc_t& back) {
    EXPECT_EQ(typeid(back), typeid(exc::runtime_exc_t));
    EXPECT_STREQ(back.what(), "abc");
    EXPECT_EQ(back.get_code(), 5);
  }
  auto rebuilt = exc::deserialize_exception(*registry, blob);
  ASSERT_EQ(typeid(*rebuilt), typeid(exc::runtime_exc_t));
  EXPECT_EQ(static_cast<exc::runtime_exc_t&>(*rebuilt).get_code(), 5);
}

TEST_F(ExceptionBlob, RuntimeExceptionKeepsLinesFlagsPropertiesEventsAndCode) {
  exc::runtime_exc_t e("first", 9);
  e.add_trace_msg("trace");
  e.add_msg("user");
  e.get_attrs().set_property("b", "2");
  e.get_attrs().set_property("a", "1");
  e.add_tag(4, "stopped");
  e.add_tag(7);
  const blob_ptr_t blob = exc::serialize_exception(*registry, e);
  const std::string expected = bytes_t()
                                   .i32(2)
                                   .i32(3)
                                   .text("first")
                                   .flag(false)
                                   .text("trace")
                                   .flag(true)
                                   .text("user")
                                   .flag(false)
                                   .i32(2)
                                   .text("a")
                                   .text("1")
                                   .text("b")
                                   .text("2")
                                   .i32(2)
                                   .i32(4)
                                   .text("stopped")
                                   .i32(7)
                                   .text("")
                                   .i32(9)
                                   .data;
  EXPECT_EQ(str(blob), expected);

  auto rebuilt = std::dynamic_pointer_cast<exc::runtime_exc_t>(exc::deserialize_exception(*registry, blob));
  ASSERT_TRUE(rebuilt);
  EXPECT_STREQ(rebuilt->what(), e.what());
  EXPECT_EQ(rebuilt->get_code(), 9);
  EXPECT_EQ(rebuilt->get_attrs().get_properties(), e.get_attrs().get_properties());
  EXPECT_EQ(rebuilt->get_attrs().get_tags(), e.get_attrs().get_tags());
  // The thread id is that of the rebuilding thread, not carried.
  EXPECT_EQ(rebuilt->get_thread_id(), exc::current_thread_id());
}

TEST_F(ExceptionBlob, ForeignExceptionTravelsAsItsTextAndComesBackAsRuntime) {
  const blob_ptr_t blob = exc::serialize_exception(*registry, std::runtime_error("disk gone"));
  EXPECT_EQ(str(blob), bytes_t().i32(0).text("disk gone").data);
  EXPECT_EQ(blob->size(), 4u + 4u + 9u);
  try {
    exc::throw_exception_from_blob(*registry, blob);
    FAIL() << "nothing thrown";
  } catch (const exc::runtime_exc_t& back) {
    EXPECT_STREQ(back.what(), "disk gone");
    EXPECT_EQ(back.get_code(), 0);
    EXPECT_EQ(back.get_lines().size(), 1u);
  }
}

TEST_F(ExceptionBlob, OtherProgramExceptionsComeBackAsThePlainBase) {
  exc::file_locked_exc_t e("/var/x.log");
  e.get_attrs().set_property("k", "v");
  const blob_ptr_t blob = exc::serialize_exception(*registry, e);
  EXPECT_EQ(
      str(blob),
      bytes_t().i32(1).i32(1).text("File [/var/x.log] is locked.").flag(false).i32(1).text("k").text("v").i32(0).data);
  try {
    exc::throw_exception_from_blob(*registry, blob);
    FAIL() << "nothing thrown";
  } catch (const exc::exc_base_t& back) {
    EXPECT_EQ(typeid(back), typeid(exc::exc_base_t));
    EXPECT_STREQ(back.what(), "File [/var/x.log] is locked.");
    EXPECT_EQ(back.get_attrs().get_properties().at("k"), "v");
  }
}

TEST_F(ExceptionBlob, OlderRuntimeIdsAreReadAsRuntime) {
  for (std::int32_t id : {3, 4}) {
    const blob_ptr_t blob = bytes_t().i32(id).i32(1).text("old").flag(false).i32(0).i32(0).i32(12).blob();
    auto rebuilt = std::dynamic_pointer_cast<exc::runtime_exc_t>(exc::deserialize_exception(*registry, blob));
    ASSERT_TRUE(rebuilt) << id;
    EXPECT_STREQ(rebuilt->what(), "old");
    EXPECT_EQ(rebuilt->get_code(), 12);
  }
}

TEST_F(ExceptionBlob, MalformedBlobsFailWithAClearReason) {
  EXPECT_EQ(what_of([&] { exc::deserialize_exception(*registry, std::make_shared<blob_t>(3, '\x02')); }),
            "Exception blob is too small");
  EXPECT_EQ(what_of([&] { exc::throw_exception_from_blob(*registry, nullptr); }), "Exception blob is too small");
  EXPECT_EQ(what_of([&] { exc::throw_exception_from_blob(*registry, bytes_t().i32(99).text("x").blob()); }),
            "Unknown exception type");
  EXPECT_EQ(what_of([&] { exc::deserialize_exception(*registry, bytes_t().i32(-1).blob()); }),
            "Unknown exception type");
  // Exactly the type id: the text is missing.
  EXPECT_EQ(what_of([&] { exc::throw_exception_from_blob(*registry, bytes_t().i32(0).blob()); }),
            "Out of the buffer, buffer size '0', struct size '4', buffer pointer '0'.\n"
            "--tr:Failed to extract multi-byte string from buffer .");
}

TEST_F(ExceptionBlob, EveryTruncationOfAValidBlobFailsInsideTheReader) {
  exc::runtime_exc_t e("line", 3);
  e.add_trace_msg("more");
  e.get_attrs().set_property("p", "q");
  e.add_tag(2, "info");
  const std::string whole = str(exc::serialize_exception(*registry, e));
  for (std::size_t cut = 4; cut < whole.size(); ++cut) {
    const auto blob = std::make_shared<blob_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    const std::string text = what_of([&] { exc::deserialize_exception(*registry, blob); });
    EXPECT_NE(text.find("Out of the buffer"), std::string::npos) << cut << ": " << text;
  }
}

TEST_F(ExceptionBlob, HugeCountsFailAtTheEndOfThePayloadInsteadOfAllocating) {
  // 2^31-1 lines promised, one present.
  const blob_ptr_t lines = bytes_t().i32(2).i32(0x7fffffff).text("a").flag(true).blob();
  EXPECT_NE(what_of([&] { exc::deserialize_exception(*registry, lines); }).find("Out of the buffer"),
            std::string::npos);
  const blob_ptr_t text = bytes_t().i32(1).i32(1).i32(-1).blob();
  EXPECT_EQ(what_of([&] { exc::deserialize_exception(*registry, text); }),
            "Invalid length of the string '4294967295'.\n--tr:Failed to extract multi-byte string from buffer .");
  // Negative counts read nothing.
  const blob_ptr_t negative = bytes_t().i32(1).i32(-5).i32(-1).i32(-100).blob();
  auto rebuilt = exc::deserialize_exception(*registry, negative);
  EXPECT_TRUE(rebuilt->get_lines().empty());
  EXPECT_TRUE(rebuilt->get_attrs().empty());
}

TEST(ExceptionAttrs, InvalidEventCodesAreDroppedWithAWarningAndFirstPropertyWins) {
  test::core_log_capture_t log;
  const blob_ptr_t payload = bytes_t()
                                 .i32(2)
                                 .text("k")
                                 .text("first")
                                 .text("k")
                                 .text("second")
                                 .i32(3)
                                 .i32(0)
                                 .text("zero")
                                 .i32(4)
                                 .text("stop")
                                 .i32(8)
                                 .text("eight")
                                 .blob();
  CBufReader reader(payload);
  exc::exc_attrs_t attrs;
  attrs.set_property("old", "replaced");
  attrs.deserialize(reader);
  EXPECT_EQ(attrs.get_properties(), (std::map<std::string, std::string>{{"k", "first"}}));
  EXPECT_EQ(attrs.get_tags(), (std::vector<exc::exc_attrs_t::event_t>{{4, "stop"}}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARN|Unexpected trace event: [0]. Info: zero.",
                                                   "WARN|Unexpected trace event: [8]. Info: eight."}));
}

TEST(ExceptionBinaryForm, DeserializeAppendsLinesAndReplacesAttributes) {
  cnt::CBufWriter writer;
  exc::exc_base_t source("remote");
  source.get_attrs().set_property("r", "1");
  source.serialize(writer);

  exc::exc_base_t target("local");
  target.get_attrs().set_property("l", "2");
  CBufReader reader(writer.GetDataCopy());
  target.deserialize(reader);
  EXPECT_STREQ(target.what(), "local\nremote");
  EXPECT_EQ(target.get_attrs().get_properties(), (std::map<std::string, std::string>{{"r", "1"}}));

  exc::exc_base_t damaged("kept");
  const auto whole = writer.GetDataCopy();
  CBufReader shortReader(std::make_shared<blob_t>(whole->begin(), whole->begin() + 6));
  EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { damaged.deserialize(shortReader); }),
            "Out of the buffer, buffer size '6', struct size '4', buffer pointer '4'.\n"
            "--tr:Failed to extract multi-byte string from buffer .");
  EXPECT_STREQ(damaged.what(), "kept");
}

// Knows one class of its own; rebuilding needs Throw only.
class throw_only_t : public exc::exception_type_serializer_t, public exc::exception_type_deserializer_t {
 public:
  blob_ptr_t Serialize(const std::exception& e) override {
    if (!dynamic_cast<const exc::CRemoteExc*>(&e)) return nullptr;
    return std::make_shared<blob_t>(1, 'R');
  }
  [[noreturn]] void Throw(const blob_ptr_t&) override { throw exc::CRemoteExc("from blob", 77); }
};

TEST_F(ExceptionBlob, AddedTypesGetTheNextIdsAndWinOverTheirBases) {
  auto custom = std::make_shared<throw_only_t>();
  EXPECT_EQ(registry->add(custom, custom), 5);
  EXPECT_EQ(registry->add(nullptr, nullptr), 6);

  const blob_ptr_t blob = exc::serialize_exception(*registry, exc::CRemoteExc("x", 1));
  EXPECT_EQ(str(blob), std::string("\x05\x00\x00\x00R", 5));
  try {
    exc::throw_exception_from_blob(*registry, blob);
    FAIL() << "nothing thrown";
  } catch (const exc::CRemoteExc& e) {
    EXPECT_EQ(e.get_code(), 77);
  }
  EXPECT_EQ(what_of([&] { exc::deserialize_exception(*registry, blob); }),
            "Method exception_type_deserializer_t::Deserialize is not implemented.");
  // Still the common ids for the common classes.
  EXPECT_EQ((*exc::serialize_exception(*registry, exc::runtime_exc_t("r")))[0], 2);
}

TEST(ExceptionBlobRegistry, AnExceptionNoEntryTakesCannotBeSerialized) {
  exc::exception_serializers_t empty;
  EXPECT_EQ(what_of([&] { exc::serialize_exception(empty, std::logic_error("lost")); }),
            "Unable to serialize exception [lost]");
}

}  // namespace
