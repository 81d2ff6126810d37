// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace stglib {
class CStgItemPath;
}
namespace stglib::shared {
class IFileRestorePoint;
class SBlockRestoreDescriptor;
}  // namespace stglib::shared
namespace stglib::tstg {
class CFibBlockInfo;
class IFib;
class IIntFib;
}  // namespace stglib::tstg

namespace backup {

struct SFibRecordingItem;
struct SSynthTarget;

// How a compiled FIB refers to a block of the source file: the batched compilation knows
// archives only, the full one also blocks inside other blocks and reserved blob places.
enum class EArchivedCompileMode { Archived, Full };

// Block references appended per call by the batched compilation.
inline constexpr std::uint64_t kArchivedCompileBatch = 1000;

// The new FIB's block `blockId` of `length` bytes, from the source block's restore descriptor:
// its digest and key set, and where it lies. A stored block must be of the current block format
// and its reference must fit in 32 bits; the batched compilation refuses a block inside another
// block, whose descriptor holds no reference of the kind it writes.
stglib::tstg::CFibBlockInfo MakeArchivedBlockInfo(const stglib::shared::SBlockRestoreDescriptor& descriptor,
                                                  std::uint64_t blockId, std::uint64_t length,
                                                  EArchivedCompileMode mode);

// Appends a block reference for every block of the source to the empty FIB: the first call
// carries blocks 0 to 1000, each later one the next 1000, the last what remains. `stopCheck`
// runs before each block.
void AppendArchivedBlocks(stglib::shared::IFileRestorePoint& source, stglib::tstg::IFib& fib,
                          const std::function<void()>& stopCheck);
// One block at a time; returns the number of blocks.
std::uint64_t AppendFullArchivedBlocks(stglib::shared::IFileRestorePoint& source, stglib::tstg::IIntFib& fib);

// The synthetic recorder's CompileArchivedFib and CompileFullArchivedFib: a new internal FIB
// `item` in the backup folder whose blocks refer to where the blocks of `sourceFileName`, as the
// restore point of `sourceFolders` gives them, already lie. Refused with a rollback, for an
// external item and when the FIB exists.
void CompileArchivedFib(const SSynthTarget& target, const std::vector<stglib::CStgItemPath>& sourceFolders,
                        const std::string& sourceFileName, const SFibRecordingItem& item);
void CompileFullArchivedFib(const SSynthTarget& target, const std::vector<stglib::CStgItemPath>& sourceFolders,
                            const std::string& sourceFileName, const SFibRecordingItem& item);

}  // namespace backup
