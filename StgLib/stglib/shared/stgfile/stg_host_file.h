// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "core/io/host_file.h"

// What the storage layer does with a host file, by one set of names over each
// build's file. Failures are the file layer's own exceptions, untouched.
namespace stglib::shared::hostio {

// noShareWrite: no other handle may write meanwhile (Windows); async: opened
// for overlapped reads (Windows). The Linux build ignores both.
io::host_file_ptr_t OpenRead(const std::string& path, bool noShareWrite = false, bool async = false);
io::host_file_ptr_t OpenReadWrite(const std::string& path);
// Created when missing, never truncated.
io::host_file_ptr_t OpenAlways(const std::string& path);
// Created or truncated, then sized to size.
io::host_file_ptr_t CreateNew(const std::string& path, std::uint64_t size);
// A handle that only holds a path's lock-table entry. Linux: read/write where the file allows it
// (a file system that emulates whole-file locks with record locks grants an exclusive one only
// through a writable handle), else read-only. Windows: read-only, sharing reading and writing, so
// that the holder's own opens of the path still succeed.
io::host_file_ptr_t OpenForLock(const std::string& path);

std::string PathOf(const io::host_file_t& file);
// Seeks to offset and reads until size bytes or the end of the file: the count read.
std::uint64_t ReadAt(io::host_file_t& file, std::uint64_t offset, void* buffer, std::uint64_t size);
// Seeks to offset and writes every byte, or throws.
void WriteAt(io::host_file_t& file, std::uint64_t offset, const void* data, std::uint64_t size);
std::uint64_t SizeOf(io::host_file_t& file);
void SetSize(io::host_file_t& file, std::uint64_t size);
void Flush(io::host_file_t& file);
// Asks the system to start writing the range's dirty pages to the medium and returns without
// waiting; the commit's flush still waits for them. The system's error number, 0 once asked.
// Windows: nothing (its cache writes behind by itself), always 0.
int StartWriteback(io::host_file_t& file, std::uint64_t offset, std::uint64_t length) noexcept;
// Asks the system to start reading the range into its cache and returns without waiting: a
// read of it soon after then finds it there. A hint: nothing is reported. Windows: nothing.
void StartReadahead(io::host_file_t& file, std::uint64_t offset, std::uint64_t length) noexcept;
// Whether StartWriteback's error only says that this file takes no such request, so that
// nothing is lost by asking no more: the flush writes the pages all the same.
bool RefusesWriteback(int error);
// StartWriteback's error as the build's system error, "Failed to start writing [%1] to the
// disk. Offset: [%2]. Length: [%3].".
[[noreturn]] void ThrowWritebackFailure(const io::host_file_t& file, std::uint64_t offset, std::uint64_t length,
                                        int error);

// Whether the file was opened for reading only; failures throw with "Failed to lock file [%1].".
bool IsOpenedReadOnly(const io::host_file_t& file);

// Makes the target's range share the source's bytes. False, with the system's refusal text,
// when the file system cannot share these blocks at all; other failures throw.
bool CloneRange(io::host_file_t& target, std::uint64_t targetOffset, const io::host_file_ptr_t& source,
                std::uint64_t sourceOffset, std::uint64_t length, std::string& refusal);

// Whether host storage files take the process-wide lock table's locks and the table asks the
// system for them: Linux yes; on Windows the opens' share modes keep other writers out, and the
// table only orders the holders within the process.
bool UsesLockTable();
// Whether extents of the file's volume can be cloned (Windows: asked of the volume, logged when so).
bool IsBlockCloningAvailable(const io::host_file_t& file);

// Asks the system about the open file so that an idle handle on a network share stays alive
// (Windows; nothing on Linux). A failure throws "Failed to get file information. Path: %1".
void KeepAlive(io::host_file_t& file);

// Makes a rename or removal in the folder durable where the system needs a step for that.
void SyncFolder(const std::string& folder);

}  // namespace stglib::shared::hostio
