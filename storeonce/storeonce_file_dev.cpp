// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_file_dev.h"

#include <exception>
#include <string>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "storeonce/storeonce_cmd_connection.h"
#include "storeonce/storeonce_creds.h"
#include "storeonce/storeonce_file.h"
#include "storeonce/storeonce_lib_ctx.h"
#include "storeonce/storeonce_path.h"
#include "storeonce/storeonce_path_ops.h"

namespace fslib::storeoncefs {
namespace {

using io::file::EFileCreateMode;
using path_cptr_t = std::shared_ptr<const storeonce::CStoreOncePath>;

// Free space is a property of the server, so a session for any store of it
// serves; the store's own credentials are the ones callers are sure to have.
std::shared_ptr<const storeonce::CStoreOnceCredentials> FreeSpaceCredentials(const storeonce::CStoreOncePath& path) {
  const auto context = storeonce::CStoreOnceLibCtx::Instance();
  std::exception_ptr own;
  try {
    return context->GetCredentials(path.GetHost(), path.GetStore());
  } catch (const std::exception&) {
    own = std::current_exception();
  }
  try {
    return context->GetCredentials(path.GetHost(), std::wstring());
  } catch (const std::exception&) {
    // The store's own lookup names what the caller should add.
    std::rethrow_exception(own);
  }
}

std::uint64_t ServerFreeSpace(const path_cptr_t& path) {
  storeonce::CStoreOnceCmdConnection command(path->GetHost(), FreeSpaceCredentials(*path));
  return command.GetStorageInfo()->freeSpace;
}

class server_file_t : public remote_store_file_t {
 public:
  explicit server_file_t(path_cptr_t path) : m_path(std::move(path)) {}

  std::string PathText() const override { return m_path->ToLogText(); }
  std::uint64_t FreeSpace() const override { return ServerFreeSpace(m_path); }
  bool Exists() const override { return storeonce::IsFileExist(m_path); }
  void Remove() const override { storeonce::DeleteFile(m_path); }
  io::file::file_io_dev_ptr_t OpenForRead() const override { return Device(storeonce::OpenFile4Read(m_path)); }
  io::file::file_io_dev_ptr_t OpenForWrite() const override { return Device(storeonce::OpenFile4Write(m_path)); }
  io::file::file_io_dev_ptr_t Create(std::uint64_t size) const override {
    const auto file = storeonce::OpenFile4Write(m_path);
    file->SetSize(size);
    return Device(file);
  }

 private:
  io::file::file_io_dev_ptr_t Device(std::shared_ptr<storeonce::IStoreOnceFile> file) const {
    return std::make_shared<storeonce_file_dev_t>(m_path, std::move(file));
  }

  const path_cptr_t m_path;
};

}  // namespace

storeonce_file_dev_t::storeonce_file_dev_t(path_cptr_t path, std::shared_ptr<storeonce::IStoreOnceFile> file)
    : m_path(std::move(path)), m_file(std::move(file)) {}

std::uint64_t storeonce_file_dev_t::Read(void* buffer, std::uint64_t size) {
  const std::uint64_t read = m_file->Read(m_position, buffer, size);
  m_position += read;
  return read;
}

std::uint64_t storeonce_file_dev_t::Write(const void* buffer, std::uint64_t size) {
  const std::uint64_t written = m_file->Write(m_position, size, buffer);
  m_position += written;
  return written;
}

std::uint64_t storeonce_file_dev_t::Seek(std::int64_t distance, std::int32_t method) {
  std::uint64_t base = 0;
  switch (method) {
    case kFromBegin:
      break;
    case kFromCurrent:
      base = m_position;
      break;
    case kFromEnd:
      // The distance counts back from the end.
      base = m_file->GetSize();
      distance = -distance;
      break;
    default:
      throw exc::runtime_exc_t(util::str_format("StoreOnceFS: Invalid move method: [%1]. File path: [%2].",
                                                util::to_str(method), m_path->ToLogText()));
  }
  const bool before = distance < 0 && static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(distance) > base;
  if (before) {
    throw exc::runtime_exc_t(util::str_format(
        "StoreOnceFS: Cannot seek before the start of the file. Distance: [%1]. Move method: [%2]. "
        "File path: [%3].",
        util::to_str(method == kFromEnd ? -distance : distance), util::to_str(method), m_path->ToLogText()));
  }
  m_position = base + static_cast<std::uint64_t>(distance);
  return m_position;
}

void storeonce_file_dev_t::Flush() { m_file->Flush(); }

std::uint64_t storeonce_file_dev_t::GetSize() { return m_file->GetSize(); }

std::string storeonce_file_dev_t::PathText() const { return m_path->ToLogText(); }

std::uint64_t storeonce_file_dev_t::FreeSpace() const { return ServerFreeSpace(m_path); }

std::uint64_t CheckFreeSpace(const path_cptr_t& path, std::uint64_t requested, std::uint64_t* available) {
  return CheckStoreFreeSpace(server_file_t(path), requested, available);
}

io::file::file_io_dev_ptr_t OpenFileDevice(const path_cptr_t& path, bool readOnly, EFileCreateMode disposition,
                                           const io::file::file_template_ptr_t& fileTemplate) {
  return OpenStoreFileDevice(server_file_t(path), readOnly, disposition, fileTemplate);
}

}  // namespace fslib::storeoncefs
