// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/perf_log_reader.h"

#include <cstring>
#include <unordered_map>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/posix/posix_file.h"
#include "logging/channels.h"
#include "logging/perf_events.h"

namespace perf {

namespace {

// Reads a binary performance log record by record and turns each one into an event with typed
// arguments and a display name. The reader takes a header and payload from its device, and
// MoveNext builds a CPerfEvent from them, whose constructor decodes the payload. The device's file
// position is the state of the walk: after a successful read it stands just past the current
// record. A record cut short is thrown to the caller, whereas a payload that does not decode costs
// only its remaining arguments. Name lookup stands apart and needs just an event id.
class posix_perf_log_device_t : public IPerfLogDevice {
 public:
  explicit posix_perf_log_device_t(posix::posix_file_ptr_t file) : m_file(std::move(file)) {}

  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    return static_cast<std::uint64_t>(m_file->read(buffer, static_cast<std::int64_t>(size)));
  }
  std::uint64_t Seek(std::int64_t distance, std::int32_t method) override {
    // Without this test the conditional below would treat an unknown method as a seek from the
    // end.
    if (method < 0 || method > 2)
      throw exc::runtime_exc_t("HostFS: Invalid move method: [%1]. File path: [%2].", method, m_file->get_path());
    return m_file->seek_to(distance, method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END);
  }
  std::uint64_t GetSize() override { return m_file->get_size(); }

 private:
  posix::posix_file_ptr_t m_file;
};

// Little-endian fields from a payload; every read checks what remains first.
class payload_reader_t {
 public:
  // Only the pointer is kept, so the payload must outlive this object and stay unresized.
  payload_reader_t(const std::uint8_t* data, std::uint64_t size) : m_data(data), m_size(size) {}

  bool AtEnd() const { return m_position >= m_size; }

  std::uint8_t ReadByte() {
    if (AtEnd())
      throw exc::runtime_exc_t("Failed to read byte from buffer : end of buffer read stream, buffer size '%1'.",
                               m_size);
    return m_data[m_position++];
  }
  std::int32_t ReadInt32() {
    std::int32_t value = 0;
    Take(&value, sizeof(value), "int");
    return value;
  }
  std::uint64_t ReadUInt64() {
    std::uint64_t value = 0;
    Take(&value, sizeof(value), "fsize");
    return value;
  }
  FILETIME ReadFiletime() {
    // The low half comes first in the payload, matching the field order of FILETIME.
    std::uint32_t halves[2] = {0, 0};
    Take(halves, sizeof(halves), "filetime");
    return FILETIME{halves[0], halves[1]};
  }
  // Up to the next NUL, which is consumed; the rest of the payload when there is none.
  std::string ReadString() {
    // Reached when a text type byte is the last byte of the payload. An empty text still has its
    // NUL, so it passes and yields an empty string.
    if (AtEnd())
      throw exc::runtime_exc_t("Failed to read string from buffer : end of buffer read stream, buffer size '%1'.",
                               m_size);
    const auto* begin = reinterpret_cast<const char*>(m_data + m_position);
    // The search is bounded by the remaining bytes because the file need not contain a NUL. With 4
    // payload bytes and the text "ab" plus NUL at position 1, the length is 2 and the position
    // moves to 4; without the NUL the payload has 3 bytes and the position stops at 3.
    const auto* nul = static_cast<const char*>(std::memchr(begin, 0, m_size - m_position));
    const std::uint64_t length = nul != nullptr ? static_cast<std::uint64_t>(nul - begin) : m_size - m_position;
    m_position += length + (nul != nullptr ? 1 : 0);
    return std::string(begin, length);
  }

 private:
  void Take(void* target, std::uint64_t size, const char* what) {
    if (AtEnd())
      throw exc::runtime_exc_t(util::str_format(
          "Failed to read %1 from buffer : end of buffer read stream, buffer size '%2'.", what, m_size));
    // Subtracting from the size cannot wrap, since AtEnd has already shown that the position is
    // below it. With 10 bytes and the position at 7, a 4-byte field finds 3 left and throws, and
    // the position stays where it was.
    if (m_size - m_position < size)
      throw exc::runtime_exc_t(util::str_format(
          "Failed to read %1 from buffer : end of buffer read stream, buffer size '%2', stream pointer '%3'.", what,
          m_size, m_position));
    // Values follow a one-byte type and so may start at any address; copying avoids a misaligned
    // access.
    std::memcpy(target, m_data + m_position, size);
    m_position += size;
  }

  const std::uint8_t* m_data;
  std::uint64_t m_size;
  std::uint64_t m_position = 0;
};

template <class Map>
const typename Map::mapped_type& find_arg(const Map& map, std::size_t position, const char* typeWord,
                                          std::int32_t eventId) {
  // Each argument type has its own map keyed by the argument's place in the record. Asking for an
  // int where a text stands therefore misses and throws, just as a place beyond the last argument
  // does.
  const auto found = map.find(position);
  if (found == map.end())
    throw exc::runtime_exc_t("Invalid argument id '%1', arg type '%2', event id '%3'.", position, typeWord, eventId);
  return found->second;
}

[[noreturn]] void throw_cut_short(std::uint64_t offset, std::uint64_t have, std::uint64_t need, const char* part) {
  throw exc::runtime_exc_t(
      util::str_format("Performance log record at offset %1 is cut short: %2 of %3 bytes of its %4 are in the file.",
                       offset, have, need, part));
}

const std::unordered_map<std::int32_t, const char*>& event_names() {
  // The table is built once, on the first lookup, and C++ makes that initialisation safe when
  // several threads arrive together. Afterwards it is only read, so lookups take no lock.
  static const std::unordered_map<std::int32_t, const char*> names = [] {
    std::unordered_map<std::int32_t, const char*> n = {
        // POSIX file operations (groups 0x100 and 0x200).
        {257, "seek (enter)"},
        {258, "seek (exit)"},
        {259, "read (enter)"},
        {260, "read (exit)"},
        {513, "CreateFile (enter)"},
        {514, "OpenFile (enter)"},
        {516, "CreateOrOpen (exit)"},
        // Agent commands.
        {1025, "AGENTCMD_CLICMD_ENTER"},
        {1026, "AGENTCMD_CLICMD_EXIT"},
        {1029, "command args"},
        // Codecs.
        {1536, "ZlibCompress (enter)"},
        {1537, "ZlibCompress (exit)"},
        {1538, "ZlibDecompress (enter)"},
        {1539, "ZlibDecompress (exit)"},
        {1540, "Lz4Compress (enter)"},
        {1541, "Lz4Compress (exit)"},
        {1542, "Lz4Compress (enter)"},
        {1543, "Lz4Compress (exit)"},
        {1544, "RleCompress (enter)"},
        {1545, "RleCompress (exit)"},
        {1546, "RleDecompress (enter)"},
        {1547, "RleDecompress (exit)"},
        // S3 client.
        {7937, "S3_CLIENT_REQUEST_BEGIN"},
        {7938, "S3_CLIENT_REQUEST_END"},
        {7939, "S3_CLIENT_REQUEST_ERR"},
        {7940, "S3_CLIENT_REQUEST_SEND_REQUEST"},
        {7941, "S3_CLIENT_REQUEST_RESPONSE_BEGIN"},
        {7942, "S3_CLIENT_REQUEST_RESPONSE_END"},
        {7946, "S3_CLIENT_REQUEST_RETRY_WAIT_BEGIN"},
        {7947, "S3_CLIENT_REQUEST_RETRY_WAIT_END"},
        // Threads, VDDK, digests, workload, memory, VMFS.
        {1281, "reader thread (enter)"},
        {1282, "reader thread (exit)"},
        {1283, "digest calc thread (enter)"},
        {1284, "compressor thread (enter)"},
        {1793, "VDDK wrapper (enter)"},
        {1794, "VDDK wrapper (exit)"},
        {1795, "VDDK command (enter)"},
        {1796, "VDDK command (exit)"},
        {2049, "Digest calculation (enter)"},
        {2050, "Digest calculation (exit)"},
        {2305, "Processor workload percent"},
        {2561, "Memory usage bytes"},
        {5889, "VMFS SAN disk read (enter)"},
        {5890, "VMFS SAN disk read (exit)"},
    };
    // The order of these names defines their ids, so inserting or removing one in the middle
    // renames every later event in the list. New names belong at the end.
    static const char* const cloud[] = {
        "CLOUD_CLIENT_DownloadFileAsync_BEGIN",
        "CLOUD_CLIENT_DownloadFileAsync_END",
        "CLOUD_CLIENT_DownloadFileAsync_ERR",
        "CLOUD_CLIENT_DownloadFileAsyncBlock_BEGIN",
        "CLOUD_CLIENT_DownloadFileAsyncBlock_END",
        "CLOUD_CLIENT_DownloadFileAsyncBlock_ERR",
        "CLOUD_CLIENT_UploadFileAsync_BEGIN",
        "CLOUD_CLIENT_UploadFileAsync_END",
        "CLOUD_CLIENT_UploadFileAsync_ERR",
        "CLOUD_CLIENT_CopyFileAsync_BEGIN",
        "CLOUD_CLIENT_CopyFileAsync_END",
        "CLOUD_CLIENT_CopyFileAsync_ERR",
        "CLOUD_CLIENT_DeleteFileAsync_BEGIN",
        "CLOUD_CLIENT_DeleteFileAsync_END",
        "CLOUD_CLIENT_DeleteFileAsync_ERR",
        "CLOUD_CLIENT_DeleteFolderAsync_BEGIN",
        "CLOUD_CLIENT_DeleteFolderAsync_END",
        "CLOUD_CLIENT_DeleteFolderAsync_ERR",
        "CLOUD_CLIENT_GetFileSize_BEGIN",
        "CLOUD_CLIENT_GetFileSize_END",
        "CLOUD_CLIENT_GetFileSize_ERR",
        "CLOUD_CLIENT_GetFolderSize_BEGIN",
        "CLOUD_CLIENT_GetFolderSize_END",
        "CLOUD_CLIENT_GetFolderSize_ERR",
        "CLOUD_CLIENT_IsFileExist_BEGIN",
        "CLOUD_CLIENT_IsFileExist_END",
        "CLOUD_CLIENT_IsFileExist_ERR",
        "CLOUD_CLIENT_IsFolderExist_BEGIN",
        "CLOUD_CLIENT_IsFolderExist_END",
        "CLOUD_CLIENT_IsFolderExist_ERR",
        "CLOUD_CLIENT_CreateFolderAsync_BEGIN",
        "CLOUD_CLIENT_CreateFolderAsync_END",
        "CLOUD_CLIENT_CreateFolderAsync_ERR",
        "CLOUD_CLIENT_QueryFolder_BEGIN",
        "CLOUD_CLIENT_QueryFolder_END",
        "CLOUD_CLIENT_QueryFolder_ERR",
        "CLOUD_CLIENT_GetStorageQuota_BEGIN",
        "CLOUD_CLIENT_GetStorageQuota_END",
        "CLOUD_CLIENT_GetStorageQuota_ERR",
        "CLOUD_CLIENT_GetConcurrentTaskLimit_BEGIN",
        "CLOUD_CLIENT_GetConcurrentTaskLimit_END",
        "CLOUD_CLIENT_GetConcurrentTaskLimit_ERR",
    };
    // The 42 names take ids 7681 to 7722.
    std::int32_t id = 7681;
    for (const char* name : cloud) n.emplace(id++, name);
    static const char* const download[] = {
        "CLOUD_CLIENT_CloudDownload_BEGIN",          "CLOUD_CLIENT_CloudDownload_END",
        "CLOUD_CLIENT_CloudDownload_Read_BEGIN",     "CLOUD_CLIENT_CloudDownload_Read_END",
        "CLOUD_CLIENT_CloudDownload_Read_ERR",       "CLOUD_CLIENT_CloudDownload_ObjectSize_BEGIN",
        "CLOUD_CLIENT_CloudDownload_ObjectSize_END", "CLOUD_CLIENT_CloudDownload_ObjectSize_ERR",
    };
    // Numbering restarts after a gap, and ids 7723 to 7739 have no name. Because emplace keeps the
    // first entry for a key, a list that grew into the next range would hide the names there
    // without an error.
    id = 7740;
    for (const char* name : download) n.emplace(id++, name);
    static const char* const upload[] = {
        "CLOUD_CLIENT_CloudUpload_BEGIN",        "CLOUD_CLIENT_CloudUpload_END",
        "CLOUD_CLIENT_CloudUpload_Write_BEGIN",  "CLOUD_CLIENT_CloudUpload_Write_END",
        "CLOUD_CLIENT_CloudUpload_Write_ERR",    "CLOUD_CLIENT_CloudUpload_Flush_BEGIN",
        "CLOUD_CLIENT_CloudUpload_Flush_END",    "CLOUD_CLIENT_CloudUpload_Flush_ERR",
        "CLOUD_CLIENT_CloudUpload_Finish_BEGIN", "CLOUD_CLIENT_CloudUpload_Finish_END",
        "CLOUD_CLIENT_CloudUpload_Finish_ERR",
    };
    // Eleven names, ids 7760 to 7770.
    id = 7760;
    for (const char* name : upload) n.emplace(id++, name);
    static const char* const sockets[] = {
        "PERFSOCK_PREREAD",
        "PERFSOCK_POSTREAD",
        "PERFSOCK_PREWRITE",
        "PERFSOCK_POSTWRITE",
        "PERFSOCK_AFTERWRITESLEEP",
        "PERFSOCK_SOCKETALREADYCLOSED",
        "PERFSOCK_PRESOCKETCLOSE",
        "PERFSOCK_AFTERSOCKETCLOSE",
        "PERFSOCK_ONSOCKETEXCEPTION",
        "PERFSOCK_PRESOCKETIOCTL",
        "PERFSOCK_POSTSOCKETIOCTL",
        "PERFSOCK_PRESHUTDOWN",
        "PERFSOCK_POSTSHUTDOWN",
        "PERFSOCK_POSTACCEPT",
        "PERFSOCK_ACCEPTFAILURE",
        "PERFSOCK_SELECTFAILURE",
        "PERFSOCK_WSAEVENTSELECT",
        "PERFSOCK_SOCKETEVENTCLOSED",
        "PERFSOCK_EMPTYSOCKETCREATED",
        "PERFSOCK_PRECONNECT",
        "PERFSOCK_POSTCONNECT",
        "PERFSOCK_CONNECTFAILURE",
        "PERFSOCK_POSTWSASTARTUP",
        "PERFSOCK_WSACLEANUP",
        "PERFSOCK_IOSERVICECREATE",
        "PERFSOCK_IOSERVICECLOSE",
        "PERFSOCK_HOOKWSASTARTUP",
        "PERFSOCK_HOOKWSACLEANUP",
        "PERFSOCK_HOOKCONNECT",
    };
    // Group 0x1500 starts with its low byte at 1, so the 29 names cover 5377 to 5405.
    id = 5377;
    for (const char* name : sockets) n.emplace(id++, name);
    return n;
  }();
  return names;
}

}  // namespace

std::shared_ptr<IPerfLogDevice> OpenPerfLogFile(const std::string& path) {
  try {
    return std::make_shared<posix_perf_log_device_t>(posix::posix_file_t::Open4Read(path));
  } catch (const std::exception& e) {
    // Nothing is returned after this call, so it has to throw on every path.
    exc::rethrow_with_trace(
        "Failed to create file. File path: [%1]. Read only mode: [%2]. Disposition mode: [%3]. Template parameters: "
        "[%4].",
        path, true, 1, std::string(), e);
  }
}

CPerfEvent::CPerfEvent(const perf_record_header_t& header, const std::vector<std::uint8_t>& payload)
    : m_tick(header.tick),
      m_eventId(header.eventId),
      m_payloadLength(header.payloadLength),
      m_threadId(header.threadId) {
  // Decoding runs in the body, when the tick used in its messages and the argument maps are
  // already set up. The payload length keeps the header's value even if decoding stops early.
  Decode(payload);
}

void CPerfEvent::Decode(const std::vector<std::uint8_t>& payload) {
  payload_reader_t reader(payload.data(), payload.size());
  try {
    while (!reader.AtEnd()) {
      const std::uint8_t type = reader.ReadByte();
      // The argument's index is the number of arguments completed so far. An int32 followed by a
      // text gives types of size 2, with the number under key 0 of the ints and the string under
      // key 1 of the texts.
      const std::size_t position = m_argTypes.size();
      switch (type) {
        case kArgInt32:
          m_ints.emplace(position, reader.ReadInt32());
          break;
        case kArgUInt64:
          m_uint64s.emplace(position, reader.ReadUInt64());
          break;
        case kArgBool:
          // A bool takes four bytes in the payload, not one, and any non-zero value counts as
          // true.
          m_bools.emplace(position, reader.ReadInt32() != 0);
          break;
        case kArgText:
          m_texts.emplace(position, reader.ReadString());
          break;
        case kArgFiletime:
          m_times.emplace(position, reader.ReadFiletime());
          break;
        default:
          // A value carries no length of its own, so an unknown type cannot be skipped and the
          // rest of the payload has to be given up.
          throw exc::runtime_exc_t("Unknown argument type '%1', tick '%2'.",
                                   static_cast<int>(static_cast<std::int8_t>(type)), m_tick);
      }
      // The type is added only after its value was read and stored. If reading throws, the list
      // has no entry for that argument, so each listed index has a value in the map of its type.
      m_argTypes.push_back(type);
    }
  } catch (const std::exception& e) {
    // The size here is both the index of the argument that failed and the number of arguments
    // kept. Handling the error inside the constructor's call lets the event exist with those
    // arguments.
    logging::channels::general().error_exc("Failed to parse event arguments, argument id '%1', tick '%2'.",
                                           m_argTypes.size(), m_tick, e);
  }
}

std::uint8_t CPerfEvent::GetArgType(std::size_t position) const {
  if (position >= m_argTypes.size())
    throw exc::runtime_exc_t("Invalid argument ID '%1', total arguments number '%2'.", position, m_argTypes.size());
  return m_argTypes[position];
}

std::int32_t CPerfEvent::GetIntArg(std::size_t position) const { return find_arg(m_ints, position, "int", m_eventId); }

std::uint64_t CPerfEvent::GetUInt64Arg(std::size_t position) const {
  return find_arg(m_uint64s, position, "file size", m_eventId);
}

bool CPerfEvent::GetBoolArg(std::size_t position) const { return find_arg(m_bools, position, "bool", m_eventId); }

std::string CPerfEvent::GetStringArg(std::size_t position) const {
  return find_arg(m_texts, position, "astr", m_eventId);
}

FILETIME CPerfEvent::GetTimeArg(std::size_t position) const { return find_arg(m_times, position, "time", m_eventId); }

CPerfLogReader::CPerfLogReader(const std::string& sourcePath)
    : m_device(OpenPerfLogFile(sourcePath)), m_sourcePath(sourcePath) {
  // A first record that is cut short makes construction fail; an empty file does not, and leaves
  // the current event empty.
  MoveNext();
}

CPerfLogReader::CPerfLogReader(std::shared_ptr<IPerfLogDevice> device) : m_device(std::move(device)) {
  // MoveNext uses the device at once, so a null one must be refused before it.
  if (!m_device) throw exc::runtime_exc_t("Performance log reader without a device.");
  MoveNext();
}

bool CPerfLogReader::ReadRecord(perf_record_header_t& header, std::vector<std::uint8_t>& payload) {
  try {
    // The position, size and reads belong to one record and share one device position. The lock
    // also covers the seek back after a failure.
    std::lock_guard<std::mutex> guard(m_lock);
    // Moving by 0 from the current position only reports it. The size is asked again on each call,
    // so records added since the last one are found.
    const std::uint64_t position = m_device->Seek(0, 1);
    const std::uint64_t size = m_device->GetSize();
    if (position >= size) {
      // Clearing the event is what ends a caller's loop over GetCurrentEvent.
      m_current.reset();
      return false;
    }
    try {
      std::uint8_t bytes[kRecordHeaderSize];
      const std::uint64_t got = m_device->Read(bytes, sizeof(bytes));
      if (got != sizeof(bytes)) throw_cut_short(position, got, sizeof(bytes), "header");
      // The fields are copied from their file offsets instead of reading the struct whole, because
      // its 8-byte alignment commonly pads it to 24 bytes while the file holds 20. The copies keep
      // the byte order, so the host must be little-endian like the log.
      std::memcpy(&header.tick, bytes, 8);
      std::memcpy(&header.eventId, bytes + 8, 4);
      std::memcpy(&header.payloadLength, bytes + 12, 4);
      std::memcpy(&header.threadId, bytes + 16, 4);
      // The length comes from the file: it must fit in what the file holds
      // before it sizes the buffer.
      const std::uint64_t left = size - position > sizeof(bytes) ? size - position - sizeof(bytes) : 0;
      // For a record at offset 100 in a 150-byte file, 30 bytes are left after the header. A
      // length of 40 is refused as 30 of 40, before any memory is taken for it.
      if (header.payloadLength > left) throw_cut_short(position, left, header.payloadLength, "payload");
      payload.resize(header.payloadLength);
      // A record without arguments is valid and has a zero length; there is nothing to read for
      // it.
      if (header.payloadLength != 0) {
        const std::uint64_t read = m_device->Read(payload.data(), header.payloadLength);
        // The size was taken earlier, so a file that shrank meanwhile can still deliver less.
        if (read != header.payloadLength) throw_cut_short(position, read, header.payloadLength, "payload");
      }
    } catch (const std::exception&) {
      // Back to the record's start: a later call reads it whole once the
      // file has grown, instead of taking payload bytes for a header.
      m_device->Seek(static_cast<std::int64_t>(position), 0);
      // Goes on to the outer handler, which adds the log path.
      throw;
    }
    return true;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse perf. log. Log path: \"%1\". ", m_sourcePath, e);
  }
}

bool CPerfLogReader::MoveNext() {
  perf_record_header_t header;
  std::vector<std::uint8_t> payload;
  // At the end of the file the current event has already been cleared. If the read throws instead,
  // the previous event stays current.
  if (!ReadRecord(header, payload)) return false;
  // Each record gets a new object, so a pointer a caller kept from an earlier step stays valid.
  m_current = std::make_shared<CPerfEvent>(header, payload);
  return true;
}

void CPerfLogReader::Reset() {
  // This is the absolute start of the device. A reader built on a device standing at offset 40
  // begins there, but goes to offset 0 on Reset.
  m_device->Seek(0, 0);
  MoveNext();
}

std::uint64_t CPerfLogReader::GetSize() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_device->GetSize();
}

std::uint64_t CPerfLogReader::GetPosition() {
  std::lock_guard<std::mutex> guard(m_lock);
  // This is where the next record starts, because the current one has been read already. After
  // construction on a log whose first record has 6 payload bytes, it is 26.
  return m_device->Seek(0, 1);
}

std::string GetPerfEventName(std::int32_t eventId) {
  // Clearing the low byte leaves the group, so one group spans 256 ids: 0x1A05 belongs to 0x1A00.
  const std::int32_t group = eventId & static_cast<std::int32_t>(0xFFFFFF00);
  if (group == 0x1A00) {
    const std::int32_t n = eventId - 0x1A00;
    // Ids in this group print as the group and an offset. 6661 is offset 5 and gives "(
    // 0x0000001A00 | 5 )", while 6664 is offset 8, outside both ranges, and prints as "6664".
    if ((n >= 1 && n <= 6) || (n >= 10 && n <= 47)) return "( 0x0000001A00 | " + util::to_str(n) + " )";
    return util::to_str(eventId);
  }
  // Ids 8192 to 8447 are named elsewhere and do not reach the table, so a name added there for one
  // of them would have no effect.
  if (group == 0x2000) return GetPipelineEventName(eventId);
  const auto& names = event_names();
  const auto found = names.find(eventId);
  return found != names.end() ? found->second : util::to_str(eventId);
}

std::string GetPerfEventName(const CPerfEvent& event) { return GetPerfEventName(event.GetEventId()); }

}  // namespace perf
