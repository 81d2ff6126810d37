// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/channels.h"

#include "logging/debug_output_log.h"

namespace logging::channels {

// Never destroyed: objects released during exit (storages held by process-wide caches, threads
// joined by their owners) still log after the statics made later than them are gone.
#define EXTRACT_LOG_CHANNEL(name, tag)                          \
  const channel_t& name() {                                     \
    static const channel_t* const channel = new channel_t(tag); \
    return *channel;                                            \
  }

// Gives each channel an accessor with a function-local static pointer: the first call creates the
// channel, threads that arrive meanwhile wait for it, and later calls return the same object. The
// macro's accessors pass just a tag, while the two written out below it need another constructor.
// An equal tag does not make an equal channel: vcb and vcb2 have separate line formats.
EXTRACT_LOG_CHANNEL(general, "")
EXTRACT_LOG_CHANNEL(startup, "")
EXTRACT_LOG_CHANNEL(vs, "vs")
EXTRACT_LOG_CHANNEL(dmn, "dmn")
EXTRACT_LOG_CHANNEL(cli, "cli")
EXTRACT_LOG_CHANNEL(stg, "stg")
EXTRACT_LOG_CHANNEL(alg, "alg")
EXTRACT_LOG_CHANNEL(fs, "fs ")
EXTRACT_LOG_CHANNEL(aws, "aws")
EXTRACT_LOG_CHANNEL(net, "net")
EXTRACT_LOG_CHANNEL(nfc, "nfc")
EXTRACT_LOG_CHANNEL(vim, "vim")
EXTRACT_LOG_CHANNEL(srv, "srv")
EXTRACT_LOG_CHANNEL(prt, "prt")
EXTRACT_LOG_CHANNEL(vcb, "vcb")
EXTRACT_LOG_CHANNEL(vcb2, "vcb")
EXTRACT_LOG_CHANNEL(drv, "drv")
EXTRACT_LOG_CHANNEL(cpl, "cpl")
EXTRACT_LOG_CHANNEL(bkp, "bkp")
EXTRACT_LOG_CHANNEL(nfs, "nfs")
EXTRACT_LOG_CHANNEL(rpc, "rpc")
EXTRACT_LOG_CHANNEL(vhd, "vhd")
EXTRACT_LOG_CHANNEL(azure, "azure")
EXTRACT_LOG_CHANNEL(mnt, "mnt")
EXTRACT_LOG_CHANNEL(dt, "dt ")
EXTRACT_LOG_CHANNEL(vmstream, "vmstream")
EXTRACT_LOG_CHANNEL(web_srv, "web_srv")
EXTRACT_LOG_CHANNEL(dsk, "dsk")
EXTRACT_LOG_CHANNEL(vdl, "vdl")
EXTRACT_LOG_CHANNEL(ddboost, "ddboost")
EXTRACT_LOG_CHANNEL(storeonce, "storeonce")
EXTRACT_LOG_CHANNEL(vixlib, "vixlib")

#undef EXTRACT_LOG_CHANNEL

const channel_t& vixlib2() {
  // Calling vixlib() here makes sure the source channel exists before it is copied, whichever
  // accessor is used first.
  static const channel_t* const channel = new channel_t(vixlib());
  return *channel;
}

const channel_t& dbg() {
  // The channel holds a reference to this separate log, and as the channel is never deleted, the
  // log lasts until the process ends.
  static const channel_t* const channel =
      new channel_t("dbg", std::make_shared<log_t>(std::make_shared<receiver::COutputDebugStringLog>()));
  return *channel;
}

}  // namespace logging::channels
