// SPDX-License-Identifier: GPL-3.0-or-later
#include <unistd.h>

#include <iostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/extract_program.h"
#include "tests/support/terminal.h"

namespace {

using testsupport::terminal_child_t;

// The conversation the wizard's tests hold: prompts are waited for, typed
// lines echo unless the child turns echo off, as getpass does.
TEST(Terminal, TypedLinesEchoExceptWhileReadingAPassword) {
  terminal_child_t child([] {
    std::string name;
    std::cout << "Name: " << std::flush;
    std::getline(std::cin, name);
    const std::string password = getpass("Password: ");
    std::cout << "[" << name << "|" << password << "]" << std::endl;
    return 3;
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for("Name: "));
  child.type("joe\n");
  // The wait ensures that getpass has already turned echo off. A password typed earlier could be
  // echoed, or be discarded when the terminal's mode changes.
  ASSERT_TRUE(child.wait_for("Password: "));
  child.type("s3cret\n");
  EXPECT_EQ(child.finish(), 3);
  // The terminal turns each \n into \r\n. The line end after the password prompt comes from
  // getpass, as the typed one is not echoed.
  EXPECT_EQ(child.output(), "Name: joe\r\nPassword: \r\n[joe|s3cret]\r\n");
  // The one occurrence is the child's own print; an echo would make it two.
  EXPECT_EQ(testsupport::count_of(child.output(), "s3cret"), 1u);
}

TEST(Terminal, EndOfInputReachesTheChild) {
  terminal_child_t child([] {
    std::string line;
    int lines = 0;
    while (std::getline(std::cin, line)) ++lines;
    std::cout << "lines: " << lines << std::endl;
    return 0;
  });
  child.type("a\nb\n");
  // The child's loop ends only at the end of input, so without this call it would go on waiting
  // after the second line.
  child.end_input();
  EXPECT_EQ(child.finish(), 0);
  EXPECT_NE(child.output().find("lines: 2\r\n"), std::string::npos) << child.output();
}

TEST(Terminal, AChildThatDoesNotEndIsStoppedAfterTheTimeout) {
  terminal_child_t child([] {
    // With no signal handler pause does not return, so the child can end only by being stopped,
    // which finish reports as -1.
    pause();
    return 0;
  });
  EXPECT_FALSE(child.wait_for("never", std::chrono::milliseconds(50)));
  EXPECT_EQ(child.finish(std::chrono::milliseconds(50)), -1);
}

TEST(Terminal, AChildThatThrowsEndsWithoutReturningIntoTheTest) {
  terminal_child_t child([]() -> int { throw std::runtime_error("x"); });
  // The status 126 shows that the exception ended the child itself and did not carry on into a
  // second copy of the test run.
  EXPECT_EQ(child.finish(), 126);
}

TEST(BuiltProgramOnTerminal, HelpWritesTwentyOneLines) {
  const std::string program = testsupport::extract_program();
  if (program.empty()) GTEST_SKIP() << "EXTRACT_BIN is not set";
  terminal_child_t child(testsupport::exec_program(program, {"extract", "-help"}));
  EXPECT_EQ(child.finish(), 0);
  EXPECT_EQ(testsupport::count_of(child.output(), "\r\n"), 21u) << child.output();
  // Searching backwards from position 0 can match only at the start, so nothing may come before
  // the title.
  EXPECT_EQ(child.output().rfind("Kolva command line utility", 0), 0u) << child.output();
}

}  // namespace
