// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <winsock2.h>
#include "core/win/windows_api.h"

// The redirection's seam (Windows build): the trampolines through which the
// replacements call the real functions, and the replacements themselves, so
// that a test can put a fake trampoline in place and drive the cases the
// system cannot produce on request (equal counter readings, a refused
// volume lock, a physical drive).
namespace disklib::hook::seam {

struct real_functions_t {
  decltype(&::CreateFileA) CreateFileA = nullptr;
  decltype(&::CreateFileW) CreateFileW = nullptr;
  decltype(&::ReadFile) ReadFile = nullptr;
  decltype(&::WriteFile) WriteFile = nullptr;
  decltype(&::WriteFileEx) WriteFileEx = nullptr;
  decltype(&::DeleteFileA) DeleteFileA = nullptr;
  decltype(&::DeleteFileW) DeleteFileW = nullptr;
  decltype(&::FindFirstFileA) FindFirstFileA = nullptr;
  decltype(&::FindFirstFileW) FindFirstFileW = nullptr;
  decltype(&::FindFirstFileExA) FindFirstFileExA = nullptr;
  decltype(&::FindFirstFileExW) FindFirstFileExW = nullptr;
  decltype(&::MoveFileA) MoveFileA = nullptr;
  decltype(&::MoveFileW) MoveFileW = nullptr;
  decltype(&::MoveFileExA) MoveFileExA = nullptr;
  decltype(&::MoveFileExW) MoveFileExW = nullptr;
  decltype(&::GetFileAttributesA) GetFileAttributesA = nullptr;
  decltype(&::GetFileAttributesW) GetFileAttributesW = nullptr;
  decltype(&::SetFileAttributesA) SetFileAttributesA = nullptr;
  decltype(&::SetFileAttributesW) SetFileAttributesW = nullptr;
  decltype(&::GetFileAttributesExA) GetFileAttributesExA = nullptr;
  decltype(&::GetFileAttributesExW) GetFileAttributesExW = nullptr;
  decltype(&::GetFullPathNameA) GetFullPathNameA = nullptr;
  decltype(&::GetFullPathNameW) GetFullPathNameW = nullptr;
  decltype(&::CloseHandle) CloseHandle = nullptr;
  decltype(&::CreateDirectoryA) CreateDirectoryA = nullptr;
  decltype(&::CreateDirectoryW) CreateDirectoryW = nullptr;
  decltype(&::RemoveDirectoryA) RemoveDirectoryA = nullptr;
  decltype(&::RemoveDirectoryW) RemoveDirectoryW = nullptr;
  decltype(&::QueryPerformanceCounter) QueryPerformanceCounter = nullptr;
  decltype(&::DeviceIoControl) DeviceIoControl = nullptr;
  decltype(&::SetUnhandledExceptionFilter) SetUnhandledExceptionFilter = nullptr;
  decltype(&::connect) connect = nullptr;
  decltype(&::WSAStartup) WSAStartup = nullptr;
  decltype(&::WSACleanup) WSACleanup = nullptr;
  decltype(&::RegOpenKeyExA) RegOpenKeyExA = nullptr;
  decltype(&::RegOpenKeyExW) RegOpenKeyExW = nullptr;
  decltype(&::RegQueryValueExA) RegQueryValueExA = nullptr;
  decltype(&::RegQueryValueExW) RegQueryValueExW = nullptr;
  decltype(&::RegCloseKey) RegCloseKey = nullptr;
  decltype(&::GetUserNameW) GetUserNameW = nullptr;
};

// Filled by the redirection's construction; a test may replace an entry
// while it calls a replacement directly.
real_functions_t& Real();

HANDLE WINAPI CreateFileA(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
HANDLE WINAPI CreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
BOOL WINAPI ReadFile(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
BOOL WINAPI WriteFile(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
BOOL WINAPI WriteFileEx(HANDLE, LPCVOID, DWORD, LPOVERLAPPED, LPOVERLAPPED_COMPLETION_ROUTINE);
BOOL WINAPI CloseHandle(HANDLE);
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER*);
BOOL WINAPI DeviceIoControl(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
LPTOP_LEVEL_EXCEPTION_FILTER WINAPI SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER);
int WSAAPI connect(SOCKET, const sockaddr*, int);
LSTATUS WINAPI RegOpenKeyExW(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
LSTATUS WINAPI RegQueryValueExA(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
BOOL WINAPI GetUserNameW(LPWSTR, LPDWORD);

}  // namespace disklib::hook::seam
