// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/io/io_dev.h"

namespace io::file {

// A byte device that also knows a position, a size and whether it may grow.
// Not synchronised: one thread uses a device at a time.
class file_io_dev_t : public io_dev_t {
 public:
  // Move methods of Seek.
  static constexpr std::int32_t kFromBegin = 0;
  static constexpr std::int32_t kFromCurrent = 1;
  static constexpr std::int32_t kFromEnd = 2;

  // The new position.
  virtual std::uint64_t Seek(std::int64_t distance, std::int32_t method) = 0;
  // Pushes buffered data to the storage.
  virtual void Flush() = 0;
  virtual std::uint64_t GetSize() = 0;
  // Returns when the file can grow to newSize bytes; throws otherwise.
  virtual void ChkCanGrow(std::uint64_t newSize) = 0;
};

using file_io_dev_ptr_t = std::shared_ptr<file_io_dev_t>;

// What a file device does with an existing or a missing file. A read-only
// device accepts only EOpenExisting.
enum EFileCreateMode : std::int32_t {
  EOpenExisting = 1,  // open; a missing file fails read-only and is created writable
  EOpenAlways = 2,    // open, or create
  ECreateAlways = 3,  // remove an existing file, then create
  ECreateNew = 4,     // fail when the file exists, else create
};

// "EOpenExisting" ... "ECreateNew"; other values "EFileCreateMode: " and the number.
std::string to_str(EFileCreateMode mode);

// The size a newly created file is given.
class file_template_t {
 public:
  explicit file_template_t(std::uint64_t size) : m_size(size) {}
  std::uint64_t GetSize() const { return m_size; }

 private:
  std::uint64_t m_size;
};

using file_template_ptr_t = std::shared_ptr<file_template_t>;

// "file size: 1,048,576".
std::string to_str(const file_template_t& fileTemplate);
// The template's text, or the empty text without a template.
std::string to_str(const file_template_ptr_t& fileTemplate);

// Passes every operation to its target (never empty), which may itself be a
// redirector, and returns the target's results unchanged. The device base
// of the binary stream over file devices.
class file_io_dev_redirector_t : public file_io_dev_t {
 public:
  explicit file_io_dev_redirector_t(file_io_dev_ptr_t target);

  std::uint64_t Read(void* buffer, std::uint64_t size) override { return m_target->Read(buffer, size); }
  std::uint64_t Write(const void* buffer, std::uint64_t size) override { return m_target->Write(buffer, size); }
  std::uint64_t Seek(std::int64_t distance, std::int32_t method) override { return m_target->Seek(distance, method); }
  void Flush() override { m_target->Flush(); }
  std::uint64_t GetSize() override { return m_target->GetSize(); }
  void ChkCanGrow(std::uint64_t newSize) override { m_target->ChkCanGrow(newSize); }

  file_io_dev_ptr_t get_device() const { return m_target; }
  std::uint64_t GetPosition() { return Seek(0, kFromCurrent); }

 private:
  file_io_dev_ptr_t m_target;
};

// Creates file devices by path, and the path operations that go with them.
class file_factory_t {
 public:
  file_factory_t() = default;
  file_factory_t(const file_factory_t&) = delete;
  file_factory_t& operator=(const file_factory_t&) = delete;
  virtual ~file_factory_t() = default;

  // The template may be empty.
  virtual file_io_dev_ptr_t Create(const std::string& path, bool readOnly, EFileCreateMode mode,
                                   const file_template_ptr_t& fileTemplate) = 0;
  virtual bool IsQualifiedPath(const std::string& path) = 0;
  virtual void SplitPath(const std::string& path, std::string& folder, std::string& name) = 0;
  virtual std::string CombinePath(const std::string& folder, const std::string& name) = 0;
};

}  // namespace io::file
