// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the NFC client's targets: what an NFC host sends.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "fuzz/seeds/seed_registry.h"

namespace {

using fuzzseeds::seeds_t;

// These inputs are raw reply text without a number after the name. Lines end in CRLF except in
// bare_lf.
void authd_reply_seeds(const seeds_t& seeds) {
  seeds.add("greeting", "220 VMware Authentication Daemon Version 1.10: SSL Required, MKSDisplayProtocol:VNC\r\n");
  seeds.add("greeting_then_login",
            "220 VMware Authentication Daemon Version 1.0\r\n331 Password required for user.\r\n"
            "230 User logged in.\r\n200 Connect to ha-nfc\r\n");
  seeds.add("extent", "230-first\r\n    230-second\r\n    230 third\r\n");
  seeds.add("refused", "530 Login incorrect.\r\n");
  seeds.add("bare_lf", "220 x\n");
  // The explicit length of 8 keeps the NUL, where a plain C string would end after "22". The
  // literal is split because "\00" would read as one octal escape and swallow the digit 0.
  seeds.add("zero_byte", std::string("22\0"
                                     "0 a\r\n",
                                     8));
}

// A 264-byte block: the type and u32 fields at the given offsets.
std::string block(std::uint32_t type, std::initializer_list<std::pair<std::size_t, std::uint32_t>> fields = {}) {
  // Fields not named stay zero. An offset may be at most 260, since put writes four bytes without
  // a bounds check.
  std::string b(264, '\0');
  const auto put = [&b](std::size_t offset, std::uint32_t value) {
    // Low byte first: 512 at offset 12 becomes 00 02 00 00.
    for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<char>(value >> (8 * i));
  };
  put(0, type);
  for (const auto& [offset, value] : fields) put(offset, value);
  return b;
}

std::string frame(std::uint32_t length) {
  // The marker is 0xABCDEFAB, low byte first; frame(5) then adds 05 00 00 00, eight bytes in all.
  std::string f = "\xAB\xEF\xCD\xAB";
  for (int i = 0; i < 4; ++i) f += static_cast<char>(length >> (8 * i));
  return f;
}

void nfc_reply_seeds(const seeds_t& seeds) {
  seeds.add("download", 0,
            block(1, {{12, 5}, {16, 5}}) + "TTTTT" + block(7) + frame(5) + "hello" + block(7) + frame(0));
  seeds.add("download_locked", 0, block(4));
  // The field at 12 matches the length of the text behind the block, 6 for "in use".
  seeds.add("download_error", 0, block(20, {{4, 1}, {8, 4}, {12, 6}}) + "in use");
  seeds.add("upload_done", 1, block(27));
  // The same field holds the largest u32 here, and no text follows.
  seeds.add("upload_error", 1, block(20, {{4, 0}, {8, 3}, {12, 0xFFFFFFFFu}}));
  seeds.add("file_op_done", 2, block(0));
  // In this block the 7 at offset 4 matches the seven bytes that follow.
  seeds.add("file_op_refused", 2, block(0, {{4, 7}, {12, 1}}) + "1234567");
  seeds.add("error_text", 3, block(20, {{4, 0}, {8, 15}, {12, 5}}) + std::string("ab\0cd", 5));

  // Disk sessions: the open reply (size at 4 as two u32, then the sector
  // size, cylinders, heads, sectors per track), then one answer per request.
  const std::string opened = block(22, {{4, 1 << 20}, {12, 512}, {16, 1024}, {20, 16}, {24, 63}});
  // Just the first block 23 has data behind it: 700 bytes, no multiple of the 512-byte sector.
  const std::string done = block(23) + std::string(700, 'd') + block(23) + block(23) + block(39) + block(24);
  seeds.add("disk_session", 4, opened + done);
  seeds.add("disk_session_read_only", 5, opened + done);
  seeds.add("disk_missing", 4, block(20, {{4, 0}, {8, 25}, {12, 9}}) + "not found");
  seeds.add("disk_sector_4096", 4, block(22, {{4, 1 << 20}, {12, 4096}}));
  // 1000 is no multiple of the sector size 512, unlike the 1 << 20 in opened.
  seeds.add("disk_size_odd", 5, block(22, {{4, 1000}, {12, 512}}));
  seeds.add("disk_out_of_step", 4,
            opened + block(22) + block(20, {{4, 1}, {8, 3}, {12, 4}}) + "busy" + block(24) + block(23) + block(7));
}

const fuzzseeds::registration_t registration{{"authd_reply_fuzz", authd_reply_seeds},
                                             {"nfc_reply_fuzz", nfc_reply_seeds}};

}  // namespace
