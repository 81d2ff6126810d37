// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/disk/vmdk_desc.h"

#include <mutex>
#include <random>

#include "core/util/format.h"

namespace vmdk_desc {
namespace {

// One engine for the process, behind a lock: the Windows build's
// thread-local objects with a constructor are not reliably constructed
// (their first use read uninitialised state and crashed).
std::string RandomHexBytes(int count, const char* separator) {
  static std::mutex lock;
  static std::mt19937 engine{std::random_device{}()};
  std::uniform_int_distribution<int> byte(0, 255);
  std::string text;
  const std::lock_guard<std::mutex> guard(lock);
  for (int i = 0; i < count; ++i) {
    if (i != 0) text += separator;
    text += util::to_hex_digits(static_cast<std::uint8_t>(byte(engine)));
  }
  return text;
}

std::string Quote(const std::string& value, bool quoted) { return quoted ? "\"" + value + "\"" : value; }

}  // namespace

void append_line(std::string& text, const std::string& line) {
  // The line is whole before it goes in, so the buffer grows by whole lines.
  std::string whole = line;
  whole += '\n';
  text += whole;
}

void append_empty_line(std::string& text) { text += '\n'; }

void append_spaced_pair(std::string& text, const std::string& key, const std::string& value, bool quoted) {
  append_line(text, key + " = " + Quote(value, quoted));
}

void append_pair(std::string& text, const std::string& key, const std::string& value, bool quoted) {
  append_line(text, key + "=" + Quote(value, quoted));
}

void append_spaced_number(std::string& text, const std::string& key, std::uint64_t number) {
  append_spaced_pair(text, key, util::to_str(number), true);
}

std::shared_ptr<cnt::array_t<char>> to_byte_array(const std::string& text) {
  return std::make_shared<cnt::array_t<char>>(text.begin(), text.end());
}

std::string make_cid() { return RandomHexBytes(4, ""); }

std::string make_hex_bytes() { return RandomHexBytes(8, " "); }

std::string make_uuid() { return make_hex_bytes() + "-" + make_hex_bytes(); }

}  // namespace vmdk_desc
