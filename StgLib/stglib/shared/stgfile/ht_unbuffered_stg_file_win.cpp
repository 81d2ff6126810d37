// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/ht_unbuffered_stg_file.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "StgLib/stglib/shared/stgfile/stg_host_file.h"
#include "StgLib/stglib/shared/stgfile/waitable_stg_extent_async_task.h"
#include "core/exc/exceptions.h"
#include "core/win/sparse_file.h"
#include "io/file/volume_sector.h"

namespace stglib::shared {
namespace {

// Puts a sector aligner between callers and a Windows handle that accepts only aligned transfers.
// CHtUnbufferedStgFile forwards reads, writes, size and version queries to the aligner, which gets
// a CWinStgSectorDevice for the raw access to the handle. The device reads through the
// asynchronous reader when it has one and at the handle otherwise; its writes are synchronous.
// Device, aligner and base file share one mutex, obtained from the base's data source.
std::atomic<CHtUnbufferedStgFile::transfer_check_t> g_check{nullptr};

void CheckTransfer(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  // Loaded once into a local, so a check removed by another thread between the test and the call
  // cannot lead to a call through null.
  if (const auto check = g_check.load()) check(offset, buffer, size);
}

std::uint32_t ReaderLength(std::uint64_t size) {
  // Without this test the cast would drop the high bits: 4294967296 would become a read of 0
  // bytes.
  if (size > std::numeric_limits<std::uint32_t>::max())
    throw exc::runtime_exc_t("A read of %1 bytes is too large for the asynchronous reader", size);
  return static_cast<std::uint32_t>(size);
}

// The handle under the aligner: synchronous transfers at the position, or
// reads through the asynchronous reader.
class CWinStgSectorDevice : public IStgSectorDevice {
 public:
  CWinStgSectorDevice(win::win_file_ptr_t file, std::shared_ptr<io::IAsyncFileReader> reader,
                      std::shared_ptr<std::mutex> mutex)
      : m_file(std::move(file)), m_reader(std::move(reader)), m_mutex(std::move(mutex)) {}

  std::uint64_t ReadRaw(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    CheckTransfer(offset, buffer, size);
    // No lock is taken here or in WriteRaw, unlike in ReadAsyncRaw, so whoever calls them must
    // serialise access to the handle.
    if (!m_reader) return hostio::ReadAt(*m_file, offset, buffer, size);
    // The reader reports no count: a read that ends at the file's end has
    // what lies before the end.
    const std::uint64_t end = hostio::SizeOf(*m_file);
    if (offset >= end) return 0;
    const auto task = std::make_shared<CWaitableStgExtentAsyncTask>();
    m_reader->ReadAsync(offset, ReaderLength(size), buffer, task);
    task->Wait();
    // The earlier test guarantees that offset lies before end, so the subtraction cannot wrap.
    // With end 10000, offset 8192 and size 4096 the result is 1808.
    return std::min(size, end - offset);
  }
  void WriteRaw(std::uint64_t offset, const void* data, std::uint64_t size) override {
    CheckTransfer(offset, data, size);
    hostio::WriteAt(*m_file, offset, data, size);
  }
  std::uint64_t GetPhysicalSize() override { return hostio::SizeOf(*m_file); }
  void SetEndOfFile(std::uint64_t size) override { win::SetEndOfFileNt(m_file->GetHandle(), size); }
  void ReadAsyncRaw(std::uint64_t offset, void* buffer, std::uint64_t size,
                    const std::shared_ptr<io::disk::IAsyncIoTask>& task) override {
    CheckTransfer(offset, buffer, size);
    if (m_reader) {
      m_reader->ReadAsync(offset, ReaderLength(size), buffer, task);
      return;
    }
    {
      // The scope ends before OnCompleted, so a task that starts another read from its callback
      // does not meet a mutex its own thread holds. If the read throws, the task is not told.
      std::lock_guard<std::mutex> lock(*m_mutex);
      // If 1808 of 4096 bytes arrive, the remaining 2288 are zeroed, so no old buffer contents
      // pass for file data.
      const std::uint64_t got = hostio::ReadAt(*m_file, offset, buffer, size);
      // Past the physical end of the last sector: nothing of the storage.
      std::fill(static_cast<char*>(buffer) + got, static_cast<char*>(buffer) + size, '\0');
    }
    task->OnCompleted();
  }
  std::string GetPathText() override { return m_file->GetPath(); }

 private:
  win::win_file_ptr_t m_file;
  std::shared_ptr<io::IAsyncFileReader> m_reader;
  std::shared_ptr<std::mutex> m_mutex;
};

// The mutex that serialises the base's transfers: its data sources share it.
std::shared_ptr<std::mutex> TransferMutexOf(CHtStgFile& file) {
  std::uint64_t offset = 0, size = 0;
  // The base's mutex is private, so it is reached through a data source. The qualified call pins
  // the base implementation, whose result is known to be a CHtStgDataSource.
  const auto source = std::dynamic_pointer_cast<CHtStgDataSource>(file.CHtStgFile::GetDataSource(offset, size));
  if (!source) throw exc::runtime_exc_t("The host storage file has no data source of its own");
  return source->GetMutex();
}

std::uint32_t AlignmentFor(const stglib::CStgPath& path) {
  std::uint32_t size = 0;
  return win::GetSectorSize(path.GetEffectivePath(), size) ? size : CStgSectorAligner::kDefaultAlignment;
}

}  // namespace

CHtUnbufferedStgFile::transfer_check_t CHtUnbufferedStgFile::SetTransferCheck(transfer_check_t check) {
  return g_check.exchange(check);
}

CHtUnbufferedStgFile::CHtUnbufferedStgFile(const stglib::CStgPath& path, const win::win_file_ptr_t& file,
                                           bool asyncMode, std::shared_ptr<io::IAsyncFileReader> reader)
    : CHtStgFile(path, file) {
  // The base is built without a reader and in synchronous mode; asynchronous reading exists only
  // in the device, and without asyncMode a supplied reader is ignored. The size at opening becomes
  // the starting logical size. If a step here throws, the finished base is still destroyed and
  // releases the path's lock.
  const std::shared_ptr<std::mutex> mutex = TransferMutexOf(*this);
  m_aligner = std::make_unique<CStgSectorAligner>(
      std::make_shared<CWinStgSectorDevice>(file, asyncMode ? std::move(reader) : nullptr, mutex), mutex,
      AlignmentFor(path), hostio::SizeOf(*file));
}

// Runs before the base's destructor, so the aligner closes while the path's lock and the handle
// are still held.
CHtUnbufferedStgFile::~CHtUnbufferedStgFile() { m_aligner->Close(); }

void CHtUnbufferedStgFile::Read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  m_aligner->Read(offset, buffer, size);
}

void CHtUnbufferedStgFile::ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                                     const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  m_aligner->ReadAsync(offset, buffer, size, task);
}

// Differs from the physical size while the last sector is padded: with 4096-byte sectors, 10000
// logical bytes occupy 12288.
std::uint64_t CHtUnbufferedStgFile::GetFileSize() { return m_aligner->GetLogicalSize(); }

void CHtUnbufferedStgFile::Write(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  m_aligner->Write(offset, buffer, size);
}

void CHtUnbufferedStgFile::DuplicateExtent(std::uint64_t, const std::shared_ptr<io::stg::IStgDataSource>&,
                                           std::uint64_t, std::uint64_t) {
  throw exc::runtime_exc_t("Not supported.");
}

std::uint32_t CHtUnbufferedStgFile::GetStgVersion() { return m_aligner->ReadFirstWord(); }

}  // namespace stglib::shared
