// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux form of the module loader: the dynamic loader of the C library.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/posix/errno_exc.h"
#include "core/util/text_conv.h"
#include "core/util/win_module.h"

namespace win::platform {
namespace {

// Longer executable paths are refused rather than read into ever larger buffers.
constexpr std::size_t kLongestPath = 64 * 1024;

// dlerror's text, which only the first call after a failure gives.
std::string LoaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "Unknown dynamic loader error.";
}

[[noreturn]] void ThrowLoaderFailure(const std::string& failureText) {
  exc::runtime_exc_t failure(LoaderError());
  failure.add_msg(failureText);
  throw failure;
}

}  // namespace

void* LoadModule(const std::wstring& path, const std::string& failureText) {
  dlerror();
  // Symbols stay local, so two libraries with the same export names (the
  // vendor libraries and their stand-ins) never answer for each other.
  void* module = dlopen(util::wstr_to_utf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) ThrowLoaderFailure(failureText);
  return module;
}

void* FindExport(void* module, const char* name, const std::string& failureText) {
  dlerror();
  void* address = dlsym(module, name);
  // A symbol may be null in the loader's eyes and still exist; only dlerror tells.
  if (address == nullptr) ThrowLoaderFailure(failureText);
  return address;
}

bool FreeModule(void* module, std::int64_t& code, std::string& error) {
  dlerror();
  const int result = dlclose(module);
  if (result == 0) return true;
  code = result;
  error = LoaderError();
  return false;
}

std::wstring ExecutablePath(const std::string& failureText) {
  // readlink does not say that it cut the path short: a result that fills
  // the buffer is read again into a larger one.
  for (std::size_t size = PATH_MAX; size <= kLongestPath; size *= 2) {
    std::vector<char> buffer(size);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0) throw posix::errno_exc_t(failureText, errno);
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return util::utf8_to_wstr_safe(std::string(buffer.data(), static_cast<std::size_t>(length)));
    }
  }
  throw posix::errno_exc_t(failureText, ENAMETOOLONG);
}

void FileVersion(const std::wstring& path, fixed_file_info_t& info) {
  // The libraries and programs of this build carry no version resource.
  throw exc::runtime_exc_t("Size of the version resource is unknown.");
}

}  // namespace win::platform
