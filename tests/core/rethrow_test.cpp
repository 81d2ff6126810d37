// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/rethrow.h"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <new>
#include <stdexcept>

namespace {

template <class F>
std::exception_ptr Capture(F f) {
  try {
    f();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(Rethrow, ProgramExceptionKeepsItsClassAndGainsALine) {
  auto thrown = Capture([] {
    try {
      throw exc::file_locked_exc_t("/x");
    } catch (const std::exception& e) {
      exc::rethrow_with_msg("While %1 [%2].", "opening", 7, e);
    }
  });
  try {
    std::rethrow_exception(thrown);
  } catch (const exc::file_locked_exc_t& e) {
    EXPECT_EQ(e.get_path(), "/x");
    EXPECT_STREQ(e.what(), "File [/x] is locked.\nWhile opening [7].");
  }
}

TEST(Rethrow, TraceLinesAndAttributesAreAdded) {
  exc::exc_attrs_t attrs;
  attrs.set_property("k", "v");
  attrs.add_tag(4);
  auto thrown = Capture([&] {
    try {
      throw exc::runtime_exc_t("inner", 9);
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("At %1 %2 %3 %4 %5 %6 %7.", 1, 2, 3, 4, 5, 6, 7, e, attrs);
    }
  });
  try {
    std::rethrow_exception(thrown);
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_code(), 9);
    EXPECT_STREQ(e.what(), "inner\n--tr:At 1 2 3 4 5 6 7.");
    EXPECT_TRUE(e.get_attrs().has_tag(4));
    EXPECT_EQ(e.get_attrs().get_properties().at("k"), "v");
  }
}

TEST(Rethrow, ForeignExceptionsBecomeRuntimeExceptions) {
  struct Case {
    std::exception_ptr thrown;
    std::int32_t code;
  };
  auto wrap = [](auto make) {
    return Capture([&] {
      try {
        make();
      } catch (const std::exception& e) {
        exc::rethrow_with_trace("U", e);
      }
    });
  };
  const Case cases[] = {
      {wrap([] { throw std::runtime_error("T"); }), 0},
      {wrap([] { throw std::bad_alloc(); }), 0},
      {wrap([] { throw boost::system::system_error(13, boost::system::generic_category()); }), 13},
  };
  for (const auto& c : cases) {
    try {
      std::rethrow_exception(c.thrown);
    } catch (const exc::runtime_exc_t& e) {
      EXPECT_EQ(e.get_code(), c.code);
      ASSERT_EQ(e.get_lines().size(), 2u);
      EXPECT_FALSE(e.get_lines()[0].trace);
      EXPECT_FALSE(e.get_lines()[0].text.empty());
      EXPECT_TRUE(e.get_lines()[1].trace);
      EXPECT_EQ(std::string(e.what()), e.get_lines()[0].text + "\n--tr:U");
    }
  }
}

TEST(Rethrow, CloneOfForeignExceptionIsRuntime) {
  auto clone = exc::clone_exception(std::runtime_error("r"));
  EXPECT_NE(dynamic_cast<exc::runtime_exc_t*>(clone.get()), nullptr);
  EXPECT_STREQ(clone->what(), "r");
  auto coded = exc::clone_exception(exc::runtime_exc_t("c", 7));
  EXPECT_EQ(dynamic_cast<exc::runtime_exc_t&>(*coded).get_code(), 7);
  EXPECT_FALSE(exc::has_tag(4, std::runtime_error("x")));
  exc::runtime_exc_t tagged("t");
  tagged.add_tag(4);
  EXPECT_TRUE(exc::has_tag(4, tagged));
}

TEST(Rethrow, UserTextDropsTraceLines) {
  exc::exc_base_t traceOnly;
  traceOnly.add_trace_msg("hidden");
  EXPECT_EQ(exc::get_user_text(traceOnly), "");
  EXPECT_EQ(exc::get_user_text(std::runtime_error("one line")), "one line");

  exc::runtime_exc_t e("Disk failed");
  e.add_trace_msg("At read.");
  e.add_msg("Restore stopped.");
  e.add_msg("Try again");
  e.add_msg("--TR:capital trace");
  EXPECT_EQ(exc::get_user_text(e), "Disk failed. Restore stopped. Try again");
}

}  // namespace
