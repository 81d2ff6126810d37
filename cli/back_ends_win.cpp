// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/driver.h"
#include "cloud/cloud_fs_backends.h"
#include "cloud/s3disk/s3_disk_backend.h"
#include "ddboost/ddboostfs_operations.h"
#include "disks/devices/device_sources.h"
#include "disks/devices/physical_drive.h"
#include "disks/disk_path_dispatcher.h"
#include "disks/multi_path_fs_operations.h"
#include "disks/vmfs/device_lun.h"
#include "disks/vmfs/vmfs_san_disk.h"
#include "fs/nullfs/nullfs_install.h"
#include "httpfs/vi_httpfs_operations.h"
#include "nfs/fs/nfs_operations.h"
#include "restore/vhd_item_restore.h"
#include "storeonce/storeoncefs_operations.h"
#include "vddk/fs/vddkfs_operations.h"
#include "vddk/vddk_disk.h"
#include "vddk/vddk_path_spec.h"
#include "vsphere/nfcdisk/nfc_disk.h"
#include "vsphere/nfcfs/nfcfs_operations.h"

void InstallBackEnds() {
  fslib::ddboostfs::InstallDDBoostFsBackend();
  fslib::storeoncefs::InstallStoreOnceFsBackend();
  fslib::InstallCloudFsBackends();
  disklib::amazon_s3::InstallS3DiskBackend();
  fslib::nfcfs::InstallNfcFsBackend();
  disklib::nfc::InstallNfcDiskBackend();
  fslib::nullfs::InstallNullFsBackend();
  fslib::vddkfs::InstallVddkFsBackend();
  fslib::multi::InstallMultiPathFsBackend();
  fslib::httpfs::InstallViHttpFsBackend();
  // NFS shares are reached by this program alone; the "nfs://" disk row comes with them.
  fslib::nfs::InstallNfsFsBackends();
  // Only here are a datastore's LUNs local drives.
  disklib::vmfs_san::InstallVmfsSanDiskBackend(disklib::vmfs_san::MakeDeviceLunOpener());
  disklib::vddk::InstallVddkDiskBackend();
  // Drives, partitions and volumes of this machine, as disks and as sources of emulated disks.
  disklib::win_dev::InstallWindowsDeviceBackends();
  // A hot-added disk is a local drive of this machine.
  disklib::SetDiskBackendMaker(disklib::disk_backend_t::hotadd,
                               [](const std::string& path, bool readOnly,
                                  const disklib::disk_open_context_t&) -> std::shared_ptr<io::disk::disk_t> {
                                 const std::string device = disklib::vddk::ParseHotAddPath(path);
                                 return readOnly ? disklib::win_dev::CreateDevice(device, false)
                                                 : disklib::win_dev::CreateWritableDevice(device, true);
                               });
  // This program writes a backed-up VHD or VHDX disk item as an image of its kind.
  restore::SetVhdItemRestoreEnabled(true);
}
