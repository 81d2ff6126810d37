#pragma once

#include <iosfwd>

class CCommandLine;

// Runs the program over the given streams and returns the exit status:
// 0 on success, 1 for a failed command, 2 for a command-line error.
int RunCommandLine(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err);

// Sets up the log when the flag "log" is given: the value of "logpath" (or
// "./extract.log") is the log parameter; the set-up messages go to the
// general channel at info level. Consumes both options.
void InitLogFromCommandLine(CCommandLine& commandLine);
