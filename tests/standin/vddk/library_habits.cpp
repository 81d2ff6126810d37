// SPDX-License-Identifier: GPL-3.0-or-later
// The stand-in's Windows habits, performed on request through
// standin_vddk_habit: what the real libraries do by themselves inside the
// program's process, each through the stand-in's own import table.
#if defined(_WIN32)

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/standin/standin_export.h"

namespace {

std::wstring Widen(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(n > 0 ? n : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
  wide.resize(wcslen(wide.c_str()));
  return wide;
}

void Give(const void* bytes, int size, char* out, int* outSize) {
  if (out == nullptr || outSize == nullptr) return;
  const int n = size < *outSize ? size : *outSize;
  if (n > 0) std::memcpy(out, bytes, n);
  *outSize = size;
}

LONG WINAPI StandinFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

}  // namespace

// Habits ("lang", "temp_file <name>", "uuid_host <buffer size>",
// "std_lines <text>", "wsacleanup", "connect <port>", "user_name", "qpc",
// "filter"): the result is the call's own (a status, an error code or a
// value), `out` receives the bytes the habit produced and *outSize their
// count.
STANDIN_EXPORT std::int64_t standin_vddk_habit(const char* habit, const char* arg, char* out, int* outSize) {
  const std::string name = habit;
  if (name == "lang") return GetSystemDefaultLangID();
  if (name == "temp_file") {
    wchar_t folder[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH, folder) == 0) return -static_cast<std::int64_t>(GetLastError());
    const std::wstring path = std::wstring(folder) + Widen(arg);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -static_cast<std::int64_t>(GetLastError());
    DWORD written = 0;
    WriteFile(file, "habit", 5, &written, nullptr);
    CloseHandle(file);
    Give(path.data(), static_cast<int>(path.size() * sizeof(wchar_t)), out, outSize);
    return 0;
  }
  if (name == "uuid_host") {
    HKEY key = nullptr;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\VMware, Inc.\\volatile", 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) return status;
    std::string data(std::strtoul(arg, nullptr, 10), '\0');
    DWORD size = static_cast<DWORD>(data.size());
    status = RegQueryValueExA(key, "UUIDHost", nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS) Give(data.data(), static_cast<int>(size), out, outSize);
    return status;
  }
  if (name == "std_lines") {
    DWORD written = 0;
    const DWORD length = static_cast<DWORD>(std::strlen(arg));
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), arg, length, &written, nullptr);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), arg, length, &written, nullptr);
    return 0;
  }
  if (name == "wsacleanup") {
    WSADATA data{};
    const int started = WSAStartup(MAKEWORD(2, 2), &data);
    WSACleanup();
    WSACleanup();
    return started;
  }
  if (name == "connect") {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return -WSAGetLastError();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(std::strtoul(arg, nullptr, 10)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    const int error = result == 0 ? 0 : WSAGetLastError();
    closesocket(s);
    return error;
  }
  if (name == "user_name") {
    wchar_t user[257] = {};
    DWORD size = 257;
    if (!GetUserNameW(user, &size)) return -static_cast<std::int64_t>(GetLastError());
    Give(user, static_cast<int>(size * sizeof(wchar_t)), out, outSize);
    return 1;
  }
  if (name == "qpc") {
    LARGE_INTEGER value{};
    const BOOL ok = QueryPerformanceCounter(&value);
    Give(&value, sizeof(value), out, outSize);
    return ok;
  }
  if (name == "filter") {
    LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(StandinFilter);
    Give(&previous, sizeof(previous), out, outSize);
    return 0;
  }
  return -1;
}

#endif
