// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/ctk/ctk_spec.h"

namespace xml {
class node_t;
}

namespace disklib::ctk::spec {

// The text that marks an RCT point as unusable: the disk then takes every
// allocated block as changed.
inline constexpr const wchar_t* kNoRctPointId = L"rctF:FFFFFFFF:FFFF:FFFF:FFFF:FFFFFFFFFFFF:FFFFFFFF";

// Where a disk's changes are recorded; one kind per source.
class ICtkParams {
 public:
  virtual ~ICtkParams() = default;
  // Writes the kind's own fields into its element.
  virtual void SerializeContent(xml::node_t& element) const = 0;
};

// "params": nothing but its element.
class CViDiskCtkParams : public ICtkParams {
 public:
  void SerializeContent(xml::node_t& element) const override;
};

// One CTP change file of a Hyper-V disk.
struct SCtpFileParams {
  std::string path;
  // GUID text.
  std::string generation;
  // Blocks whose index is at or above it count as changed.
  std::uint16_t initialIndex = 0;
};

// One Hyper-V disk with its CTP line, oldest file first.
struct SHvDiskParams {
  // False: nothing changed since the last backup and the CTP files are not read.
  bool changedSinceLastBackup = true;
  std::string name;
  std::string path;
  std::vector<std::shared_ptr<SCtpFileParams>> ctpFiles;
};

// "hvDiskCtkParams".
class CHvDiskCtkParams : public ICtkParams {
 public:
  void SerializeContent(xml::node_t& element) const override;

  // By path first (a leading "\\?\" dropped), then by name, both without
  // regard to case; empty when neither matches.
  std::shared_ptr<SHvDiskParams> FindDiskParams(const std::string& name, const std::string& path) const;
  bool IsCtkDisabledForUnit(const std::string& unitFileName) const;

  std::vector<std::shared_ptr<SHvDiskParams>> disks;
  std::vector<std::string> ctkDisabledUnits;
};

// "kolvaCtp": the CTP file of a volume and the change identifier after which blocks count as changed.
class CFileCtkParams : public ICtkParams {
 public:
  void SerializeContent(xml::node_t& element) const override;

  // The tracking file (a CTP file, or a VCT file when isVct is set).
  std::string ctpPath;
  std::uint16_t baseChangeId = 0;
  // Read with a VCT file only: the change matrices kept for recovery beside
  // it, and the generation the file must still have (GUID text, braces optional).
  std::string autoRecoveryMatrixPath1;
  std::string autoRecoveryMatrixPath2;
  std::string generationId;
  bool isVct = false;
};

// "viCtkDump": a changed-extents document.
class CViCtkDumpParams : public ICtkParams {
 public:
  void SerializeContent(xml::node_t& element) const override;

  std::string path;
  bool flag = false;
};

// "CHvRctParams": a resilient change tracking point of a disk.
class CHvRctParams : public ICtkParams {
 public:
  void SerializeContent(xml::node_t& element) const override;

  std::wstring diskPath;
  std::wstring rctId;
};

// A Windows volume's own tracking; it has no text form, so a specification
// holding it cannot be serialised.
class CWinVolumeCtkParams : public ICtkParams {
 public:
  void SerializeContent(xml::node_t& element) const override;
  // The file change-tracking parameters of a volume device path, or empty.
  std::shared_ptr<CFileCtkParams> FindFileParams(const std::string& volumeDevicePath) const;

  std::string volumePath;
  // Volumes tracked by a change-tracking file, by volume device path.
  std::map<std::string, std::shared_ptr<CFileCtkParams>> fileParams;
  // Not 0: blocks outside the changes are unchanged.
  std::uint64_t unchangedBlocksMarker = 0;
  // Switches the volume-bitmap tracker off.
  bool bitmapTrackerOff = false;
};

// The element name of the parameters' kind; "Type of the CTK parameters is
// unknown. Unable to define root node name." for a kind without one.
std::string GetParamsNodeName(const std::shared_ptr<ICtkParams>& params);

class ctk_spec_t : public io::ctk::ICtkSpec {
 public:
  std::string GetName() const override { return "ctk_spec_t"; }
  bool IsSwapFilterEnabled() const override { return swapFilter; }
  bool HasAlignBlockSize() const override { return hasAlignBlockSize; }
  std::uint64_t GetAlignBlockSize() const override { return hasAlignBlockSize ? alignBlockSize : 0; }
  std::uint64_t GetSpecStartOffset() const override { return specStartOffset; }
  // Failures add "Failed to serialize change tracking specification.".
  void Serialize(xml::node_t& parent) const override;
  std::string ToString() const override;

  // Each shares ownership with the specification; empty without parameters
  // or with parameters of another kind.
  std::shared_ptr<CHvDiskCtkParams> GetHvDiskCtkParams() const;
  std::shared_ptr<CViCtkDumpParams> GetViCtkDumpParams() const;
  std::shared_ptr<CWinVolumeCtkParams> GetWinVolumeCtkParams() const;
  std::shared_ptr<CHvRctParams> GetHvRctParams() const;

  bool swapFilter = false;
  std::shared_ptr<ICtkParams> params;
  bool hasAlignBlockSize = false;
  std::uint64_t alignBlockSize = 0;
  std::uint64_t specStartOffset = 0;
};

std::shared_ptr<ctk_spec_t> CreateDefaultCtkSpec();

// What a disk works with: the specification when it is a ctk_spec_t, else the default one.
std::shared_ptr<ctk_spec_t> SpecOrDefault(const std::shared_ptr<io::ctk::ICtkSpec>& spec);

}  // namespace disklib::ctk::spec
