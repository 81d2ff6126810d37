// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/vds/vds_service.h"

#include <objbase.h>

#include <cstdio>

#include "core/util/text_conv.h"
#include "core/win/windows_api.h"

// The two service interfaces the connection calls, in their slot order
// (the system's headers of this tool chain do not declare them).
struct IVdsService : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE IsServiceReady() = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForServiceReady() = 0;
};

struct IVdsServiceLoader : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE LoadService(LPWSTR machineName, IVdsService** service) = 0;
};

namespace win::vds {
namespace {

// {9C38ED61-D565-4728-AEEE-C80952F0ECDE}: the service loader's class.
const CLSID kVdsLoaderClass = {0x9c38ed61, 0xd565, 0x4728, {0xae, 0xee, 0xc8, 0x09, 0x52, 0xf0, 0xec, 0xde}};
// {E0393303-90D4-4A97-AB71-E9B671EE2729}: IVdsServiceLoader.
const IID kVdsServiceLoaderInterface = {0xe0393303, 0x90d4, 0x4a97, {0xab, 0x71, 0xe9, 0xb6, 0x71, 0xee, 0x27, 0x29}};

std::string Hex(std::int32_t hresult) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(hresult));
  return text;
}

}  // namespace

CVdsException::CVdsException(std::int32_t hresult, const std::string& message)
    : exc::com_exc_t(lines_t{}, GetVdsErrorText(hresult), message, hresult) {}

std::shared_ptr<exc::exc_base_t> CVdsException::clone() const { return std::make_shared<CVdsException>(*this); }

void CVdsException::rethrow() const { throw CVdsException(*this); }

std::string GetVdsErrorText(std::int32_t hresult) {
  const HMODULE library = LoadLibraryExW(L"vdsutil.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (library != nullptr) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                       library, static_cast<DWORD>(hresult), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    FreeLibrary(library);
    if (length != 0 && text != nullptr) {
      std::wstring wide(text, length);
      LocalFree(text);
      while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) wide.pop_back();
      return util::wstr_to_utf8_safe(wide) + " VDS error code: " + Hex(hresult);
    }
  }
  return exc::com_error_line(hresult);
}

CVdsService::CVdsService() {
  const HRESULT initialised = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(initialised)) throw exc::com_exc_t("Cannot initialize COM runtime", initialised);
  IVdsServiceLoader* loader = nullptr;
  try {
    HRESULT hr = CoCreateInstance(kVdsLoaderClass, nullptr, CLSCTX_ALL, kVdsServiceLoaderInterface,
                                  reinterpret_cast<void**>(&loader));
    if (FAILED(hr)) throw CVdsException(hr, "Failed to create instance of the VDS Loader.");
    hr = loader->LoadService(nullptr, &m_service);
    if (FAILED(hr)) throw CVdsException(hr, "Failed to load VDS service.");
    hr = m_service->WaitForServiceReady();
    if (FAILED(hr)) throw CVdsException(hr, "Failed to initialize VDS service.");
    loader->Release();
  } catch (...) {
    if (m_service != nullptr) m_service->Release();
    if (loader != nullptr) loader->Release();
    CoUninitialize();
    throw;
  }
}

CVdsService::~CVdsService() {
  if (m_service != nullptr) m_service->Release();
  CoUninitialize();
}

}  // namespace win::vds
