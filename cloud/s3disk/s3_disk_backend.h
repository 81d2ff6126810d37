// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace disklib::amazon_s3 {

// Fills the dispatcher's "AmazonS3Disk://" row.
void InstallS3DiskBackend();

}  // namespace disklib::amazon_s3
