// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/perf/event_ids.h"

// The performance-log ids of the codecs and the digest, from the one
// registry of event ids.
namespace alglib {

using perf::kEvtDigestEnter;
using perf::kEvtDigestExit;
using perf::kEvtLz4CompressEnter;
using perf::kEvtLz4CompressExit;
using perf::kEvtLz4CrcEnter;
using perf::kEvtLz4CrcExit;
using perf::kEvtLz4DecompressEnter;
using perf::kEvtLz4DecompressExit;
using perf::kEvtRleCompressEnter;
using perf::kEvtRleCompressExit;
using perf::kEvtRleDecompressEnter;
using perf::kEvtRleDecompressExit;
using perf::kEvtZlibCompressEnter;
using perf::kEvtZlibCompressExit;
using perf::kEvtZlibDecompressEnter;
using perf::kEvtZlibDecompressExit;

}  // namespace alglib
