// SPDX-License-Identifier: GPL-3.0-or-later
#include <memory>

#include "StgLib/stglib/ht_stg_factory_internal.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_host_file.h"
#include "core/util/format.h"
#include "logging/channels.h"

// Linux reads storage files synchronously: a request for asynchronous reads is logged and read as usual.
namespace stglib::ht_factory {

io::host_file_ptr_t OpenFileForRead(const CStgPath& path, bool noShareWrite, bool async) {
  const std::string effective = path.GetEffectivePath();
  if (async) {
    logging::channels::stg().info(util::str_format(
        "WARNING: OpenStgFileForRead requested async mode, which is currently unsupported for Linux. Opening storage "
        "[%1] in sync read mode.",
        effective));
  }
  // An asynchronous request only adds the warning above; the storage is opened through the same
  // call either way, with noShareWrite handed on as the caller gave it.
  return shared::hostio::OpenRead(effective, noShareWrite, async);
}

// The async flag picks no other class here: whatever its value, the already opened file is moved
// into a plain CHtStgFile, which becomes the bottom of the chain.
std::shared_ptr<shared::CHtStgFile> MakeHostStgFile(const CStgPath& path, io::host_file_ptr_t file, bool async) {
  if (async) {
    logging::channels::stg().info(util::str_format(
        "WARNING: GetStgFile requested async mode, which is currently unsupported for Linux. Opening storage [%1] in "
        "sync read mode.",
        path.GetEffectivePath()));
  }
  return std::make_shared<shared::CHtStgFile>(path, std::move(file));
}

// Nothing is wrapped around the chain in this build, so the host file and the path stay unnamed
// and the caller gets back the very object it passed in.
std::shared_ptr<shared::IStgFile> TopOfChain(std::shared_ptr<shared::IStgFile> chain,
                                             const std::shared_ptr<shared::CHtStgFile>&, const CStgPath&) {
  return chain;
}

// The depth is unnamed because no reader with a queue is built: a request for 8 reads in flight
// gets the same kind of object as a request for 1.
std::shared_ptr<shared::IStgFile> MakeRawReadFile(const CStgPath& path, io::host_file_ptr_t file, bool async,
                                                  std::uint16_t) {
  if (async) {
    logging::channels::stg().info(util::str_format(
        "WARNING: Open4RawRead requested async mode, which is currently unsupported for Linux. Opening storage [%1] in "
        "sync read mode.",
        path.GetEffectivePath()));
  }
  return std::make_shared<shared::CHtStgFile>(path, std::move(file));
}

}  // namespace stglib::ht_factory
