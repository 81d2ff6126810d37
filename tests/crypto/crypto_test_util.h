// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/io/mem_stream.h"
#include "crypto/aes_key_iv_blob.h"
#include "crypto/cipher_context.h"
#include "crypto/key.h"
#include "crypto/keyset.h"
#include "crypto/sec_buffer.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace cryptotest {

using testsupport::what_of;

// Writes two lower-case digits for each byte, the high half first, so 0x5A becomes "5a". Comparing
// such text keeps failure messages readable.
inline std::string hex(const void* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Takes any container with data() and size(). The number of elements is passed on as a number of
// bytes, so the elements must be one byte each.
template <class Array>
std::string hex(const Array& bytes) {
  return hex(bytes.data(), bytes.size());
}

// Reads two digits at a time. A single digit left at the end is ignored, so "abc" gives the one
// byte ab, and a pair that does not start with a hex digit makes std::stoi throw.
inline std::string unhex(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return bytes;
}

inline crypto::sec_array_ptr_t sec(const std::string& bytes) {
  return std::make_shared<crypto::sec_array_t>(bytes.begin(), bytes.end());
}

inline crypto::byte_array_ptr_t plain(const std::string& bytes) {
  return std::make_shared<crypto::byte_array_t>(bytes.begin(), bytes.end());
}

// The way back from sec and plain: it copies the elements into a string, zero bytes included, so
// buffers of either type compare as text.
template <class Array>
std::string str(const Array& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The bytes a writer puts into a fresh memory stream.
template <class F>
std::string written(F&& write) {
  io::mem_stream_tt<> out;
  write(out);
  return str(*out.get_buffer());
}

inline std::shared_ptr<io::mem_stream_tt<>> reader(const std::string& bytes) {
  return std::make_shared<io::mem_stream_tt<>>(plain(bytes));
}

// What each build's cipher context says when a wrong key fails the padding check.
#ifdef _WIN32
inline constexpr char kWrongKeyFailure[] = "Failed to call CryptDecrypt";
#else
inline constexpr char kWrongKeyFailure[] = "Failed to final AES Decrypt context.";
#endif

#ifndef _WIN32
// The openssl command line; standard error is dropped.
inline std::string openssl(const std::string& arguments, int* status = nullptr) {
  // The redirection is appended after the arguments, so if they contain a pipe it applies to the
  // last command in it.
  return testsupport::run("openssl " + arguments + " 2>/dev/null", status);
}
#endif

// `count` bytes counting up from `first`: 00 01 02 ...
inline std::string counting_bytes(int first, int count) {
  std::string bytes;
  // The cast keeps the low byte, so counting wraps around: four bytes from 254 are fe ff 00 01.
  for (int i = 0; i < count; ++i) bytes += static_cast<char>(first + i);
  return bytes;
}

// The AES key-and-IV blob a key set holds, empty when it holds none.
inline std::string aes_blob_of(const crypto::CKeySet& keySet) {
  // The null check is for a key set without such a key, for which there is no blob to read.
  const crypto::key_ptr_t key = keySet.FindKeyByType(crypto::enAESIVKey);
  return key ? str(key->GetBlob()) : std::string();
}

inline std::string le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  // Copies the value in the byte order of the machine, so the result is little-endian where the
  // machine is: 100 becomes 64 00 00 00.
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

inline FILETIME filetime(std::uint32_t low, std::uint32_t high) {
  FILETIME t;
  t.dwLowDateTime = low;
  t.dwHighDateTime = high;
  return t;
}

// Every byte of the id is the same, which makes it easy to spot in an error text: 0x77 reads as a
// row of sevens.
inline std::shared_ptr<crypto::CKeySetId> id_of(std::uint8_t fill) {
  crypto::CKeySetId::raw_t raw;
  raw.fill(fill);
  return std::make_shared<crypto::CKeySetId>(raw);
}

// NIST SP 800-38A F.2.5, CBC-AES256.
inline const std::string kNistKey = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
inline const std::string kNistIv = unhex("000102030405060708090a0b0c0d0e0f");
inline const std::string kNistPlain = unhex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
// As long as the plain text, since the vector is unpadded. In CBC a block does not depend on later
// ones, so the first 16 bytes here are also the result for the first plain block alone.
inline const std::string kNistCipher = unhex(
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");

// An AES-256-CBC key set of this key and IV.
inline std::shared_ptr<crypto::CKeySet> aes_keyset(const std::string& key, const std::string& iv) {
  // The id is the same for any key and IV, so two key sets made here cannot be told apart by id.
  const auto blob = crypto::CAesKeyIVBlob(sec(key), sec(iv)).ToBlob();
  return std::make_shared<crypto::CKeySet>(id_of(0x5A), 0, L"test", 2,
                                           crypto::key_list_t{std::make_shared<crypto::CKey>(2, *blob)},
                                           crypto::repair_rec_list_t{}, filetime(0, 0));
}

// Goes through the form that allocates its own output, so the result's size is what the context
// decided, padding included.
inline std::string encrypt(crypto::ICipherContext& cipher, const std::string& data) {
  return str(*cipher.EncryptBuffer(plain(data)));
}

inline std::string decrypt(crypto::ICipherContext& cipher, const std::string& data) {
  return str(*cipher.DecryptBuffer(plain(data)));
}

}  // namespace cryptotest
