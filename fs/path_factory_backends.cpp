#include "fs/path_factory.h"

namespace fslib::detail {

fs_backend_maker_t BuiltInFsBackendMaker(fs_backend_t backend) {
  switch (backend) {
    default:
      return nullptr;
  }
}

}  // namespace fslib::detail
