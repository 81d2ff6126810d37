// The two calls the restore-storage proxy makes of the file-layer proxy's unit, for as long as that
// unit is not in this library: they go to pod_test::stand_in_file_layer_t.
#include "tests/StgLib/pod/file_layer_proxy_stand_in.h"
#include "StgLib/stglib/pod/proxy_restore_stg.h"

namespace stglib::pod {

std::shared_ptr<shared::IFileLayer> CreateFileLayerProxy(const std::shared_ptr<CPodInvoker>& connection,
                                                         std::uint64_t objId) {
  return CreateExtentProxyObject<shared::IFileLayer, pod_test::stand_in_file_layer_t>(connection, objId);
}

void SetFileLayerArchiveReader(shared::IFileLayer& layer, std::shared_ptr<shared::IArchBlockReader> reader) {
  auto& standIn = dynamic_cast<pod_test::stand_in_file_layer_t&>(layer);
  standIn.archiveReaderSet = true;
  standIn.archiveReader = std::move(reader);
}

}  // namespace stglib::pod
