// SPDX-License-Identifier: GPL-3.0-or-later
#include <memory>

#include "StgLib/stglib/ht_stg_factory_internal.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/ht_unbuffered_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_host_file.h"
#include "StgLib/stglib/shared/stgfile/stg_keep_alive_file.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "core/util/format.h"
#include "core/util/str_t.h"
#include "core/win/win_file.h"
#include "io/file/win_async_file_reader.h"
#include "logging/channels.h"

namespace stglib::ht_factory {

namespace {

// Reads in flight of a storage read through its partition layer.
constexpr std::uint16_t kStgReadDepth = 8;

// The context may be absent, and that counts as buffered access. The mode is asked anew on each
// call, so OpenFileForRead and MakeHostStgFile agree only while it stays unchanged between them.
bool IsUnbufferedAccess() {
  const std::shared_ptr<CStgLibContext> context = CStgLibContext::Get();
  return context && context->IsUnbufferedMode();
}

}  // namespace

io::host_file_ptr_t OpenFileForRead(const CStgPath& path, bool noShareWrite, bool async) {
  const std::string effective = path.GetEffectivePath();
  // The buffered open is taken only when neither the caller nor the library mode asks for
  // something else; either one alone leads to the unbuffered open below.
  if (!async && !IsUnbufferedAccess()) return shared::hostio::OpenRead(effective, noShareWrite, false);
  io::host_file_ptr_t file = async ? win::OpenReadOnlyUnbuffered(util::str_t(effective).wstr(), true)
                                   : win::OpenReadOnlyUnbuffered(effective);
  logging::channels::stg().info(util::str_format("Storage [%1] will be opened in async (unbuffered) read mode", effective));
  return file;
}

// Pass the same async value that opened the file in OpenFileForRead, since the class chosen here
// has to match how the handle was opened.
std::shared_ptr<shared::CHtStgFile> MakeHostStgFile(const CStgPath& path, io::host_file_ptr_t file, bool async) {
  if (async) {
    // The file is copied, not moved, because the reader and the storage file both work on this one
    // handle.
    auto reader = win::CWinAsyncFileReader::Create(file, kStgReadDepth);
    return std::make_shared<shared::CHtUnbufferedStgFile>(path, file, true, std::move(reader));
  }
  if (IsUnbufferedAccess()) return std::make_shared<shared::CHtUnbufferedStgFile>(path, file, false, nullptr);
  return std::make_shared<shared::CHtStgFile>(path, std::move(file));
}

std::shared_ptr<shared::IStgFile> TopOfChain(std::shared_ptr<shared::IStgFile> chain,
                                             const std::shared_ptr<shared::CHtStgFile>& host, const CStgPath& path) {
  // Needs the finished chain as well as the host file at its bottom, so it comes after the other
  // layers are built.
  return shared::WrapForKeepAlive(chain, host, path.GetEffectivePath());
}

std::shared_ptr<shared::IStgFile> MakeRawReadFile(const CStgPath& path, io::host_file_ptr_t file, bool async,
                                                  std::uint16_t depth) {
  if (!async) return std::make_shared<shared::CHtStgFile>(path, std::move(file));
  // The reader is created before the file is moved on the next line; the other order would hand it
  // an empty pointer. Its depth is the caller's, not kStgReadDepth.
  auto reader = win::CWinAsyncFileReader::Create(file, depth);
  return std::make_shared<shared::CHtStgFile>(path, std::move(file), true, std::move(reader));
}

}  // namespace stglib::ht_factory
