// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/vddk_log_texts.h"

#include <array>

namespace disklib::vddk {

namespace {

// Sorts single log lines by case-sensitive search for fixed substrings; one hit from this list
// makes a line noise, while the hot-add test also has a pair of texts that must occur together.
constexpr std::array<const char*, 9> kNoiseTexts = {
    "trivia",          "SSL_VerifyX509",    "SSLVerifyIsEnabled",         "[IncConnectionCount]",
    "[PopPendingConnection]", "[DecConnectionCount]", "Request started", "Request completed",
    "Received soap response from"};

bool Contains(const std::string& line, const char* part) { return line.find(part) != std::string::npos; }

}  // namespace

bool IsVddkNoiseText(const std::string& line) {
  for (const char* text : kNoiseTexts) {
    if (Contains(line, text)) return true;
  }
  return false;
}

bool IsHotAddFailureText(const std::string& line) {
  // This text counts only along with "(VCB-HELPER)"; each of the other three is enough alone.
  return (Contains(line, "using transport hotadd failed : Could not find virtual machine specified by name:") &&
          Contains(line, "(VCB-HELPER)")) ||
         Contains(line, "Failed to hot-add SCSI targets: License not available to perform the operation") ||
         Contains(line, "hotadd failed : HotAdd is not licensed") ||
         Contains(line, "Cannot access a SAN/iSCSI LUN backing this virtual disk");
}

}  // namespace disklib::vddk
