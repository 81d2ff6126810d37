// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace fslib {

// Registers the cloud back-ends (S3) with the path factory; called once at
// program start, before any path is opened.
void InstallCloudFsBackends();

}  // namespace fslib
