// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/exceptions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/exc/rethrow.h"

namespace {

TEST(Exceptions, LinesBuildFullAndPlainTexts) {
  exc::exc_base_t empty;
  EXPECT_STREQ(empty.what(), "");
  EXPECT_EQ(empty.get_first_msg(), "");

  exc::exc_base_t traceOnly;
  traceOnly.add_trace_msg("T");
  EXPECT_STREQ(traceOnly.what(), "--tr:T");
  EXPECT_EQ(traceOnly.get_plain_text(), "T");

  exc::runtime_exc_t e("A");
  e.add_trace_msg("B");
  e.add_msg("C %1 %2 {}", "x", "y");
  EXPECT_STREQ(e.what(), "A\n--tr:B\nC x y {}");
  EXPECT_EQ(e.get_plain_text(), "A\nB\nC x y {}");
  EXPECT_EQ(e.get_first_msg(), "A");
  EXPECT_EQ(e.get_code(), 0);
}

TEST(Exceptions, FormatConstructorsFillPlaceholders) {
  EXPECT_STREQ(exc::runtime_exc_t("Value [%1] of %2 {}", std::uint64_t(42), "x").what(), "Value [42] of x 42");
  EXPECT_STREQ(exc::runtime_exc_t("Two %1 and %2", std::string("a"), 3).what(), "Two a and 3");
  // One int after the text is the code.
  exc::runtime_exc_t coded("Failed %1", 5);
  EXPECT_STREQ(coded.what(), "Failed %1");
  EXPECT_EQ(coded.get_code(), 5);
  EXPECT_STREQ(exc::CNotImplExc().what(), "Method is not implemented.");
  EXPECT_STREQ(exc::CNotImplExc("Read").what(), "Method Read is not implemented.");
  EXPECT_STREQ(exc::CNotImplExc("exception_type_deserializer_t", "Deserialize").what(),
               "Method exception_type_deserializer_t::Deserialize is not implemented.");
  EXPECT_STREQ(exc::file_locked_exc_t("/a/b").what(), "File [/a/b] is locked.");
  EXPECT_STREQ(exc::CAlreadyExistsExc("abc").what(), "File already exists: [abc]");
  EXPECT_EQ(exc::CRemoteExc("peer", 3).get_code(), 3);
}

TEST(Exceptions, AttributesMergeAndPrint) {
  exc::exc_attrs_t a;
  a.set_property("b", "1");
  a.add_property("b", "ignored");
  a.set_property("a", "2");
  a.add_tag(4);
  exc::exc_attrs_t other;
  other.set_property("a", "kept?");
  other.set_property("c", "3");
  other.add_tag(4, "again");
  a.merge(other);
  EXPECT_EQ(a.to_text(),
            "--tr:property:a:2\n--tr:property:b:1\n--tr:property:c:3\n--tr:event:4:\n--tr:event:4:again\n");
  EXPECT_TRUE(a.has_tag(4));
  EXPECT_FALSE(a.has_tag(1));
  EXPECT_EQ(exc::exc_attrs_t().to_text(), "");

  exc::runtime_exc_t e("X");
  e.add_tag(1, "info");
  EXPECT_EQ(exc::get_full_text(e), "X\n--tr:event:1:info\n");
  EXPECT_EQ(exc::get_full_text(std::runtime_error("plain")), "plain");
}

TEST(Exceptions, CloneAndRethrowKeepOnlyWhatTheClassCarries) {
  exc::runtime_exc_t coded("five", 5);
  try {
    exc::clone_exception(coded)->rethrow();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_code(), 5);
    EXPECT_STREQ(e.what(), "five");
  }
  // Classes that do not override rethrow arrive as the base class.
  try {
    exc::file_locked_exc_t("/f").clone()->rethrow();
    FAIL();
  } catch (const exc::file_locked_exc_t&) {
    FAIL() << "the path is not carried across threads";
  } catch (const exc::exc_base_t& e) {
    EXPECT_STREQ(e.what(), "File [/f] is locked.");
  }
  EXPECT_NE(dynamic_cast<exc::file_locked_exc_t*>(exc::file_locked_exc_t("/f").clone().get()), nullptr);
}

TEST(Exceptions, ThreadIdIsTheCreatorsOne) {
  exc::runtime_exc_t here("x");
  EXPECT_EQ(here.get_thread_id(), exc::current_thread_id());
  std::uint64_t copyId = 0, otherId = 0;
  std::thread([&] {
    exc::runtime_exc_t copy(here);
    copyId = copy.get_thread_id();
    otherId = exc::current_thread_id();
  }).join();
  EXPECT_EQ(copyId, here.get_thread_id());
  EXPECT_NE(otherId, here.get_thread_id());
  EXPECT_EQ(exc::get_thread_id(std::runtime_error("x")), 0u);
}

struct Upper : exc::text_translator_t {
  std::string translate(const std::string& text) override { return "<" + text + ">"; }
};

TEST(Exceptions, TranslateTextsRewritesEveryLine) {
  exc::exc_base_t e("a");
  e.add_trace_msg("b");
  e.translate_texts(std::make_shared<Upper>());
  EXPECT_STREQ(e.what(), "<a>\n--tr:<b>");
}

}  // namespace

namespace {

TEST(Exceptions, WideValuesPickTheFormatConstructor) {
  const std::uint64_t big = 4294967296u;
  EXPECT_STREQ(exc::runtime_exc_t("Size %1.", big).what(), "Size 4294967296.");
  EXPECT_STREQ(exc::runtime_exc_t(std::string("Size %1."), std::int64_t(-1)).what(), "Size -1.");
  EXPECT_EQ(exc::runtime_exc_t(std::string("Coded"), 4).get_code(), 4);
}

}  // namespace
