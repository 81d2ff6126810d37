// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The block that opens every log: program version, process id, kernel,
// processors and memory, between "{" and "}" with the inner lines indented,
// at info level on the untagged start-up channel. Log only, nothing on the
// console.

// The program's version as the log names it.
inline constexpr char kProgramVersion[] = "6.0.0.0";

// Never throws: a failure is logged and ends the block without its "}".
// The Windows build writes its own block (its start-up report); the
// functions below are the Linux build's.
void LogSystemDescription();
// The same over other processor and memory files, for tests.
void LogSystemDescription(const std::string& cpuinfoPath, const std::string& meminfoPath);
// "uname", then the kernel's sysname, release, version and machine, or the
// C library's text for the error when the kernel cannot be asked.
void LogUnameFields();
// The file's non-empty lines, one level deeper; a file that cannot be read
// writes nothing.
void LogTextFileLines(const std::string& path);
