// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/io/array.h"

namespace io {
class binary_stream_tt;
}

namespace cnt {

// Names compared as the C library's case-insensitive comparison does: byte
// by byte after lowering ASCII letters, bytes as unsigned values.
struct no_case_less_t {
  bool operator()(const std::string& a, const std::string& b) const;
};

// The typed property bag of a backup item: six maps of named values, one
// per kind. A name may stand in several maps at once. Setting a name that a
// map already holds (in any letter case) replaces the value and keeps the
// name as first written. Binary values are shared, not copied. Not copyable;
// held by shared pointer; no lock.
//
// The property bag blob (little-endian): records, then u32 0xFFFFFFFF.
//   u32 kind code, u32 name length, name bytes, value:
//     6 bool    u32 1 or 0            1 int32  u32 (two's complement)
//     2 uint64  u64                   3 narrow u32 length, bytes
//     4 wide    u32 length, UTF-8     5 binary u32 length, bytes
// Kinds are written in the order 6, 1, 2, 3, 4, 5, names ascending within a kind.
class CPropsDictionary {
 public:
  using bin_t = cnt::array_t<char>;
  using bin_ptr_t = std::shared_ptr<bin_t>;

  static constexpr std::uint32_t kTypeInt = 1;
  static constexpr std::uint32_t kTypeUInt64 = 2;
  static constexpr std::uint32_t kTypeMbs = 3;
  static constexpr std::uint32_t kTypeWcs = 4;
  static constexpr std::uint32_t kTypeBin = 5;
  static constexpr std::uint32_t kTypeBool = 6;
  static constexpr std::uint32_t kEndMarker = 0xFFFFFFFF;
  // A blob that fails to load is logged as hexadecimal up to this many bytes.
  static constexpr std::uint64_t kMaxLoggedBlobBytes = 256;

  CPropsDictionary() = default;
  CPropsDictionary(const CPropsDictionary&) = delete;
  CPropsDictionary& operator=(const CPropsDictionary&) = delete;

  bool GetBool(const std::string& name) const;
  std::int32_t GetInt(const std::string& name) const;
  std::uint64_t GetUInt64(const std::string& name) const;
  const std::string& GetMbs(const std::string& name) const;
  const std::wstring& GetWcs(const std::string& name) const;
  bin_ptr_t GetBin(const std::string& name) const;

  // False, and the out-parameter untouched, when the name is absent.
  bool TryGetInt(const std::string& name, std::int32_t& value) const;
  bool TryGetUInt64(const std::string& name, std::uint64_t& value) const;
  bool TryGetMbs(const std::string& name, std::string& value) const;
  bool TryGetWcs(const std::string& name, std::wstring& value) const;
  // Copies the stored bytes into the caller's array.
  bool TryGetBin(const std::string& name, const bin_ptr_t& value) const;

  void SetBool(const std::string& name, bool value);
  void SetInt(const std::string& name, std::int32_t value);
  void SetUInt64(const std::string& name, std::uint64_t value);
  void SetMbs(const std::string& name, const std::string& value);
  void SetWcs(const std::string& name, const std::wstring& value);
  void SetBin(const std::string& name, const bin_ptr_t& value);
  // The name goes, whatever its kind; an absent name changes nothing.
  void Remove(const std::string& name);

  // "int", "uint64", "mbs", "wcs", "bin", "bool"; other codes as decimal.
  static std::string GetTypeName(std::uint32_t type);
  // Every name with its kind, names compared case-sensitively; a name held
  // by several kinds ends with the last kind in the order bool, int, uint64,
  // mbs, wcs, bin.
  void GetNamesAndTypes(std::map<std::string, std::uint32_t>& namesAndTypes) const;
  // An unknown kind gives a text that says so; nothing is thrown for it.
  std::string GetValueText(std::uint32_t type, const std::string& name) const;
  // One info line per property on the "cli" channel.
  void LogProperties() const;
  static std::string GetItemTypePropName() { return "itemType"; }

  void Serialize(io::binary_stream_tt& stream) const;
  std::shared_ptr<bin_t> SerializeToBlob() const;
  static std::shared_ptr<CPropsDictionary> DeserializeStream(io::binary_stream_tt& stream);
  // No bytes give an empty dictionary; bytes after the end marker are ignored.
  static std::shared_ptr<CPropsDictionary> Deserialize(const std::shared_ptr<bin_t>& blob);

 private:
  template <class T>
  using map_t = std::map<std::string, T, no_case_less_t>;

  void WriteRecords(io::binary_stream_tt& stream) const;

  map_t<bool> m_bools;
  map_t<std::int32_t> m_ints;
  map_t<std::uint64_t> m_uint64s;
  map_t<std::string> m_mbs;
  map_t<std::wstring> m_wcs;
  map_t<bin_ptr_t> m_bins;
};

}  // namespace cnt
