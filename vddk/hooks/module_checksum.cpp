// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/module_checksum.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "core/exc/exceptions.h"

namespace disklib::hook {

namespace {

template <class T>
T ReadAt(const void* base, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(base) + offset, sizeof(value));
  return value;
}

// IMAGE_DOS_HEADER.e_lfanew, then from the PE signature: the file header's
// SizeOfOptionalHeader and the optional header's CheckSum.
constexpr std::size_t kLfanewOffset = 0x3C;
constexpr std::size_t kSizeOfOptionalHeaderOffset = 4 + 16;
constexpr std::size_t kCheckSumOffset = 4 + 20 + 64;
constexpr std::uint16_t kMinOptionalHeaderSize = 64;

// Every field read must end within `size` bytes of the base.
template <class T>
T ReadWithin(const void* base, std::size_t size, std::uint64_t offset) {
  if (offset > size || size - offset < sizeof(T))
    throw exc::runtime_exc_t("The PE header of an image lies beyond its first " + std::to_string(size) + " bytes.");
  return ReadAt<T>(base, static_cast<std::size_t>(offset));
}

}  // namespace

std::uint32_t GetModuleCheckSum(const void* base) { return GetModuleCheckSum(base, SIZE_MAX); }

std::uint32_t GetModuleCheckSum(const void* base, std::size_t size) {
  const auto lfanew = ReadWithin<std::uint32_t>(base, size, kLfanewOffset);
  if (lfanew == 0) throw exc::runtime_exc_t("PE header is missing.");
  const auto optional_size = ReadWithin<std::uint16_t>(base, size, std::uint64_t{lfanew} + kSizeOfOptionalHeaderOffset);
  if (optional_size <= kMinOptionalHeaderSize) {
    throw exc::runtime_exc_t("Invalid size of the optional header: '" + std::to_string(optional_size) + "'.");
  }
  return ReadWithin<std::uint32_t>(base, size, std::uint64_t{lfanew} + kCheckSumOffset);
}

}  // namespace disklib::hook
