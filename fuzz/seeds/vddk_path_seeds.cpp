// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the "vddk://" disk path texts: every element with every attribute,
// the bare required set, and the loose forms the parser accepts.
#include <string>

#include "fuzz/seeds/seed_registry.h"

namespace fuzzseeds {
namespace {

std::string Path(const std::string& viConn, const std::string& transports, const std::string& readBuffer) {
  return "vddk://<vddkConnSpec><viConn " + viConn +
         " /><vmxPath datacenterRef=\"datacenter-2\" datacenterInventoryPath=\"/DC\" snapshotRef=\"snapshot-7\" "
         "datastoreName=\"ds0\" path=\"vm/vm.vmx\" vmRef=\"vm-42\" biosUuid=\"4211\" />"
         "<vmdkPath datastoreName=\"ds1\" path=\"vm/vm.vmdk\" datastoreBlockSizeMb=\"8\" /><transports " +
         transports + " /><readBuffer " + readBuffer + " /></vddkConnSpec>";
}

void vddk_path_seeds(const seeds_t& seeds) {
  seeds.add("full", Path("name=\"vc1\" authdPort=\"902\" vicPort=\"443\"",
                         "seq=\"san;hotadd;nbd\" nbdCompressionType=\"zlib\" asyncIo=\"true\"", "size=\"1048576\""));
  seeds.add("required-only", Path("name=\"vc1\" authdPort=\"902\"", "seq=\"\"", "size=\"0\""));
  seeds.add("loose-values", Path("name=\"vc1\" authdPort=\"902\" vicPort=\"x\"", "seq=\"san;;nbd;\" asyncIo=\"yes\"",
                                 "size=\"  99999999999x\""));
  seeds.add("upper-prefix", "VDDK://<vddkConnSpec><viConn name=\"a\" authdPort=\"1\" /></vddkConnSpec>");
}

const registration_t registration{{"vddk_path_fuzz", vddk_path_seeds}};

}  // namespace
}  // namespace fuzzseeds
