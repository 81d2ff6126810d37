// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "logging/channel.h"

// The system's channels, one per tag. Each is built on first use (so it
// exists before any use, static initialisation included) and is never
// destroyed, so what is released during exit can still log; all but dbg()
// write to the process log.
namespace logging::channels {

// The general channel (empty tag): set-up messages, options, thread records
// and the messages of most lower layers.
const channel_t& general();
// Empty tag as well: the start-up description of the system.
const channel_t& startup();
// "vs": texts of exceptions that end a command.
const channel_t& vs();
// "dmn": buffer pools and asynchronous area processing.
const channel_t& dmn();
// "cli": console output, log set-up, devices, file-system helpers, restore streams.
const channel_t& cli();
// "stg": the storage library.
const channel_t& stg();
// "alg": keys, encryption, digests, compression, pipeline, network transport.
const channel_t& alg();
// "fs " (with a blank): file-system back-ends.
const channel_t& fs();
// "aws": REST foundation and S3 client.
const channel_t& aws();
// "net": network transport and REST foundation.
const channel_t& net();
// "nfc": NFC client and back-end.
const channel_t& nfc();
// "vim": vSphere management client.
const channel_t& vim();
// "dbg": a log of its own over the debug-output receiver.
const channel_t& dbg();

// Tags nothing in the system writes to yet.
const channel_t& srv();
const channel_t& prt();
const channel_t& vcb();
const channel_t& vcb2();  // a second "vcb" channel
const channel_t& drv();
const channel_t& cpl();
const channel_t& bkp();
const channel_t& nfs();
const channel_t& rpc();
const channel_t& vhd();
const channel_t& azure();
const channel_t& mnt();
const channel_t& dt();  // "dt " with a blank
const channel_t& vmstream();
const channel_t& web_srv();

// Disk formats and emulation, the disk library and the appliance back-ends;
// their portable code logs in both builds.
const channel_t& dsk();
const channel_t& vdl();
const channel_t& ddboost();
const channel_t& storeonce();
const channel_t& vixlib();
// A copy of "vixlib": its tag, on its log.
const channel_t& vixlib2();

}  // namespace logging::channels
