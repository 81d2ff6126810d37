// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/remote/prov_file_restore_point.h"

#include <cstring>

#include "StgLib/stglib/remote/proxy_archive_restore_layer.h"
#include "StgLib/stglib/remote/proxy_restore_layer.h"
#include "StgLib/stglib/shared/extfs/fib_src_restore_info.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptors.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "core/util/checked_cast.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/cnt/props_dictionary.h"
#include "io/digest/digests_array.h"

namespace stglib::pod {

namespace {

using protocol::args_ptr_t;
using protocol::CFastBufferStream;

// Serves a file restore point to remote callers: Invoke matches the method name, unpacks the
// arguments, calls the restore point and stores the answer under fixed names. Init has to come
// first, because the handlers reach the restore point through Impl, which throws when there is
// none. Longer handlers have their own functions, and AddRestoreLayer works in the opposite
// direction as well, turning an object id from the caller into a proxy that the restore point can
// use. Some blobs are first copied into memory of their own, so that what is decoded from them
// does not depend on the request's buffer.
std::shared_ptr<std::vector<char>> copy_blob(const protocol::fast_buffer_ptr_t& blob) {
  auto bytes = std::make_shared<std::vector<char>>(blob->GetData(), blob->GetData() + blob->GetSize());
  return bytes;
}

}  // namespace

// The reader may be null; AddRestoreLayer then uses the plain layer proxy. A second call replaces
// both objects.
void CProvFileRestorePoint::Init(std::shared_ptr<shared::IFileRestorePoint> restorePoint,
                                 std::shared_ptr<shared::IArchBlockReader> archReader) {
  m_restorePoint = std::move(restorePoint);
  m_archReader = std::move(archReader);
}

// The method name serves only the error text. The reference returned is backed by m_restorePoint,
// so it must not be kept beyond the current call.
shared::IFileRestorePoint& CProvFileRestorePoint::Impl(const char* method) const {
  if (!m_restorePoint)
    throw exc::runtime_exc_t("Implementation object is not initialized in CProvFileRestorePoint::%1.", method);
  return *m_restorePoint;
}

// Names are compared exactly, including case. Methods without an answer leave the result container
// untouched, and an unknown name throws, so a misspelt call cannot pass for an empty success.
void CProvFileRestorePoint::Invoke(const std::string& method, const args_ptr_t& args, const args_ptr_t& result) {
  if (method == "UpdateFileSize") {
    Impl("UpdateFileSize").UpdateFileSize(args->GetArgUInt64("NewSize"), args->GetArgBool("FinalValue"));
  } else if (method == "AddRestoreLayer") {
    AddRestoreLayer(args, result);
  } else if (method == "GetTotalBlocksNum") {
    result->SetArg("Result", Impl("GetTotalBlocksNum").GetTotalBlocksNum());
  } else if (method == "GetArchBlocksNum") {
    result->SetArg("Result", Impl("GetArchBlocksNum").GetArchBlocksNum());
  } else if (method == "GetArchBlocksTotalSize") {
    result->SetArg("Result", Impl("GetArchBlocksTotalSize").GetArchBlocksTotalSize());
  } else if (method == "IsBlockInitialized") {
    result->SetArg("Result", Impl("IsBlockInitialized").IsBlockInitialized(args->GetArgUInt64("BlockId")));
  } else if (method == "SetBlockDescriptor") {
    // Fetched before the arguments are read, so a missing restore point is reported ahead of any
    // argument error.
    shared::IFileRestorePoint& impl = Impl("SetBlockDescriptor");
    const std::uint64_t blockId = args->GetArgUInt64("BlockId");
    CFastBufferStream descriptor(args->GetBlob("BlockDescriptor"));
    impl.SetBlockDescriptor(blockId, shared::SBlockRestoreDescriptor::Deserialize(descriptor));
  } else if (method == "SetCompleted") {
    shared::IFileRestorePoint& impl = Impl("SetCompleted");
    std::shared_ptr<shared::CFibSrcRestoreInfo> info;
    // FibInfo is optional: when the caller leaves it out, SetCompleted receives a null pointer.
    if (args->HasArg("FibInfo")) info = shared::CFibSrcRestoreInfo::Deserialize(copy_blob(args->GetBlob("FibInfo")));
    impl.SetCompleted(info);
  } else if (method == "SetProps") {
    shared::IFileRestorePoint& impl = Impl("SetProps");
    impl.SetProps(cnt::CPropsDictionary::Deserialize(copy_blob(args->GetBlob("Props"))));
  } else if (method == "GetInitializedBlocksMask") {
    result->SetBlob("BitMask", SerializeToBlob(*Impl("GetInitializedBlocksMask").GetInitializedBlocksMask()));
  } else if (method == "GetArchBlocksMask") {
    result->SetBlob("BitMask", SerializeToBlob(*Impl("GetArchBlocksMask").GetArchBlocksMask()));
  } else if (method == "GetStdBlockSize") {
    // This answer goes out as 32 bits and under "BlockSize", not "Result". A size above 4294967295
    // throws instead of being cut short.
    result->SetArg("BlockSize", util::checked_cast<std::uint32_t>(Impl("GetStdBlockSize").GetStdBlockSize()));
  } else if (method == "SetBlocksDescriptors") {
    shared::IFileRestorePoint& impl = Impl("SetBlocksDescriptors");
    CFastBufferStream list(args->GetBlob("Descriptors"));
    impl.SetBlocksDescriptors(shared::CBlockRestoreDescriptorsList::Deserialize(list));
  } else if (method == "GetInitializedBlocksInfo") {
    GetInitializedBlocksInfo(args, result);
  } else if (method == "GetFileSize") {
    result->SetArg("Result", Impl("GetFileSize").GetFileSize());
  } else if (method == "GetBlockDescriptors") {
    GetBlockDescriptors(args, result);
  } else if (method == "GetDigests") {
    result->SetBlob("Digests", SerializeToBlob(*Impl("GetDigests").GetDigests()));
  } else {
    throw exc::runtime_exc_t("Method %1 was not found in CProvFileRestorePoint.", method);
  }
}

void CProvFileRestorePoint::AddRestoreLayer(const args_ptr_t& args, const args_ptr_t& result) {
  shared::IFileRestorePoint& impl = Impl("AddRestoreLayer");
  const std::uint64_t objId = args->GetArgUInt64("StgExtObjId");
  if (objId == 0) throw exc::runtime_exc_t("Cannot get stub StgExtent object.");
  // The proxy is bound to the connection this object serves, so calls on the layer go out over
  // that same connection.
  std::shared_ptr<shared::IRestoreLayer> layer =
      CreateExtentProxyObject<shared::IRestoreLayer, CProxyRestoreLayer>(m_connection, objId);
  // The wrapper takes the plain proxy as its inner layer, so with a reader present the restore
  // point sees only the wrapper.
  if (m_archReader) layer = std::make_shared<CProxyArchiveRestoreLayer>(layer, m_archReader);
  // The braces let the compiler refuse a return type that would not fit 64 bits; the cast then
  // checks at run time that the value fits the 32 bits sent.
  result->SetArg("Size", util::checked_cast<std::uint32_t>(std::uint64_t{impl.AddRestoreLayer(layer)}));
}

void CProvFileRestorePoint::GetInitializedBlocksInfo(const args_ptr_t& args, const args_ptr_t& result) {
  shared::IFileRestorePoint& impl = Impl("GetInitializedBlocksInfo");
  const protocol::fast_buffer_ptr_t map = args->GetBlob("MapFirst");
  // Block ids take 8 bytes each, so a 40-byte map backs a count of up to 5, and 6 throws; 47 bytes
  // still give 5, as the division drops the rest. Dividing the size, not multiplying the count,
  // keeps a huge count from overflowing the check.
  const std::uint64_t count = args->GetArgUInt64("Count");
  // The answer is sized from the count: a count the ids cannot back would take memory for nothing.
  if (count > map->GetSize() / sizeof(std::uint64_t))
    throw exc::runtime_exc_t("The block ids of \"MapFirst\" are %1 bytes, too few for \"Count\" %2.", map->GetSize(),
                             count);
  CFastBufferStream ids(map);
  // The answer holds one byte per id, in the order of the ids: for ids 7, 3, 9 with only 3
  // initialized it is 0, 1, 0. A count of 0 gives an empty blob.
  auto answer = std::make_shared<protocol::CFastBuffer>(count);
  for (std::uint64_t i = 0; i < count; ++i)
    answer->GetData()[i] = impl.IsBlockInitialized(ids.ReadValue<std::uint64_t>()) ? 1 : 0;
  result->SetBlob("MapSecond", answer);
}

// Sends the descriptors in pages. The caller starts at FirstBlockId and repeats the call with
// NextBlockId for as long as an answer contains one.
void CProvFileRestorePoint::GetBlockDescriptors(const args_ptr_t& args, const args_ptr_t& result) {
  const std::shared_ptr<shared::CBlockRestoreDescriptorsArray> descriptors =
      Impl("GetBlockDescriptors").GetBlockDescriptors();
  std::uint64_t index = args->GetArgUInt64("FirstBlockId");
  std::uint32_t entries = 0;
  CFastBufferStream out;
  // The limit counts entries written, not indexes visited, so a sparse array may be scanned far in
  // one call. A start at or past the end skips the loop and gives BlocksNum 0.
  while (index < descriptors->GetCount() && entries < kMaxDescriptorsPerAnswer) {
    if (descriptors->IsSet(index)) {
      // Unset blocks are left out, so each descriptor must be preceded by its own block id for the
      // reader to place it.
      out.WriteValue(util::checked_cast<std::uint32_t>(index));
      descriptors->GetDescriptor(index).Serialize(out);
      ++entries;
    }
    // Moves on after a written entry too, so the index already names the first block of the next
    // page and no entry is sent twice.
    ++index;
  }
  result->SetBlob("Descriptors", out.GetBuffer());
  result->SetArg("BlocksNum", entries);
  // With 10 blocks, a page that fills up at index 6 gives NextBlockId 7; one that fills up at
  // index 9 leaves the index at 10 and gives none. The blocks left may all be unset, in which case
  // the next page is empty.
  if (entries == kMaxDescriptorsPerAnswer && index < descriptors->GetCount()) result->SetArg("NextBlockId", index);
}

}  // namespace stglib::pod
