// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/disk/flat_vmdk_descriptor.h"

#include <exception>

#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "io/disk/disk_geometry.h"
#include "io/disk/vmdk_desc.h"

namespace nfc::disk {

// Builds the text of a VMDK descriptor for a disk whose data lies in one file. The constructor
// only stores the path and size; compose derives the sector count and CHS values from that size,
// appends the header, extent and disk database lines in order, and returns the text as bytes. No
// text is kept, so each call asks for a new content ID and UUID.
flat_vmdk_descriptor_t::flat_vmdk_descriptor_t(std::string extentPath, std::uint64_t extentSize)
    : m_extentPath(std::move(extentPath)), m_extentSize(extentSize) {}

std::shared_ptr<cnt::array_t<char>> flat_vmdk_descriptor_t::compose() const {
  try {
    const io::disk::chs_geometry_t geometry(m_extentSize);
    std::string text;
    vmdk_desc::append_line(text, "#Disk DescriptorFile");
    vmdk_desc::append_pair(text, "version", "1", false);
    vmdk_desc::append_pair(text, "CID", vmdk_desc::make_cid(), false);
    // In a VMDK descriptor this value means that the disk has no parent.
    vmdk_desc::append_pair(text, "parentCID", "ffffffff", false);
    vmdk_desc::append_pair(text, "createType", "vmfs", true);
    vmdk_desc::append_empty_line(text);
    vmdk_desc::append_line(text, "# Extent description");
    // With 2048 total sectors and the path a-flat.vmdk this gives RW 2048 VMFS "a-flat.vmdk" 0,
    // the last number being the offset at which the data starts in the extent.
    vmdk_desc::append_line(text, "RW " + util::to_str(geometry.GetTotalSectors()) + " VMFS \"" + m_extentPath + "\" 0");
    vmdk_desc::append_empty_line(text);
    vmdk_desc::append_line(text, "# The Disk Data Base");
    vmdk_desc::append_line(text, "#DDB");
    vmdk_desc::append_empty_line(text);
    vmdk_desc::append_spaced_pair(text, "ddb.virtualHWVersion", "4", true);
    vmdk_desc::append_spaced_pair(text, "ddb.toolsVersion", "6531", true);
    vmdk_desc::append_spaced_pair(text, "ddb.uuid", vmdk_desc::make_uuid(), true);
    vmdk_desc::append_spaced_number(text, "ddb.geometry.cylinders", geometry.GetCylinders());
    vmdk_desc::append_spaced_number(text, "ddb.geometry.heads", geometry.GetHeads());
    vmdk_desc::append_spaced_number(text, "ddb.geometry.sectors", geometry.GetSectorsPerTrack());
    vmdk_desc::append_spaced_pair(text, "ddb.adapterType", "lsilogic", true);
    return vmdk_desc::to_byte_array(text);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Unable to compose flat VMDK descriptor. Extent path: [%1]. Extent size: [%2].", m_extentPath,
                          m_extentSize, e);
  }
}

}  // namespace nfc::disk
