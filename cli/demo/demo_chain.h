// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace demo {

// One protected machine of the demo and the backup job that protects it.
struct SDemoMachine {
  // The machine's name and its folder in the storages.
  std::string name;
  std::string hostName;
  std::string objectId;
  // The first part of its backup file names: the job's chains are told apart by it.
  std::string jobName;
  // Empty: the chain is not encrypted.
  std::string password;
  // Tells the machines' generated images and increments apart.
  std::uint64_t seed = 0;
};

// How the blocks of a demo chain are compressed.
enum class EDemoCodecs {
  // Every block with LZ4.
  kLz4,
  // By block position, so that every file holds all three: block i stored uncompressed when
  // i mod 3 is 0, with LZ4 when it is 1, with zlib when it is 2.
  kMixed,
};

// How a demo chain is written.
struct SDemoChainSpec {
  static constexpr std::uint64_t kDefaultBlockSize = 1048576;
  static constexpr std::uint64_t kDefaultImageSize = 8 * kDefaultBlockSize;

  // Where the backup files go; made when missing.
  std::string folder;
  std::uint64_t blockSize = kDefaultBlockSize;
  // Of the generated image; not read when an image file is given.
  std::uint64_t imageSize = kDefaultImageSize;
  // A raw file whose bytes are the image of the full backup.
  std::string imagePath;
  // Incremental backups after the full one.
  std::uint32_t increments = 1;
  EDemoCodecs codecs = EDemoCodecs::kLz4;
  // Each backup file of an encrypted chain gets key sets of its own (its own password salt), as
  // a chain written by several writers has; otherwise the whole chain shares one.
  bool keySetsPerFile = false;
  // When not empty, each backup's files are also written to <sources>/<backup file stem>/, as the
  // restore of that backup must give them back.
  std::string sourcesFolder;
};

// The backup file of a job's chain point: "<job>D<yyyy-mm-dd>T<hhmmss>.ksf" for the full backup
// (point 0), ".ksi" for the increments, one day apart.
std::string DemoBackupFileName(const SDemoMachine& machine, std::uint32_t point);

// Writes the machine's chain through the storage library: a full backup and the increments, each
// a storage of the current format holding the machine's folder with its disk image, its
// configuration file and its summary document ("summary.xml"). Blocks are compressed with the
// chain's codecs and, for a machine with a password, encrypted with AES-256 under a storage key set
// that the password unlocks; all-zero blocks are stored as sparse. Existing files of the same names are replaced.
// Returns the paths written, full backup first; `report` gets one line per written backup.
std::vector<std::string> WriteDemoChain(const SDemoChainSpec& spec, const SDemoMachine& machine,
                                        const std::function<void(const std::string&)>& report);

}  // namespace demo
