// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "io/file/file_io_dev.h"

// Storage files on a remote store (a DD Boost storage unit, a StoreOnce
// server) as devices: the rules by which a file is opened or created for a
// disposition, and the free-space checks made before a new file is sized and
// before a device grows. The clients supply the store's calls.
namespace fslib {

// The Windows number of a full disk, carried by a free-space refusal.
inline constexpr std::int32_t kDiskFullCode = 112;

// Where one file lies on a remote store: how the store's messages name it
// and how much room the store has. Asked only when needed: a path text may
// fail to convert, the store may be unreachable.
class remote_store_place_t {
 public:
  virtual std::string PathText() const = 0;
  // The store's free bytes; throws when the store cannot be asked.
  virtual std::uint64_t FreeSpace() const = 0;

 protected:
  ~remote_store_place_t() = default;
};

// Throws code 112 ("Insufficient disk space. Folder: ...") when the store
// has less than `requested` bytes free; returns the free space, also left
// in `available` once read, so a refusal can show it (0 there when the
// store was not reached). Every failure gets the line "Insufficient disk
// space. Cannot create file [%1]. Required disk space [%2].".
std::uint64_t CheckStoreFreeSpace(const remote_store_place_t& place, std::uint64_t requested,
                                  std::uint64_t* available = nullptr);

// A device over a file of a remote store that may grow only as far as the
// store has room.
class remote_store_file_dev_t : public io::file::file_io_dev_t, protected remote_store_place_t {
 public:
  // Asks the store's free space only when the file is to grow; a refusal
  // gets the line "Insufficient disk space. Cannot store data in backup
  // file ...".
  void ChkCanGrow(std::uint64_t newSize) final;
};

// One file of a remote store, as OpenStoreFileDevice reaches it.
class remote_store_file_t : public remote_store_place_t {
 public:
  virtual ~remote_store_file_t() = default;
  virtual bool Exists() const = 0;
  virtual void Remove() const = 0;
  virtual io::file::file_io_dev_ptr_t OpenForRead() const = 0;
  // The existing file, its size unchanged.
  virtual io::file::file_io_dev_ptr_t OpenForWrite() const = 0;
  // Creates the file and gives it `size` bytes.
  virtual io::file::file_io_dev_ptr_t Create(std::uint64_t size) const = 0;
};

// Read-only opens take only EOpenExisting. A writable open of an existing
// file refuses ECreateNew, removes the file first for ECreateAlways and
// opens it unchanged otherwise; a missing (or removed) file is created with
// the template's size (0 without one) once the store has room for it. Every
// failure gets the line "Failed to create file. File path: ...".
io::file::file_io_dev_ptr_t OpenStoreFileDevice(const remote_store_file_t& file, bool readOnly,
                                                io::file::EFileCreateMode disposition,
                                                const io::file::file_template_ptr_t& fileTemplate);

}  // namespace fslib
