// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/win_log_file.h"

#include <exception>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "core/util/zip_writer.h"
#include "core/win/filesys.h"
#include "core/win/windows_api.h"

namespace win {

win_log_file_t::win_log_file_t(const std::string& path, bool flushAfterWrite)
    : m_path(path), m_flushAfterWrite(flushAfterWrite) {
  const std::wstring fixed = util::filesys::FixPath(util::utf8_to_wstr(path));
  // Others may read the log, never write it: a second writer is refused.
  const HANDLE handle = CreateFileW(fixed.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) throw exc::file_locked_exc_t(path);
    throw exc::win_sys_exc_t("Failed to create or open file [%1].", path, static_cast<std::int32_t>(error));
  }
  m_file = Attach(handle, path);
  m_file->SeekFromEnd(0);
}

void win_log_file_t::write(const std::string& text) {
  try {
    // A record larger than one write goes in pieces.
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const std::uint32_t piece = left > 0x40000000u ? 0x40000000u : static_cast<std::uint32_t>(left);
      m_file->Write(data, piece);
      data += piece;
      left -= piece;
    }
    if (m_flushAfterWrite) m_file->Flush();
  } catch (...) {
  }
}

std::uint64_t win_log_file_t::get_size() const { return m_file->GetSize(); }

void win_log_file_t::MoveOut(const std::function<void(const void*, std::size_t)>& sink,
                             const std::function<void(std::uint64_t)>& confirm) {
  try {
    std::uint64_t copied = 0;
    try {
      m_file->Seek(0);
      std::vector<std::uint8_t> buffer(kCopyChunk, 0);
      for (;;) {
        const std::uint32_t count = m_file->Read(buffer.data(), kCopyChunk);
        if (count == 0) break;
        sink(buffer.data(), count);
        copied += count;
      }
      confirm(copied);
    } catch (const std::exception&) {
      m_file->SeekFromEnd(0);
      throw;
    }
    m_file->SetSize(0);
    m_file->Seek(0);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Cannot compress log file. Log: [%1].", m_path, e);
  }
}

void win_log_file_t::compress_into(const std::shared_ptr<util::zip_writer_t>& writer) {
  const std::uint64_t size = get_size();
  MoveOut([&](const void* data, std::size_t length) { writer->add_data(data, length); },
          [&](std::uint64_t copied) {
            writer->close();
            if (copied != size || writer->get_bytes_added() != size) {
              throw exc::runtime_exc_t("The log changed while it was compressed: %1 bytes archived of %2.",
                                       util::to_str(writer->get_bytes_added()), util::to_str(size));
            }
          });
}

}  // namespace win
