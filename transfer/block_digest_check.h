// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "io/area/area.h"

namespace alglib::calc {

class md5_gatherer_t;

// Checks each plain data block of the area against the MD5 digest its backup recorded. A stored
// block whose bytes were damaged in the backup file, and that neither decryption nor decompression
// refused (an uncompressed block never is), would otherwise be written as the file's content and
// the file reported restored. Blocks without a digest or with a digest of another length, blocks
// still encrypted or packed, sparse blocks and filler areas pass unchecked. Runs on the processing
// thread that made the bytes plain, so a damaged block fails the file before the writer gets it.
// "The restored bytes of block [%1] do not match its digest: the backup is damaged. Offset: [%2].
// Recorded digest: [%3]. Digest of the bytes: [%4]." for the first block that differs.
void VerifyBlockDigests(const io::area::IArea& area);
// The same, digesting the area's blocks together with those other threads hand the gatherer.
void VerifyBlockDigests(const io::area::IArea& area, md5_gatherer_t& gatherer);
// The same check of one block, for readers that make blocks plain themselves.
void VerifyBlockDigest(io::block::CFibBlock& block);
void VerifyBlockDigest(io::block::CFibBlock& block, md5_gatherer_t& gatherer);

}  // namespace alglib::calc
