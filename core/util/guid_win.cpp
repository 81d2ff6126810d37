// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/guid_platform.h"

#include <cstring>

#include "core/exc/win_sys_exc.h"
#include "core/util/guid.h"
#include "core/util/text_conv.h"
#include "core/win/windows_api.h"

#include <objbase.h>
#include <rpc.h>

namespace util::guid_platform {
namespace {

bytes_t FromSystem(const GUID& value) {
  windows_guid_t layout{};
  layout.Data1 = value.Data1;
  layout.Data2 = value.Data2;
  layout.Data3 = value.Data3;
  std::memcpy(layout.Data4, value.Data4, sizeof layout.Data4);
  return guid_t(layout).rfc_bytes();
}

GUID ToSystem(const bytes_t& bytes) {
  const windows_guid_t layout = guid_t::from_rfc_bytes(bytes).to_windows_layout();
  GUID value{};
  value.Data1 = layout.Data1;
  value.Data2 = layout.Data2;
  value.Data3 = layout.Data3;
  std::memcpy(value.Data4, layout.Data4, sizeof value.Data4);
  return value;
}

}  // namespace

void Generate(bytes_t& bytes) {
  GUID fresh{};
  if (CoCreateGuid(&fresh) != S_OK) {
    bytes = bytes_t{};
    return;
  }
  bytes = FromSystem(fresh);
}

std::string Unparse(const bytes_t& bytes) {
  GUID value = ToSystem(bytes);
  RPC_WSTR text = nullptr;
  if (UuidToStringW(&value, &text) != RPC_S_OK || text == nullptr) return std::string();
  std::wstring wide(reinterpret_cast<const wchar_t*>(text));
  RpcStringFreeW(&text);
  for (wchar_t& c : wide) {
    if (c >= L'A' && c <= L'F') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return wstr_to_utf8(wide);
}

void Parse(const std::string& bare, const std::string& given, bytes_t& bytes) {
  // The system would take a text cut at an inner null for the whole one.
  if (bare.size() != 36 || bare.find('\0') != std::string::npos) {
    throw exc::win_sys_exc_t("Failed to convert string [%1] to UUID.", given, RPC_S_INVALID_STRING_UUID);
  }
  std::wstring wide;
  try {
    wide = utf8_to_wstr(bare);
  } catch (const std::exception&) {
    throw exc::win_sys_exc_t("Failed to convert string [%1] to UUID.", given, RPC_S_INVALID_STRING_UUID);
  }
  GUID parsed{};
  const RPC_STATUS status = UuidFromStringW(reinterpret_cast<RPC_WSTR>(wide.data()), &parsed);
  if (status != RPC_S_OK) throw exc::win_sys_exc_t("Failed to convert string [%1] to UUID.", given, status);
  bytes = FromSystem(parsed);
}

}  // namespace util::guid_platform
