// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the monolithicFlat VMDK descriptor: what a resize writes, a
// descriptor with the lines other writers add, and extent lines this reader
// refuses (another type, an offset, a name out of the folder).
#include <string>

#include "disks/vmdk/monolithic_flat_vmdk.h"
#include "fuzz/seeds/seed_registry.h"

namespace fuzzseeds {
namespace {

void vmdk_descriptor_seeds(const seeds_t& seeds) {
  const std::string written = disklib::vmdk::MakeFlatDescriptor(2048, L"disk-flat.vmdk");
  seeds.add("written", written);
  seeds.add("other-writers",
            "# Disk DescriptorFile\r\nversion=1\r\nCID=12345678\r\nparentCID=ffffffff\r\n"
            "createType=\"monolithicFlat\"\r\n\r\n# Extent description\r\nRW\t4194304\tFLAT\t\"a b-flat.vmdk\"\t0\r\n\r\n"
            "# The Disk Data Base\r\nddb.virtualHWVersion = \"4\"\r\nddb.geometry.cylinders = \"4161\"\r\n");
  const std::string head = "version=1\ncreateType=\"monolithicFlat\"\n";
  seeds.add("sparse-extent", head + "RW 2048 SPARSE \"disk-s001.vmdk\"\n");
  seeds.add("zero-extent", head + "RW 2048 ZERO\n");
  seeds.add("offset", head + "RW 2048 FLAT \"disk-flat.vmdk\" 2048\n");
  seeds.add("outside", head + "RW 2048 FLAT \"../../outside/secret.bin\" 0\n");
  seeds.add("two-extents", head + "RW 2048 FLAT \"a\" 0\nRW 2048 FLAT \"b\" 0\n");
}

const registration_t registration{{"vmdk_descriptor_fuzz", vmdk_descriptor_seeds}};

}  // namespace
}  // namespace fuzzseeds
