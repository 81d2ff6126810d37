// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CXDRReader;

namespace xml {
class node_t;
}

// The NFS version 3 records the client sends and reads, field by field in
// the order of the bytes on the wire (XDR: big-endian units, 64-bit values
// as two units, high first; opaque data and strings as a length, the bytes
// and zero padding). The decoders read exactly the fields listed here and
// nothing after them; every count is bounded by the reader against the
// bytes that remain. A boolean is written 1 or 0 and read true only as 1.
namespace nfs {

// Procedure numbers of program 100003 version 3.
enum ENfs3Proc : std::uint32_t {
  kNfs3Null = 0,
  kNfs3GetAttr = 1,
  kNfs3SetAttr = 2,
  kNfs3Lookup = 3,
  kNfs3Access = 4,
  kNfs3Read = 6,
  kNfs3Write = 7,
  kNfs3Create = 8,
  kNfs3MkDir = 9,
  kNfs3Remove = 12,
  kNfs3RmDir = 13,
  kNfs3Rename = 14,
  kNfs3ReadDirPlus = 17,
  kNfs3FsStat = 18,
  kNfs3FsInfo = 19,
  kNfs3Commit = 21
};

inline constexpr std::uint32_t kNfs3Ok = 0;
inline constexpr std::uint32_t kNfs3ErrNoEnt = 2;
inline constexpr std::uint32_t kNfs3ErrExist = 17;

// An owned copy of the server's opaque handle; its length is not checked.
using nfs_fh3 = std::vector<std::uint8_t>;
using cookieverf3 = std::array<std::uint8_t, 8>;
using writeverf3 = std::array<std::uint8_t, 8>;

// Lower-case hexadecimal, two digits per byte, first byte first.
std::string Nfs3HandleToText(const nfs_fh3& handle);
// Bytes 0 to 7, byte 0 the least significant; shorter: "Cannot generate
// FID from file handle.".
std::uint64_t Nfs3HandleToFid(const nfs_fh3& handle);

// 7 and 8 only come from version 4.1 servers.
enum class ENfsItemType : std::uint8_t {
  File = 0,
  Directory = 1,
  BlockDevice = 2,
  CharDevice = 3,
  Link = 4,
  Socket = 5,
  Fifo = 6,
  AttrDir = 7,
  NamedAttr = 8
};
// ftype3 1 to 7; any other value: exc::CInvalidEnumValue "Nfs3TypeToNfsType".
ENfsItemType Nfs3TypeToNfsType(std::uint32_t ftype);

// The identity of an NFS object or principal.
class INfsId {
 public:
  virtual ~INfsId() = default;
  virtual void WriteXmlAttr(xml::node_t& node, const std::string& name) const;
  virtual bool IsEqual(const INfsId& other) const = 0;
  virtual std::string ToString() const = 0;
  virtual std::uint64_t GetValue() const = 0;
};

// A version 3 identity: a handle's FID, or a user or group id (2^64 - 1 for
// none); its text is the number in decimal.
class CNfs3Id : public INfsId {
 public:
  explicit CNfs3Id(std::uint64_t value) : m_value(value) {}
  bool IsEqual(const INfsId& other) const override { return other.GetValue() == m_value; }
  std::string ToString() const override { return std::to_string(m_value); }
  std::uint64_t GetValue() const override { return m_value; }

 private:
  std::uint64_t m_value;
};

struct nfstime3 {
  std::uint32_t seconds = 0;
  std::uint32_t nseconds = 0;
};

struct specdata3 {
  std::uint32_t specdata1 = 0;
  std::uint32_t specdata2 = 0;
};

struct fattr3 {
  std::uint32_t type = 0;
  std::uint32_t mode = 0;
  std::uint32_t nlink = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint64_t size = 0;
  std::uint64_t used = 0;
  specdata3 rdev;
  std::uint64_t fsid = 0;
  std::uint64_t fileid = 0;
  nfstime3 atime;
  nfstime3 mtime;
  nfstime3 ctime;
};

struct wcc_attr {
  std::uint64_t size = 0;
  nfstime3 mtime;
  nfstime3 ctime;
};

struct pre_op_attr {
  bool attributes_follow = false;
  wcc_attr attributes;
};

struct post_op_attr {
  bool attributes_follow = false;
  fattr3 attributes;
};

struct post_op_fh3 {
  bool handle_follows = false;
  nfs_fh3 handle;
};

struct wcc_data {
  pre_op_attr before;
  post_op_attr after;
};

// How SETATTR, CREATE and MKDIR set a time.
enum ETimeHow : std::uint32_t { kDontChange = 0, kSetToServerTime = 1, kSetToClientTime = 2 };

struct sattr3 {
  bool set_mode = false;
  std::uint32_t mode = 0;
  bool set_uid = false;
  std::uint32_t uid = 0;
  bool set_gid = false;
  std::uint32_t gid = 0;
  bool set_size = false;
  std::uint64_t size = 0;
  std::uint32_t set_atime = kDontChange;  // the time follows only for kSetToClientTime
  nfstime3 atime;
  std::uint32_t set_mtime = kDontChange;
  nfstime3 mtime;
};

struct sattrguard3 {
  bool check = false;
  nfstime3 obj_ctime;
};

struct diropargs3 {
  nfs_fh3 dir;
  std::string name;  // sent as its bytes
};

struct GETATTR3args {
  nfs_fh3 object;
};
using FSSTAT3args = GETATTR3args;
using FSINFO3args = GETATTR3args;

struct SETATTR3args {
  nfs_fh3 object;
  sattr3 new_attributes;
  sattrguard3 guard;
};

using LOOKUP3args = diropargs3;
using REMOVE3args = diropargs3;
using RMDIR3args = diropargs3;

enum ECreateMode : std::uint32_t { kCreateUnchecked = 0, kCreateGuarded = 1, kCreateExclusive = 2 };

struct CREATE3args {
  diropargs3 where;
  std::uint32_t mode = kCreateGuarded;
  sattr3 obj_attributes;  // for UNCHECKED and GUARDED
  std::array<std::uint8_t, 8> verf{};  // for EXCLUSIVE
};

struct MKDIR3args {
  diropargs3 where;
  sattr3 attributes;
};

struct RENAME3args {
  diropargs3 from;
  diropargs3 to;
};

struct READDIRPLUS3args {
  nfs_fh3 dir;
  std::uint64_t cookie = 0;
  cookieverf3 cookieverf{};
  std::uint32_t dircount = 0;
  std::uint32_t maxcount = 0;
};

struct READ3args {
  nfs_fh3 file;
  std::uint64_t offset = 0;
  std::uint32_t count = 0;
};

enum EStableHow : std::uint32_t { kUnstable = 0, kDataSync = 1, kFileSync = 2 };

// The data stays the caller's and must outlive the encoding.
struct WRITE3args {
  nfs_fh3 file;
  std::uint64_t offset = 0;
  std::uint32_t count = 0;
  std::uint32_t stable = kFileSync;
  const std::uint8_t* data = nullptr;
  std::uint32_t data_size = 0;
};

struct COMMIT3args {
  nfs_fh3 file;
  std::uint64_t offset = 0;
  std::uint32_t count = 0;
};

struct ACCESS3args {
  nfs_fh3 object;
  std::uint32_t access = 0;
};

struct GETATTR3res {
  std::uint32_t status = 0;
  fattr3 obj_attributes;
};

struct SETATTR3res {
  std::uint32_t status = 0;
  wcc_data obj_wcc;
};

struct LOOKUP3res {
  std::uint32_t status = 0;
  nfs_fh3 object;
  post_op_attr obj_attributes;
  post_op_attr dir_attributes;

  // Status 0: true, 2: false; any other raises CNfsExc "Cannot check exist
  // from LOOKUP3res".
  bool Exists() const;
  // Status 0 only: "Cannot retrieve handle from LOOKUP3res".
  nfs_fh3 GetHandle() const;
};

struct ACCESS3res {
  std::uint32_t status = 0;
  post_op_attr obj_attributes;
  std::uint32_t access = 0;
};

struct READ3res {
  std::uint32_t status = 0;
  post_op_attr file_attributes;
  std::uint32_t count = 0;
  bool eof = false;
  std::vector<std::uint8_t> data;

  // Status 0 only: "Cannot get count from READ3res.".
  std::uint32_t GetCount() const;
  // Exactly `count` bytes; status 0 only ("Cannot get data from READ3res."),
  // and data of another length throws "Unexpected data size. Received size:
  // %1, Buffer size: %2" before anything is copied.
  void GetData(std::uint32_t count, void* destination) const;
};

struct WRITE3res {
  std::uint32_t status = 0;
  wcc_data file_wcc;
  std::uint32_t count = 0;
  std::uint32_t committed = 0;
  writeverf3 verf{};

  // Status 0 only: "Cannot get count from WRITE3res.".
  std::uint32_t GetCount() const;
};

struct CREATE3res {
  std::uint32_t status = 0;
  post_op_fh3 obj;
  post_op_attr obj_attributes;
  wcc_data dir_wcc;

  // Empty when the server sent none; status 0 only ("Cannot retrieve handle
  // from CREATE3res").
  nfs_fh3 GetHandle() const;
};
using MKDIR3res = CREATE3res;

struct REMOVE3res {
  std::uint32_t status = 0;
  wcc_data dir_wcc;
};
using RMDIR3res = REMOVE3res;

struct RENAME3res {
  std::uint32_t status = 0;
  wcc_data fromdir_wcc;
  wcc_data todir_wcc;
};

struct entryplus3 {
  std::uint64_t fileid = 0;
  std::string name;
  std::uint64_t cookie = 0;
  bool attributes_follow = false;
  fattr3 attributes;
  bool handle_follows = false;
  nfs_fh3 handle;

  // The server's or "No attributes were provided for the specified entry
  // (name: '%1', id: '%2')."; likewise "No handle was provided ...".
  fattr3 GetAttributes() const;
  nfs_fh3 GetHandle() const;
};

struct READDIRPLUS3res {
  std::uint32_t status = 0;
  post_op_attr dir_attributes;
  cookieverf3 cookieverf{};
  std::vector<entryplus3> entries;
  bool eof = true;  // a failed reply reads as the end of the directory
};

struct FSSTAT3res {
  std::uint32_t status = 0;
  post_op_attr obj_attributes;
  std::uint64_t tbytes = 0;
  std::uint64_t fbytes = 0;
  std::uint64_t abytes = 0;
  std::uint64_t tfiles = 0;
  std::uint64_t ffiles = 0;
  std::uint64_t afiles = 0;
  std::uint32_t invarsec = 0;
};

// Properties bits of FSINFO.
inline constexpr std::uint32_t kFsfLink = 0x0001;
inline constexpr std::uint32_t kFsfSymlink = 0x0002;
inline constexpr std::uint32_t kFsfHomogeneous = 0x0008;
inline constexpr std::uint32_t kFsfCanSetTime = 0x0010;

struct FSINFO3res {
  std::uint32_t status = 0;
  post_op_attr obj_attributes;
  std::uint32_t rtmax = 0;
  std::uint32_t rtpref = 0;
  std::uint32_t rtmult = 0;
  std::uint32_t wtmax = 0;
  std::uint32_t wtpref = 0;
  std::uint32_t wtmult = 0;
  std::uint32_t dtpref = 0;
  std::uint64_t maxfilesize = 0;
  nfstime3 time_delta;
  std::uint32_t properties = 0;
};

struct COMMIT3res {
  std::uint32_t status = 0;
  wcc_data file_wcc;
  writeverf3 verf{};
};

class CXDRData;

void Serialize(const nfs_fh3& handle, CXDRData& out);
void Serialize(const nfstime3& time, CXDRData& out);
void Serialize(const sattr3& attributes, CXDRData& out);
void Serialize(const sattrguard3& guard, CXDRData& out);
void Serialize(const diropargs3& args, CXDRData& out);
// GETATTR3args; FSSTAT3args and FSINFO3args have the same layout but their
// own failure lines.
void Serialize(const GETATTR3args& args, CXDRData& out);
void SerializeFsStatArgs(const FSSTAT3args& args, CXDRData& out);
void SerializeFsInfoArgs(const FSINFO3args& args, CXDRData& out);
void Serialize(const SETATTR3args& args, CXDRData& out);
void Serialize(const CREATE3args& args, CXDRData& out);
void Serialize(const MKDIR3args& args, CXDRData& out);
// REMOVE3args and RMDIR3args, each with its own failure line.
void SerializeRemoveArgs(const REMOVE3args& args, CXDRData& out);
void SerializeRmDirArgs(const RMDIR3args& args, CXDRData& out);
void Serialize(const RENAME3args& args, CXDRData& out);
void Serialize(const READDIRPLUS3args& args, CXDRData& out);
void Serialize(const READ3args& args, CXDRData& out);
void Serialize(const WRITE3args& args, CXDRData& out);
void Serialize(const COMMIT3args& args, CXDRData& out);
void Serialize(const ACCESS3args& args, CXDRData& out);

void Deserialize(fattr3& attributes, CXDRReader& in);
void Deserialize(wcc_data& data, CXDRReader& in);
void Deserialize(post_op_attr& attributes, CXDRReader& in);
// Entries while the value-follows unit is exactly 1, then nothing more.
void Deserialize(std::vector<entryplus3>& entries, CXDRReader& in);
void Deserialize(GETATTR3res& res, CXDRReader& in);
void Deserialize(SETATTR3res& res, CXDRReader& in);
void Deserialize(LOOKUP3res& res, CXDRReader& in);
void Deserialize(ACCESS3res& res, CXDRReader& in);
void Deserialize(READ3res& res, CXDRReader& in);
void Deserialize(WRITE3res& res, CXDRReader& in);
// CREATE3res; MKDIR3res has the same layout and its own failure line.
void Deserialize(CREATE3res& res, CXDRReader& in);
void DeserializeMkDirRes(MKDIR3res& res, CXDRReader& in);
void Deserialize(REMOVE3res& res, CXDRReader& in);
void DeserializeRmDirRes(RMDIR3res& res, CXDRReader& in);
void Deserialize(RENAME3res& res, CXDRReader& in);
void Deserialize(READDIRPLUS3res& res, CXDRReader& in);
void Deserialize(FSSTAT3res& res, CXDRReader& in);
void Deserialize(FSINFO3res& res, CXDRReader& in);
void Deserialize(COMMIT3res& res, CXDRReader& in);

}  // namespace nfs

#include "core/exc/platform_exceptions.h"

namespace nfs {

// "Invalid enum value: [%1 (%2)], Enum type: [%3]": the value in decimal
// (signed), as "0x" and eight hexadecimal digits, the enumeration's name;
// the caller's text, when given, as a second line.
exc::CInvalidEnumValue MakeInvalidEnumValue(std::uint32_t value, const std::string& enumeration,
                                            const std::string& text = {});
// The same for a one-byte enumeration: its value 0 to 255 and two digits.
exc::CInvalidEnumValue MakeInvalidByteEnumValue(std::uint8_t value, const std::string& enumeration,
                                                const std::string& text = {});

}  // namespace nfs
