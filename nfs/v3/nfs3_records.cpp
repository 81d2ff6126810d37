// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/v3/nfs3_records.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/xml/xml_document.h"
#include "nfs/v3/nfs_status.h"
#include "nfs/rpc/xdr.h"

namespace nfs {
namespace {

constexpr std::size_t kFidSize = 8;

// Runs `body`, adding `line` to anything it throws.
template <class F>
void WithLine(const char* line, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(line, e);
  }
}

void WriteOpaque(CXDRData& out, const void* bytes, std::size_t size) {
  out.WriteUInt(static_cast<std::uint32_t>(size));
  out.WriteRaw(bytes, size);
}

void WriteString(CXDRData& out, const std::string& text) { WriteOpaque(out, text.data(), text.size()); }

bool ReadBool(CXDRReader& in) { return in.UInt() == 1; }

nfs_fh3 ReadHandle(CXDRReader& in) {
  nfs_fh3 handle;
  in.VarLenData(handle);
  return handle;
}

void ReadTime(nfstime3& time, CXDRReader& in) {
  time.seconds = in.UInt();
  time.nseconds = in.UInt();
}

void ReadPreOp(pre_op_attr& attributes, CXDRReader& in) {
  attributes.attributes_follow = ReadBool(in);
  if (!attributes.attributes_follow) return;
  attributes.attributes.size = in.UInt64();
  ReadTime(attributes.attributes.mtime, in);
  ReadTime(attributes.attributes.ctime, in);
}

void ReadPostOpFh(post_op_fh3& handle, CXDRReader& in) {
  handle.handle_follows = ReadBool(in);
  if (handle.handle_follows) handle.handle = ReadHandle(in);
}

void ReadVerifier(std::array<std::uint8_t, 8>& verifier, CXDRReader& in) { in.FixedLenData(verifier); }

void ReadCreateLike(CREATE3res& out, CXDRReader& in) {
  out.status = in.UInt();
  if (out.status == kNfs3Ok) {
    ReadPostOpFh(out.obj, in);
    Deserialize(out.obj_attributes, in);
  }
  Deserialize(out.dir_wcc, in);
}

void WriteHandleArgs(const nfs_fh3& handle, CXDRData& out) { Serialize(handle, out); }

}  // namespace

namespace {

exc::CInvalidEnumValue InvalidEnumValue(const std::string& decimal, const char* hexFormat, std::uint32_t value,
                                        const std::string& enumeration, const std::string& text) {
  char hexText[16];
  std::snprintf(hexText, sizeof(hexText), hexFormat, value);
  exc::CInvalidEnumValue error(util::str_format("Invalid enum value: [%1 (%2)], Enum type: [%3]", decimal,
                                                std::string("0x") + hexText, enumeration));
  if (!text.empty()) error.add_msg(text);
  return error;
}

}  // namespace

exc::CInvalidEnumValue MakeInvalidEnumValue(std::uint32_t value, const std::string& enumeration,
                                            const std::string& text) {
  return InvalidEnumValue(std::to_string(static_cast<std::int32_t>(value)), "%08x", value, enumeration, text);
}

exc::CInvalidEnumValue MakeInvalidByteEnumValue(std::uint8_t value, const std::string& enumeration,
                                                const std::string& text) {
  return InvalidEnumValue(std::to_string(value), "%02x", value, enumeration, text);
}

std::string Nfs3HandleToText(const nfs_fh3& handle) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(handle.size() * 2);
  for (const std::uint8_t byte : handle) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

std::uint64_t Nfs3HandleToFid(const nfs_fh3& handle) {
  if (handle.size() < kFidSize) throw exc::runtime_exc_t("Cannot generate FID from file handle.");
  std::uint64_t fid = 0;
  for (std::size_t i = 0; i < kFidSize; ++i) fid |= static_cast<std::uint64_t>(handle[i]) << (8 * i);
  return fid;
}

ENfsItemType Nfs3TypeToNfsType(std::uint32_t ftype) {
  if (ftype < 1 || ftype > 7) throw MakeInvalidEnumValue(ftype, "ftype3", "Nfs3TypeToNfsType");
  return static_cast<ENfsItemType>(ftype - 1);
}

void INfsId::WriteXmlAttr(xml::node_t& node, const std::string& name) const { node.set_attr(name, ToString()); }

bool LOOKUP3res::Exists() const {
  if (status == kNfs3Ok) return true;
  if (status == kNfs3ErrNoEnt) return false;
  throw CNfsExc("Cannot check exist from LOOKUP3res", status);
}

nfs_fh3 LOOKUP3res::GetHandle() const {
  if (status != kNfs3Ok) throw CNfsExc("Cannot retrieve handle from LOOKUP3res", status);
  return object;
}

nfs_fh3 CREATE3res::GetHandle() const {
  if (status != kNfs3Ok) throw CNfsExc("Cannot retrieve handle from CREATE3res", status);
  return obj.handle_follows ? obj.handle : nfs_fh3();
}

std::uint32_t READ3res::GetCount() const {
  if (status != kNfs3Ok) throw CNfsExc("Cannot get count from READ3res.", status);
  return count;
}

void READ3res::GetData(std::uint32_t wanted, void* destination) const {
  if (status != kNfs3Ok) throw CNfsExc("Cannot get data from READ3res.", status);
  if (data.size() != wanted)
    throw exc::runtime_exc_t("Unexpected data size. Received size: %1, Buffer size: %2",
                             static_cast<std::uint64_t>(data.size()), wanted);
  if (wanted != 0) std::memcpy(destination, data.data(), wanted);
}

std::uint32_t WRITE3res::GetCount() const {
  if (status != kNfs3Ok) throw CNfsExc("Cannot get count from WRITE3res.", status);
  return count;
}

fattr3 entryplus3::GetAttributes() const {
  if (!attributes_follow)
    throw exc::runtime_exc_t("No attributes were provided for the specified entry (name: '%1', id: '%2').", name,
                             fileid);
  return attributes;
}

nfs_fh3 entryplus3::GetHandle() const {
  if (!handle_follows)
    throw exc::runtime_exc_t("No handle was provided for the specified entry (name: '%1', id: '%2').", name, fileid);
  return handle;
}

void Serialize(const nfs_fh3& handle, CXDRData& out) { WriteOpaque(out, handle.data(), handle.size()); }

void Serialize(const nfstime3& time, CXDRData& out) {
  out.WriteUInt(time.seconds);
  out.WriteUInt(time.nseconds);
}

void Serialize(const sattr3& attributes, CXDRData& out) {
  out.WriteBool(attributes.set_mode);
  if (attributes.set_mode) out.WriteUInt(attributes.mode);
  out.WriteBool(attributes.set_uid);
  if (attributes.set_uid) out.WriteUInt(attributes.uid);
  out.WriteBool(attributes.set_gid);
  if (attributes.set_gid) out.WriteUInt(attributes.gid);
  out.WriteBool(attributes.set_size);
  if (attributes.set_size) out.WriteUInt64(attributes.size);
  out.WriteUInt(attributes.set_atime);
  if (attributes.set_atime == kSetToClientTime) Serialize(attributes.atime, out);
  out.WriteUInt(attributes.set_mtime);
  if (attributes.set_mtime == kSetToClientTime) Serialize(attributes.mtime, out);
}

void Serialize(const sattrguard3& guard, CXDRData& out) {
  WithLine("Failed to serialize sattrguard3 structure.", [&] {
    out.WriteBool(guard.check);
    if (guard.check) Serialize(guard.obj_ctime, out);
  });
}

void Serialize(const diropargs3& args, CXDRData& out) {
  Serialize(args.dir, out);
  WriteString(out, args.name);
}

void Serialize(const GETATTR3args& args, CXDRData& out) {
  WithLine("Failed to serialize GETATTR3args", [&] { WriteHandleArgs(args.object, out); });
}

void SerializeFsStatArgs(const FSSTAT3args& args, CXDRData& out) {
  WithLine("Failed to serialize FSSTAT3args.", [&] { WriteHandleArgs(args.object, out); });
}

void SerializeFsInfoArgs(const FSINFO3args& args, CXDRData& out) {
  WithLine("Failed to serialize FSINFOArgs.", [&] { WriteHandleArgs(args.object, out); });
}

void Serialize(const SETATTR3args& args, CXDRData& out) {
  WithLine("Failed to serialize SETATTR3args structure.", [&] {
    Serialize(args.object, out);
    Serialize(args.new_attributes, out);
    Serialize(args.guard, out);
  });
}

void Serialize(const CREATE3args& args, CXDRData& out) {
  WithLine("Failed to serialize CREATE3args structure.", [&] {
    Serialize(args.where, out);
    out.WriteUInt(args.mode);
    if (args.mode == kCreateUnchecked || args.mode == kCreateGuarded)
      Serialize(args.obj_attributes, out);
    else if (args.mode == kCreateExclusive)
      out.WriteFixedData(args.verf.data(), args.verf.size());
  });
}

void Serialize(const MKDIR3args& args, CXDRData& out) {
  Serialize(args.where, out);
  Serialize(args.attributes, out);
}

void SerializeRemoveArgs(const REMOVE3args& args, CXDRData& out) {
  WithLine("Failed to serialize REMOVE3Args structure.", [&] { Serialize(args, out); });
}

void SerializeRmDirArgs(const RMDIR3args& args, CXDRData& out) {
  WithLine("Failed to serialize RMDIR3args structure.", [&] { Serialize(args, out); });
}

void Serialize(const RENAME3args& args, CXDRData& out) {
  WithLine("Failed to serialize RENAME3args structure.", [&] {
    Serialize(args.from, out);
    Serialize(args.to, out);
  });
}

void Serialize(const READDIRPLUS3args& args, CXDRData& out) {
  Serialize(args.dir, out);
  out.WriteUInt64(args.cookie);
  out.WriteFixedData(args.cookieverf.data(), args.cookieverf.size());
  out.WriteUInt(args.dircount);
  out.WriteUInt(args.maxcount);
}

void Serialize(const READ3args& args, CXDRData& out) {
  Serialize(args.file, out);
  out.WriteUInt64(args.offset);
  out.WriteUInt(args.count);
}

void Serialize(const WRITE3args& args, CXDRData& out) {
  Serialize(args.file, out);
  out.WriteUInt64(args.offset);
  out.WriteUInt(args.count);
  out.WriteUInt(args.stable);
  WriteOpaque(out, args.data, args.data_size);
}

void Serialize(const COMMIT3args& args, CXDRData& out) {
  Serialize(args.file, out);
  out.WriteUInt64(args.offset);
  out.WriteUInt(args.count);
}

void Serialize(const ACCESS3args& args, CXDRData& out) {
  Serialize(args.object, out);
  out.WriteUInt(args.access);
}

void Deserialize(fattr3& a, CXDRReader& in) {
  a.type = in.UInt();
  a.mode = in.UInt();
  a.nlink = in.UInt();
  a.uid = in.UInt();
  a.gid = in.UInt();
  a.size = in.UInt64();
  a.used = in.UInt64();
  a.rdev.specdata1 = in.UInt();
  a.rdev.specdata2 = in.UInt();
  a.fsid = in.UInt64();
  a.fileid = in.UInt64();
  ReadTime(a.atime, in);
  ReadTime(a.mtime, in);
  ReadTime(a.ctime, in);
}

void Deserialize(post_op_attr& attributes, CXDRReader& in) {
  attributes.attributes_follow = ReadBool(in);
  if (attributes.attributes_follow) Deserialize(attributes.attributes, in);
}

void Deserialize(wcc_data& data, CXDRReader& in) {
  ReadPreOp(data.before, in);
  Deserialize(data.after, in);
}

void Deserialize(std::vector<entryplus3>& entries, CXDRReader& in) {
  // Each entry takes at least 24 bytes of the reply, so the reader's bound
  // on the data bounds the list too.
  while (in.UInt() == 1) {
    entryplus3 entry;
    entry.fileid = in.UInt64();
    std::vector<std::uint8_t> name;
    in.VarLenData(name);
    entry.name.assign(name.begin(), name.end());
    entry.cookie = in.UInt64();
    entry.attributes_follow = ReadBool(in);
    if (entry.attributes_follow) Deserialize(entry.attributes, in);
    entry.handle_follows = ReadBool(in);
    if (entry.handle_follows) entry.handle = ReadHandle(in);
    entries.push_back(std::move(entry));
  }
}

void Deserialize(GETATTR3res& res, CXDRReader& in) {
  WithLine("Failed to unserialize GETATTR3res structure.", [&] {
    res.status = in.UInt();
    if (res.status == kNfs3Ok) Deserialize(res.obj_attributes, in);
  });
}

void Deserialize(SETATTR3res& res, CXDRReader& in) {
  WithLine("Failed to de-serialize SETATTR3Res structure.", [&] {
    res.status = in.UInt();
    Deserialize(res.obj_wcc, in);
  });
}

void Deserialize(LOOKUP3res& res, CXDRReader& in) {
  WithLine("Failed to unserialize LOOKUP3res", [&] {
    res.status = in.UInt();
    if (res.status != kNfs3Ok) return;
    res.object = ReadHandle(in);
    Deserialize(res.obj_attributes, in);
    Deserialize(res.dir_attributes, in);
  });
}

void Deserialize(ACCESS3res& res, CXDRReader& in) {
  res.status = in.UInt();
  Deserialize(res.obj_attributes, in);
  if (res.status == kNfs3Ok) res.access = in.UInt();
}

void Deserialize(READ3res& res, CXDRReader& in) {
  WithLine("Failed to unserialize READ3res", [&] {
    res.status = in.UInt();
    Deserialize(res.file_attributes, in);
    if (res.status != kNfs3Ok) return;
    res.count = in.UInt();
    res.eof = ReadBool(in);
    res.data.clear();
    in.VarLenData(res.data);
  });
}

void Deserialize(WRITE3res& res, CXDRReader& in) {
  res.status = in.UInt();
  Deserialize(res.file_wcc, in);
  if (res.status != kNfs3Ok) return;
  res.count = in.UInt();
  res.committed = in.UInt();
  ReadVerifier(res.verf, in);
}

void Deserialize(CREATE3res& res, CXDRReader& in) {
  WithLine("Failed to de-serialize CREATE3Res structure.", [&] { ReadCreateLike(res, in); });
}

void DeserializeMkDirRes(MKDIR3res& res, CXDRReader& in) {
  WithLine("Failed to de-serialize MKDIR3Res structure.", [&] { ReadCreateLike(res, in); });
}

void Deserialize(REMOVE3res& res, CXDRReader& in) {
  WithLine("Failed to de-serialize REMOVE3Res structure.", [&] {
    res.status = in.UInt();
    Deserialize(res.dir_wcc, in);
  });
}

void DeserializeRmDirRes(RMDIR3res& res, CXDRReader& in) {
  WithLine("Failed to de-serialize RMDIR3res structure.", [&] {
    res.status = in.UInt();
    Deserialize(res.dir_wcc, in);
  });
}

void Deserialize(RENAME3res& res, CXDRReader& in) {
  WithLine("Failed to de-serialize RENAME3res structure.", [&] {
    res.status = in.UInt();
    Deserialize(res.fromdir_wcc, in);
    Deserialize(res.todir_wcc, in);
  });
}

void Deserialize(READDIRPLUS3res& res, CXDRReader& in) {
  res.eof = true;
  res.status = in.UInt();
  Deserialize(res.dir_attributes, in);
  if (res.status != kNfs3Ok) return;
  ReadVerifier(res.cookieverf, in);
  Deserialize(res.entries, in);
  res.eof = ReadBool(in);
}

void Deserialize(FSSTAT3res& res, CXDRReader& in) {
  res.status = in.UInt();
  Deserialize(res.obj_attributes, in);
  if (res.status != kNfs3Ok) return;
  res.tbytes = in.UInt64();
  res.fbytes = in.UInt64();
  res.abytes = in.UInt64();
  res.tfiles = in.UInt64();
  res.ffiles = in.UInt64();
  res.afiles = in.UInt64();
  res.invarsec = in.UInt();
}

void Deserialize(FSINFO3res& res, CXDRReader& in) {
  WithLine("Failed to unserialize FSINFO3res structure.", [&] {
    res.status = in.UInt();
    Deserialize(res.obj_attributes, in);
    if (res.status != kNfs3Ok) return;
    res.rtmax = in.UInt();
    res.rtpref = in.UInt();
    res.rtmult = in.UInt();
    res.wtmax = in.UInt();
    res.wtpref = in.UInt();
    res.wtmult = in.UInt();
    res.dtpref = in.UInt();
    res.maxfilesize = in.UInt64();
    ReadTime(res.time_delta, in);
    res.properties = in.UInt();
  });
}

void Deserialize(COMMIT3res& res, CXDRReader& in) {
  WithLine("Failed to unserialize COMMIT3res", [&] {
    res.status = in.UInt();
    Deserialize(res.file_wcc, in);
    if (res.status == kNfs3Ok) ReadVerifier(res.verf, in);
  });
}

}  // namespace nfs
