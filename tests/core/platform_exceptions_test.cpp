// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/platform_exceptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/rethrow.h"
#include "core/util/buf_reader.h"
#include "core/util/buf_writer.h"

namespace {

std::vector<std::string> Lines(const exc::exc_base_t& e) {
  std::vector<std::string> lines;
  for (const auto& line : e.get_lines()) lines.push_back(line.text);
  return lines;
}

TEST(PlatformExceptions, HookStatusTexts) {
  const struct {
    std::int32_t status;
    const char* text;
  } cases[] = {
      {-1, "Unknown error."},
      {0, "Successful."},
      {3, "The hook for the specified target function is already created."},
      {10, "Failed to change the memory protection."},
      {11, "Unknown MH_STATUS: '11'."},
      {-2, "Unknown MH_STATUS: '-2'."},
      {INT32_MIN, "Unknown MH_STATUS: '-2147483648'."},
  };
  for (const auto& c : cases) EXPECT_EQ(exc::GetMinHookStatusText(c.status), c.text) << c.status;
}

TEST(PlatformExceptions, MessagesOfTheThreeClasses) {
  const exc::CMinHookExc hook("Failed to create the hook.", 3);
  EXPECT_EQ(Lines(hook), (std::vector<std::string>{"The hook for the specified target function is already created.",
                                                   "Failed to create the hook."}));
  EXPECT_EQ(hook.get_status(), 3);
  EXPECT_EQ(Lines(exc::CTimeIsOutExc(std::uint64_t{1814400000})),
            (std::vector<std::string>{"Timeout is exceeded. Duration: 21 d 00:00:00.000"}));
  EXPECT_EQ(Lines(exc::CTimeIsOutExc(std::uint64_t{30000})),
            (std::vector<std::string>{"Timeout is exceeded. Duration: 00:00:30.000"}));
  EXPECT_EQ(Lines(exc::CTimeIsOutExc("Waited too long.")), (std::vector<std::string>{"Waited too long."}));
  EXPECT_EQ(Lines(exc::CInvalidEnumValue("Invalid enum value: [x (7)], Enum type: [e]")),
            (std::vector<std::string>{"Invalid enum value: [x (7)], Enum type: [e]"}));
}

// Each row throws an exception of its class through a clone made for another
// thread, and through the cross-thread copy of a caught exception.
TEST(PlatformExceptions, ClonesAndRethrowsKeepTheClassAndTheStatus) {
  struct row_t {
    const char* name;
    std::shared_ptr<exc::exc_base_t> original;
    std::function<bool(const exc::exc_base_t&)> sameClass;
  };
  const std::vector<row_t> rows = {
      {"enum", std::make_shared<exc::CInvalidEnumValue>("bad"),
       [](const exc::exc_base_t& e) { return dynamic_cast<const exc::CInvalidEnumValue*>(&e) != nullptr; }},
      {"time", std::make_shared<exc::CTimeIsOutExc>(std::uint64_t{5}),
       [](const exc::exc_base_t& e) { return dynamic_cast<const exc::CTimeIsOutExc*>(&e) != nullptr; }},
      {"hook", std::make_shared<exc::CMinHookExc>("Failed to create the hook.", 8),
       [](const exc::exc_base_t& e) {
         const auto* hook = dynamic_cast<const exc::CMinHookExc*>(&e);
         return hook != nullptr && hook->get_status() == 8;
       }},
  };
  for (const row_t& row : rows) {
    const std::shared_ptr<exc::exc_base_t> clone = row.original->clone();
    EXPECT_TRUE(row.sameClass(*clone)) << row.name;
    try {
      clone->rethrow();
    } catch (const exc::exc_base_t& e) {
      EXPECT_TRUE(row.sameClass(e)) << row.name;
      EXPECT_EQ(std::string(e.what()), row.original->what()) << row.name;
      EXPECT_TRUE(row.sameClass(*exc::clone_exception(e))) << row.name;
    }
  }
}

TEST(PlatformExceptions, AHookFailureTravelsAsItsLinesWithoutTheStatus) {
  const exc::CMinHookExc hook("Failed to create the hook.", 3);
  const exc::exc_base_t lines = hook;
  cnt::CBufWriter hookBytes, lineBytes;
  hook.serialize(hookBytes);
  lines.serialize(lineBytes);
  EXPECT_EQ(std::string(hookBytes.GetData(), hookBytes.GetSize()),
            std::string(lineBytes.GetData(), lineBytes.GetSize()));
  exc::exc_base_t read;
  CBufReader reader(hookBytes.GetBuffer());
  read.deserialize(reader);
  EXPECT_EQ(Lines(read), Lines(hook));
}

}  // namespace
