// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The texts that name a disk reached through the virtual disk library
// ("vddk://" and an XML document) and a hot-added disk seen as a local
// device ("hotadd://" and the device path).
namespace disklib::vddk {

// Where the virtual machine lies and which of its snapshots is meant.
struct vmx_path_spec_t {
  std::string datacenterRef;
  std::string datacenterInventoryPath;
  std::string snapshotRef;
  std::string datastoreName;
  std::string path;
  std::string vmRef;
  std::string biosUuid;

  const std::string& GetBiosUuid() const { return biosUuid; }
};

// A parsed "vddk://" path; a plain value.
struct vddk_path_spec_t {
  std::int32_t authdPort = 902;
  std::int32_t vicPort = 443;
  // The registered vSphere connection specification to log on with.
  std::string name;
  vmx_path_spec_t vmx_path;
  std::string vmdk_datastore_name;
  std::string vmdk_path;
  std::int32_t datastoreBlockSizeMb = 0;
  // Transport modes in the order they are tried; empty means the default order.
  std::vector<std::string> transports;
  std::string nbdCompressionType;
  bool asyncIo = false;
  std::int64_t read_buffer_size = 0;

  const std::string& GetVmdkPath() const { return vmdk_path; }
  const std::vector<std::string>& GetTransports() const { return transports; }
  // "vddk://[datastore] path": for logs and names only, not parsed back.
  std::string ToString() const;
};

const char* GetVddkPathPrefix();
// The prefix is matched without regard to case.
bool IsVddkPath(const std::string& text);
// Throws exc::runtime_exc_t; nothing of a failed parse is returned.
vddk_path_spec_t ParseVddkPath(const std::string& text);

// "[datastore] path".
std::string FormatDatastorePath(const std::string& datastore, const std::string& path);
// The modes joined with ":", for messages.
std::string JoinTransports(const std::vector<std::string>& transports);

const char* GetHotAddPathPrefix();
bool IsHotAddPath(const std::string& text);
// The device path after the prefix, unchanged.
std::string ParseHotAddPath(const std::string& text);

}  // namespace disklib::vddk
