// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/io/binary_stream.h"

namespace stglib::shared {

// One way to reach the data of an external FIB: a protocol name (also its
// key in an identity) with integer and string properties by signed 32-bit id.
// Filled by one thread before it is shared, only read afterwards.
//
// Wire form, little-endian, no gaps: u32 P and P protocol bytes; u32 K and K
// pairs of i32 id and i32 value; u32 M and M records of i32 id, u32 L and L
// text bytes. Properties go in ascending id order (signed).
struct SExtFibPath {
  enum EPropId : std::int32_t {
    EPropValue = 0,
    EPropIsRelative = 10,
    EPropPath = 11,
    EPropRelativePath = 12,
    EPropDiskFormat = 13,
  };

  std::string protocol;
  std::map<std::int32_t, std::int32_t> intProperties;
  std::map<std::int32_t, std::string> stringProperties;

  // Fail when the property is missing.
  std::int32_t GetIntProperty(std::int32_t id) const;
  std::string GetStringProperty(std::int32_t id) const;
  bool TryGetStringProperty(std::int32_t id, std::string& value) const;
  void SetIntProperty(std::int32_t id, std::int32_t value) { intProperties[id] = value; }
  void SetStringProperty(std::int32_t id, const std::string& value) { stringProperties[id] = value; }
  // Only "diskFormat" (any letter case), which sets EPropDiskFormat.
  void ApplyOptions(const std::map<std::string, std::string>& options);

  // protocol "://" then "0x<8 hex digits>=<value>;" per property, integers first.
  std::string ToString() const;
  std::shared_ptr<SExtFibPath> Clone() const;

  void Serialize(io::binary_stream_tt& stream) const;
  static std::shared_ptr<SExtFibPath> Deserialize(io::binary_stream_tt& stream);

  bool operator==(const SExtFibPath&) const = default;
};

using ext_fib_path_ptr_t = std::shared_ptr<SExtFibPath>;

// ASCII letters folded.
struct ci_less_t {
  bool operator()(const std::string& a, const std::string& b) const;
};

}  // namespace stglib::shared
