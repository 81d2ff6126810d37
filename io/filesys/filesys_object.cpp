// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/filesys/filesys_object.h"

#include "core/exc/exceptions.h"
#include "core/io/io_async_task.h"

namespace filesys {
namespace {

// "<what> '<object>' (offset: <offset>, length: <length>)", numbers unsigned.
[[noreturn]] void ThrowShort(const char* what, const std::string& object, std::uint64_t offset, std::int32_t length) {
  // The cast prints a negative length as a large number: -1 appears as 4294967295.
  throw exc::runtime_exc_t(std::string(what) + " '" + object + "' (offset: " + util::to_str(offset) +
                           ", length: " + util::to_str(static_cast<std::uint32_t>(length)) + ")");
}

}  // namespace

void filesys_object_t::Resize(std::uint64_t) {
  throw exc::runtime_exc_t("File object '%1' does not support resize operation.", ToString());
}

std::int32_t filesys_object_t::Read(void* buffer, std::int32_t length) { return ReadExact(m_position, buffer, length); }

// Asking for 50 bytes at 100 leaves the position at 150 when all arrive. If only 20 arrive it
// throws and the position stays at 100, so a following Read starts at the same place.
std::int32_t filesys_object_t::ReadExact(std::uint64_t offset, void* buffer, std::int32_t length) {
  m_position = offset;
  const std::int32_t count = ReadAt(offset, buffer, length);
  if (count != length) ThrowShort("Failed to read data from file", ToString(), offset, length);
  m_position += static_cast<std::uint32_t>(length);
  return count;
}

std::int32_t filesys_object_t::Write(const void* buffer, std::int32_t length) {
  return WriteExact(m_position, buffer, length);
}

// As in ReadExact, a failure leaves the position at the offset, though part of the data may
// already have been written.
std::int32_t filesys_object_t::WriteExact(std::uint64_t offset, const void* buffer, std::int32_t length) {
  m_position = offset;
  const std::int32_t count = WriteAt(offset, buffer, length);
  if (count != length) ThrowShort("Failed to write data into file", ToString(), offset, length);
  m_position += static_cast<std::uint32_t>(length);
  return count;
}

std::uint64_t filesys_object_t::Seek(std::uint64_t position) {
  m_position = position;
  return m_position;
}

std::int32_t filesys_object_t::WriteZeroes(std::int32_t length) { return WriteZeroesExact(m_position, length); }

// WriteZeroesAt does the filling; a count other than the length is an error here too.
std::int32_t filesys_object_t::WriteZeroesExact(std::uint64_t offset, std::int32_t length) {
  m_position = offset;
  const std::int32_t count = WriteZeroesAt(offset, length);
  if (count != length) ThrowShort("Failed to write zero data into file", ToString(), offset, length);
  m_position += static_cast<std::uint32_t>(length);
  return count;
}

// Reads on the calling thread and leaves the current position alone. A short count is not an error
// here but goes to the task as it is; an exception from ReadAt reaches the caller without the task
// being told.
void filesys_object_t::ReadAsync(std::uint64_t offset, void* buffer, std::int32_t length,
                                 const std::shared_ptr<io::io_async_task_t>& task) {
  if (!task) throw exc::runtime_exc_t("Asynchronous read of '%1' has no completion task.", ToString());
  // The parameter is a reference, so this copy keeps the task alive even if the caller's pointer
  // is reset during the read or the completion.
  const std::shared_ptr<io::io_async_task_t> held = task;
  const std::int32_t count = ReadAt(offset, buffer, length);
  held->OnComplete(static_cast<std::uint32_t>(count));
}

}  // namespace filesys
