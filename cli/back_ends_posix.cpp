// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/driver.h"
#include "cloud/cloud_fs_backends.h"
#include "cloud/s3disk/s3_disk_backend.h"
#include "vsphere/nfcdisk/nfc_disk.h"
#include "vsphere/nfcfs/nfcfs_operations.h"

// The Linux program reaches no NFS shares, storage units or StoreOnce stores.
void InstallBackEnds() {
  fslib::InstallCloudFsBackends();
  disklib::amazon_s3::InstallS3DiskBackend();
  fslib::nfcfs::InstallNfcFsBackend();
  disklib::nfc::InstallNfcDiskBackend();
}
