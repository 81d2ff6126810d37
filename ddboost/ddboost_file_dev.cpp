// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_file_dev.h"

#include <string>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "ddboost/ddboost_connection.h"
#include "ddboost/ddboost_file.h"
#include "ddboost/ddboost_path.h"
#include "ddboost/ddboost_storage.h"

namespace fslib::ddboostfs {
namespace {

using unit_path_ptr_t = std::shared_ptr<ddboost::CDDBoostPath>;

// Presents files on a storage unit as generic file devices. For opening a device or checking
// space, a small adapter around the path is handed to the shared remote-store functions, which
// call back into it to test, remove, open or create the file. The resulting device forwards reads,
// writes and seeks to one open file and shares ownership of the path. Free space is queried from
// the storage on each request, for the adapter and the device alike.
std::uint64_t UnitFreeSpace(const ddboost::CDDBoostPath& path) {
  return ddboost::storage::GetUnitInfo(path.GetStorageW(), path.GetUnitW())->numbers[2];
}

// Holds just the path and the DSP flag, never an open file, so it can be a temporary. Devices it
// opens share the path and outlive it.
class unit_file_t : public remote_store_file_t {
 public:
  unit_file_t(unit_path_ptr_t path, bool dsp) : m_path(std::move(path)), m_dsp(dsp) {}

  std::string PathText() const override { return m_path->ToLogString(); }
  std::uint64_t FreeSpace() const override { return UnitFreeSpace(*m_path); }
  bool Exists() const override { return ddboost::storage::IsExist(m_path); }
  void Remove() const override { ddboost::storage::RemoveFile(m_path); }
  io::file::file_io_dev_ptr_t OpenForRead() const override {
    return std::make_shared<ddboost_file_dev_t>(m_path, ddboost::storage::OpenFileForRead(m_path));
  }
  io::file::file_io_dev_ptr_t OpenForWrite() const override {
    return std::make_shared<ddboost_file_dev_t>(m_path, ddboost::storage::OpenFileForReadWrite(m_path, m_dsp));
  }
  // Opens for writing and sets the size before the device exists, so a failing resize reaches the
  // caller as an exception and no device is returned. It does not check free space itself.
  io::file::file_io_dev_ptr_t Create(std::uint64_t size) const override {
    const auto file = ddboost::storage::OpenFileForReadWrite(m_path, m_dsp);
    file->SetSize(size);
    return std::make_shared<ddboost_file_dev_t>(m_path, file);
  }

 private:
  const unit_path_ptr_t m_path;
  const bool m_dsp;
};

}  // namespace

ddboost_file_dev_t::ddboost_file_dev_t(unit_path_ptr_t path, std::shared_ptr<ddboost::IDDBoostFile> file)
    : m_path(std::move(path)), m_file(std::move(file)) {}

std::uint64_t ddboost_file_dev_t::Read(void* buffer, std::uint64_t size) { return m_file->Read(buffer, size); }

// The file takes the size first and the buffer second, the reverse of the device's order.
std::uint64_t ddboost_file_dev_t::Write(const void* buffer, std::uint64_t size) { return m_file->Write(size, buffer); }

// Only the move from the current position keeps the distance signed. The other two pass it on as
// unsigned, so -1 arrives there as 18446744073709551615; no range is checked here.
std::uint64_t ddboost_file_dev_t::Seek(std::int64_t distance, std::int32_t method) {
  switch (method) {
    case kFromBegin: return m_file->SetPosition(static_cast<std::uint64_t>(distance));
    case kFromCurrent: return m_file->Skip(distance);
    case kFromEnd: return m_file->SetPositionFromEnd(static_cast<std::uint64_t>(distance));
    default:
      // An unknown method throws before the file's position is touched.
      throw exc::runtime_exc_t(util::str_format("DDBoostFS: Invalid move method: [%1]. File path: [%2].",
                                                util::to_str(method), m_path->ToLogString()));
  }
}

void ddboost_file_dev_t::Flush() { m_file->Flush(); }

std::uint64_t ddboost_file_dev_t::GetSize() { return m_file->GetSize(); }

std::string ddboost_file_dev_t::PathText() const { return m_path->ToLogString(); }

std::uint64_t ddboost_file_dev_t::FreeSpace() const { return UnitFreeSpace(*m_path); }

void CheckFreeSpace(const unit_path_ptr_t& path, std::uint64_t requested, std::uint64_t* available) {
  // The flag is false because it matters only to the adapter's write opens.
  CheckStoreFreeSpace(unit_file_t(path, false), requested, available);
}

io::file::file_io_dev_ptr_t OpenFileDevice(const unit_path_ptr_t& path, bool readOnly, io::file::EFileCreateMode disposition,
                                           const io::file::file_template_ptr_t& fileTemplate, bool dsp) {
  return OpenStoreFileDevice(unit_file_t(path, dsp), readOnly, disposition, fileTemplate);
}

}  // namespace fslib::ddboostfs
