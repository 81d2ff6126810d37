// SPDX-License-Identifier: GPL-3.0-or-later
// A child for the tests of the Windows peer starter. Its arguments are
// steps, done in order: "out:TEXT" and "err:TEXT" write the text and a line
// end to standard output or error, "sleep:MS" waits, "echo-stdin" copies
// standard input to standard output until its end, "exit:N" ends with N,
// "once:FILE" makes FILE and ends with 3 without a word unless FILE was
// there already (a program that fails silently on its first run only).
// It ends with 0 after the last step.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

void Write(HANDLE to, const std::string& text) {
  const std::string line = text + "\n";
  DWORD written = 0;
  WriteFile(to, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

bool Starts(const std::string& arg, const char* prefix, std::string& rest) {
  const std::string p(prefix);
  if (arg.compare(0, p.size(), p) != 0) return false;
  rest = arg.substr(p.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string rest;
    if (Starts(arg, "out:", rest)) {
      Write(GetStdHandle(STD_OUTPUT_HANDLE), rest);
    } else if (Starts(arg, "err:", rest)) {
      Write(GetStdHandle(STD_ERROR_HANDLE), rest);
    } else if (Starts(arg, "sleep:", rest)) {
      Sleep(static_cast<DWORD>(std::strtoul(rest.c_str(), nullptr, 10)));
    } else if (Starts(arg, "exit:", rest)) {
      return std::atoi(rest.c_str());
    } else if (Starts(arg, "once:", rest)) {
      const HANDLE made =
          CreateFileA(rest.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (made != INVALID_HANDLE_VALUE) {
        CloseHandle(made);
        return 3;
      }
    } else if (arg == "echo-stdin") {
      char buffer[4096];
      DWORD read = 0;
      while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof(buffer), &read, nullptr) && read != 0) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer, read, &written, nullptr);
      }
    } else {
      return 2;
    }
  }
  return 0;
}
