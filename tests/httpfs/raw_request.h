// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One WinINet request of a test's own to the kept datastore browser, on
// 127.0.0.1, for the request-layer tests that call the helpers one by one.
#include "core/win/windows_api.h"
#include <wininet.h>

#include <stdexcept>
#include <string>

#include "httpfs/inet_handle.h"

namespace testsupport::datastore {

struct raw_request_t {
  // `secure` adds INTERNET_FLAG_SECURE; the rest as the download opens its GET.
  raw_request_t(int port, const std::wstring& target, bool secure, const wchar_t* verb = L"GET") {
    session.Attach(::InternetOpenW(L"KolvaBackup", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    connection.Attach(::InternetConnectW(session.Get(), L"127.0.0.1", static_cast<INTERNET_PORT>(port), nullptr,
                                         nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    const DWORD flags = INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_RELOAD |
                        (secure ? INTERNET_FLAG_SECURE : 0);
    if (connection)
      request.Attach(::HttpOpenRequestW(connection.Get(), verb, target.c_str(), nullptr, nullptr, nullptr, flags, 0));
    if (!request) throw std::runtime_error("the test could not open its WinINet request");
  }

  fslib::httpfs::inet_handle_t session;
  fslib::httpfs::inet_handle_t connection;
  fslib::httpfs::inet_handle_t request;
};

}  // namespace testsupport::datastore
