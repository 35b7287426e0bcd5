// The package's own icon and version information, written into the stub part: a .ico file read
// into its images, a version resource built from its strings, and the resource section of a
// 32-bit PE image rebuilt with them, every resource it had (the manifest) kept. Read back for
// check. The writer knows the stub's layout: behind the resource section only the base
// relocations may follow, and they move behind the grown section. Untrusted input: the .ico
// file, and for the reader the package. Tests: tests/unit/pack_resources_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One image of an icon file: its directory entry's fields and its bytes (a DIB or a PNG).
struct IconImage {
  uint8_t width = 0;  // 0 stands for 256
  uint8_t height = 0;
  uint8_t colorCount = 0;
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  std::vector<uint8_t> data;
};

// Every image of a .ico file. False, with `error` set, when the file is no icon file or an
// image lies outside it.
[[nodiscard]] bool ReadIconFile(const std::vector<uint8_t>& file, std::vector<IconImage>& images,
                                std::string& error);

// Version strings, key and UTF-8 value, in the order they were given.
using VersionStrings = std::vector<std::pair<std::string, std::string>>;

// Adds one KEY=VALUE of --version-info. False, with `error` set, for a key outside
// FileDescription, ProductName, CompanyName, FileVersion, ProductVersion, LegalCopyright and
// OriginalFilename, a key given twice, a value that is not UTF-8, and a FileVersion or
// ProductVersion that is not one to four dotted numbers up to 65535.
[[nodiscard]] bool AddVersionString(const std::string& keyValue, VersionStrings& strings,
                                    std::string& error);

// The version resource (VS_VERSIONINFO) of the strings, US English and Unicode: FileVersion
// (and ProductVersion, or else FileVersion) also as the fixed version numbers.
[[nodiscard]] std::vector<uint8_t> VersionResource(const VersionStrings& strings);

// Rebuilds the PE image `image` (its bytes up to the end of its last section; the caller pads)
// with the icons as icon group 1 and the version resource as version 1, when given. False,
// with `error` set, when the image is not one the writer knows (signed, a section behind the
// resources other than the relocations).
[[nodiscard]] bool AddResources(std::vector<uint8_t>& image, const std::vector<IconImage>& icons,
                                const std::vector<uint8_t>& version, std::string& error);

// The end of a PE image's last section in its file: where the padding behind it starts. 0 when
// the bytes are no PE image.
[[nodiscard]] size_t ImageEnd(const std::vector<uint8_t>& image);

// What check shows: the sizes of the first icon group's images ("16x16", "256x256") and the
// version strings. Empty for an image without them, or one whose resources cannot be read.
struct ResourceSummary {
  std::vector<std::string> iconSizes;
  VersionStrings version;
};
[[nodiscard]] ResourceSummary ReadResourceSummary(const std::vector<uint8_t>& image);
