// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/cnt/props_dictionary.h"

#include <algorithm>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/io/bounded_read.h"
#include "core/io/mem_stream.h"
#include "core/util/byte_text.h"
#include "core/util/text_conv.h"
#include "logging/channels.h"
#include "logging/exc_report.h"

namespace cnt {

namespace {

unsigned char lower_ascii(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

template <class Map>
void set_value(Map& map, const std::string& name, const typename Map::mapped_type& value) {
  const auto found = map.find(name);
  if (found != map.end())
    found->second = value;
  else
    map.emplace(name, value);
}

template <class Map>
const typename Map::mapped_type& get_value(const Map& map, const std::string& name, const char* absentText) {
  const auto found = map.find(name);
  if (found == map.end()) throw exc::runtime_exc_t(absentText, name);
  return found->second;
}

template <class Map, class T>
bool try_get_value(const Map& map, const std::string& name, T& value) {
  const auto found = map.find(name);
  if (found == map.end()) return false;
  value = found->second;
  return true;
}

// u32 length and bytes, as the binary stream writes a string.
std::string read_counted_text(io::binary_stream_tt& stream) {
  std::string text;
  stream.ReadString(text);
  return text;
}

std::string pad_left(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string blob_hex_for_log(const CPropsDictionary::bin_t& blob) {
  const std::uint64_t size = blob.size();
  if (size <= CPropsDictionary::kMaxLoggedBlobBytes) return util::bytes_to_hex_spaced(blob.data(), blob.size());
  return util::bytes_to_hex_spaced(blob.data(), CPropsDictionary::kMaxLoggedBlobBytes) + " ... (" + util::to_str(size) +
         " bytes in total)";
}

}  // namespace

bool no_case_less_t::operator()(const std::string& a, const std::string& b) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = lower_ascii(static_cast<unsigned char>(a[i]));
    const unsigned char y = lower_ascii(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool CPropsDictionary::GetBool(const std::string& name) const {
  return get_value(m_bools, name, "Value of the boolean property '%1' is not defined.");
}

std::int32_t CPropsDictionary::GetInt(const std::string& name) const {
  return get_value(m_ints, name, "Value of the integer property '%1' is not defined.");
}

std::uint64_t CPropsDictionary::GetUInt64(const std::string& name) const {
  return get_value(m_uint64s, name, "Value of the UInt64 property '%1' is not defined.");
}

const std::string& CPropsDictionary::GetMbs(const std::string& name) const {
  return get_value(m_mbs, name, "Value of the string property '%1' is not defined.");
}

const std::wstring& CPropsDictionary::GetWcs(const std::string& name) const {
  return get_value(m_wcs, name, "Value of the unicode string property '%1' is not defined.");
}

CPropsDictionary::bin_ptr_t CPropsDictionary::GetBin(const std::string& name) const {
  return get_value(m_bins, name, "Value of the binary property '%1' is not defined.");
}

bool CPropsDictionary::TryGetInt(const std::string& name, std::int32_t& value) const {
  return try_get_value(m_ints, name, value);
}

bool CPropsDictionary::TryGetUInt64(const std::string& name, std::uint64_t& value) const {
  return try_get_value(m_uint64s, name, value);
}

bool CPropsDictionary::TryGetMbs(const std::string& name, std::string& value) const {
  return try_get_value(m_mbs, name, value);
}

bool CPropsDictionary::TryGetWcs(const std::string& name, std::wstring& value) const {
  return try_get_value(m_wcs, name, value);
}

bool CPropsDictionary::TryGetBin(const std::string& name, const bin_ptr_t& value) const {
  const auto found = m_bins.find(name);
  if (found == m_bins.end()) return false;
  if (!value) throw exc::runtime_exc_t("No target array for the binary property '%1'.", name);
  if (found->second)
    value->assign(found->second->begin(), found->second->end());
  else
    value->clear();
  return true;
}

void CPropsDictionary::SetBool(const std::string& name, bool value) { set_value(m_bools, name, value); }
void CPropsDictionary::SetInt(const std::string& name, std::int32_t value) { set_value(m_ints, name, value); }
void CPropsDictionary::SetUInt64(const std::string& name, std::uint64_t value) { set_value(m_uint64s, name, value); }
void CPropsDictionary::SetMbs(const std::string& name, const std::string& value) { set_value(m_mbs, name, value); }
void CPropsDictionary::SetWcs(const std::string& name, const std::wstring& value) { set_value(m_wcs, name, value); }
void CPropsDictionary::SetBin(const std::string& name, const bin_ptr_t& value) { set_value(m_bins, name, value); }

void CPropsDictionary::Remove(const std::string& name) {
  m_bools.erase(name);
  m_ints.erase(name);
  m_uint64s.erase(name);
  m_mbs.erase(name);
  m_wcs.erase(name);
  m_bins.erase(name);
}

std::string CPropsDictionary::GetTypeName(std::uint32_t type) {
  switch (type) {
    case kTypeInt:
      return "int";
    case kTypeUInt64:
      return "uint64";
    case kTypeMbs:
      return "mbs";
    case kTypeWcs:
      return "wcs";
    case kTypeBin:
      return "bin";
    case kTypeBool:
      return "bool";
    default:
      return util::to_str(type);
  }
}

void CPropsDictionary::GetNamesAndTypes(std::map<std::string, std::uint32_t>& namesAndTypes) const {
  for (const auto& entry : m_bools) namesAndTypes[entry.first] = kTypeBool;
  for (const auto& entry : m_ints) namesAndTypes[entry.first] = kTypeInt;
  for (const auto& entry : m_uint64s) namesAndTypes[entry.first] = kTypeUInt64;
  for (const auto& entry : m_mbs) namesAndTypes[entry.first] = kTypeMbs;
  for (const auto& entry : m_wcs) namesAndTypes[entry.first] = kTypeWcs;
  for (const auto& entry : m_bins) namesAndTypes[entry.first] = kTypeBin;
}

std::string CPropsDictionary::GetValueText(std::uint32_t type, const std::string& name) const {
  switch (type) {
    case kTypeInt:
      return util::to_str(GetInt(name));
    case kTypeUInt64:
      return util::to_str(GetUInt64(name));
    case kTypeMbs:
      return GetMbs(name);
    case kTypeWcs:
      return util::wstr_to_mbstr_safe(GetWcs(name));
    case kTypeBin: {
      const bin_ptr_t bytes = GetBin(name);
      return bytes ? util::bytes_to_hex_spaced(bytes->data(), bytes->size()) : std::string();
    }
    case kTypeBool:
      return GetBool(name) ? "true" : "false";
    default:
      return util::str_format("Value of the property '%1' is unknown (type: '%2'). ", name, type);
  }
}

void CPropsDictionary::LogProperties() const {
  std::map<std::string, std::uint32_t> namesAndTypes;
  GetNamesAndTypes(namesAndTypes);
  for (const auto& [name, type] : namesAndTypes)
    logging::channels::cli().info(pad_left(name, 10) + ":" + pad_left(GetTypeName(type), 5) + ":" +
                                  GetValueText(type, name));
}

void CPropsDictionary::WriteRecords(io::binary_stream_tt& stream) const {
  for (const auto& [name, value] : m_bools) {
    stream.WriteValue<std::uint32_t>(kTypeBool);
    stream.WriteString(name);
    stream.WriteValue<std::uint32_t>(value ? 1 : 0);
  }
  for (const auto& [name, value] : m_ints) {
    stream.WriteValue<std::uint32_t>(kTypeInt);
    stream.WriteString(name);
    stream.WriteValue<std::int32_t>(value);
  }
  for (const auto& [name, value] : m_uint64s) {
    stream.WriteValue<std::uint32_t>(kTypeUInt64);
    stream.WriteString(name);
    stream.WriteValue<std::uint64_t>(value);
  }
  for (const auto& [name, value] : m_mbs) {
    stream.WriteValue<std::uint32_t>(kTypeMbs);
    stream.WriteString(name);
    stream.WriteString(value);
  }
  for (const auto& [name, value] : m_wcs) {
    stream.WriteValue<std::uint32_t>(kTypeWcs);
    stream.WriteString(name);
    stream.WriteString(value);
  }
  for (const auto& [name, value] : m_bins) {
    stream.WriteValue<std::uint32_t>(kTypeBin);
    stream.WriteString(name);
    if (value)
      stream.WriteBlob(*value);
    else
      stream.WriteValue<std::uint32_t>(0);
  }
  stream.WriteValue<std::uint32_t>(kEndMarker);
}

void CPropsDictionary::Serialize(io::binary_stream_tt& stream) const {
  try {
    WriteRecords(stream);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize collection of backup item properties.", e);
  }
}

std::shared_ptr<CPropsDictionary::bin_t> CPropsDictionary::SerializeToBlob() const {
  io::mem_stream_tt<> stream;
  Serialize(stream);
  return stream.get_buffer();
}

std::shared_ptr<CPropsDictionary> CPropsDictionary::DeserializeStream(io::binary_stream_tt& stream) {
  try {
    auto bag = std::make_shared<CPropsDictionary>();
    for (;;) {
      const auto tag = stream.ReadValue<std::uint32_t>();
      if (tag == kEndMarker) return bag;
      const std::string name = read_counted_text(stream);
      switch (tag) {
        case kTypeInt:
          try {
            bag->SetInt(name, stream.ReadValue<std::int32_t>());
          } catch (const std::exception& e) {
            exc::rethrow_with_trace("Failed to load property '%1'. Type: 'int'.", name, e);
          }
          break;
        case kTypeUInt64:
          try {
            bag->SetUInt64(name, stream.ReadValue<std::uint64_t>());
          } catch (const std::exception& e) {
            exc::rethrow_with_trace("Failed to load property '%1'. Type: 'uint64'.", name, e);
          }
          break;
        case kTypeMbs:
          try {
            bag->SetMbs(name, read_counted_text(stream));
          } catch (const std::exception& e) {
            exc::rethrow_with_trace("Failed to load property '%1'. Type: 'multibyte string'.", name, e);
          }
          break;
        case kTypeWcs:
          try {
            bag->SetWcs(name, util::utf8_to_wstr(read_counted_text(stream)));
          } catch (const std::exception& e) {
            exc::rethrow_with_trace("Failed to load property '%1'. Type: 'unicode string'.", name, e);
          }
          break;
        case kTypeBin:
          try {
            const auto length = stream.ReadValue<std::uint32_t>();
            auto bytes = std::make_shared<bin_t>();
            io::read_bounded(stream, length, *bytes);
            bag->SetBin(name, bytes);
          } catch (const std::exception& e) {
            exc::rethrow_with_trace("Failed to load property '%1'. Type: 'binary'.", name, e);
          }
          break;
        case kTypeBool:
          try {
            bag->SetBool(name, stream.ReadValue<std::uint32_t>() != 0);
          } catch (const std::exception& e) {
            exc::rethrow_with_trace("Failed to load property '%1'. Type: 'bool'.", name, e);
          }
          break;
        default:
          // An unknown kind has no value field: its name is dropped and the
          // next four bytes are the following tag.
          break;
      }
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to load properties bag from serialization stream.", e);
  }
}

std::shared_ptr<CPropsDictionary> CPropsDictionary::Deserialize(const std::shared_ptr<bin_t>& blob) {
  if (!blob || blob->empty()) return std::make_shared<CPropsDictionary>();
  try {
    io::mem_stream_tt<> stream(blob);
    return DeserializeStream(stream);
  } catch (const std::exception& e) {
    // A damaged blob can be large: the log gets its head only.
    logging::log_error_exc("Failed to de-serialize properties collection (%1).", blob_hex_for_log(*blob), e);
    throw;
  }
}

}  // namespace cnt
