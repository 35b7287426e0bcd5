// The ZIP structures that the engine, the directory reader and the packer read: signatures,
// fixed sizes and field offsets of the local header, the data descriptor, the central header
// and the end records (PKWARE's APPNOTE), and the little-endian loads that read them. Every
// field is read at its named offset; nothing here trusts the bytes it is given.
#pragma once

#include <cstdint>

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(Get16(p)) | static_cast<uint32_t>(Get16(p + 2)) << 16;
}

namespace zipformat {

// Local file header: the fixed part, then the name and the extra field.
namespace local {
constexpr uint32_t Signature = 0x04034B50;
constexpr int32_t Size = 30;
constexpr int32_t Version = 4;
constexpr int32_t Flags = 6;
constexpr int32_t Method = 8;
constexpr int32_t DosDateTime = 10;  // time in the low half, date in the high half
constexpr int32_t Crc = 14;
constexpr int32_t CompressedSize = 18;
constexpr int32_t UncompressedSize = 22;
constexpr int32_t NameLength = 26;
constexpr int32_t ExtraLength = 28;
}  // namespace local

// Data descriptor behind the data when flag bit 3 is set; its signature is optional.
namespace descriptor {
constexpr uint32_t Signature = 0x08074B50;
}  // namespace descriptor

// Central directory file header: the fixed part, then the name, the extra field, the comment.
namespace central {
constexpr uint32_t Signature = 0x02014B50;
constexpr int32_t Size = 46;
constexpr int32_t VersionMadeBy = 4;  // the high byte is the host system
constexpr int32_t Flags = 8;
constexpr int32_t Method = 10;
constexpr int32_t DosDateTime = 12;
constexpr int32_t Crc = 16;
constexpr int32_t CompressedSize = 20;
constexpr int32_t UncompressedSize = 24;
constexpr int32_t NameLength = 28;
constexpr int32_t ExtraLength = 30;
constexpr int32_t CommentLength = 32;
constexpr int32_t DiskStart = 34;
constexpr int32_t InternalAttributes = 36;
constexpr int32_t ExternalAttributes = 38;
constexpr int32_t LocalHeaderOffset = 42;
}  // namespace central

// End of central directory record: the fixed part, then the archive comment.
namespace end {
constexpr uint32_t Signature = 0x06054B50;
constexpr int32_t Size = 22;
constexpr int32_t DiskNumber = 4;
constexpr int32_t DirectoryDisk = 6;
constexpr int32_t DiskEntryCount = 8;
constexpr int32_t EntryCount = 10;
constexpr int32_t DirectorySize = 12;
constexpr int32_t DirectoryOffset = 16;
constexpr int32_t CommentLength = 20;
}  // namespace end

// ZIP64 end of central directory record, and its locator right before the end record.
namespace zip64end {
constexpr uint32_t Signature = 0x06064B50;
constexpr int32_t Size = 56;
constexpr int32_t RecordSize = 4;  // 8 bytes: the size of the rest of the record
constexpr int32_t VersionMadeBy = 12;
constexpr int32_t VersionNeeded = 14;
constexpr int32_t DiskEntryCount = 24;
constexpr int32_t EntryCount = 32;
constexpr int32_t DirectorySize = 40;
constexpr int32_t DirectoryOffset = 48;
}  // namespace zip64end
namespace zip64locator {
constexpr uint32_t Signature = 0x07064B50;
constexpr int32_t Size = 20;
constexpr int32_t EndOffset = 8;
constexpr int32_t DiskCount = 16;
}  // namespace zip64locator

// General-purpose flag bits.
constexpr uint16_t FlagEncrypted = 0x0001;
constexpr uint16_t FlagDescriptor = 0x0008;
constexpr uint16_t FlagUtf8 = 0x0800;

}  // namespace zipformat
