#pragma once

#include <iosfwd>

// Runs the program over the given streams and returns the exit status:
// 0 on success, 1 for a failed command, 2 for a command-line error.
int RunCommandLine(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err);
