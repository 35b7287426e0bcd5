// Icon and version resources in the stub part. Tests: tests/unit/pack_resources_test.cpp.
#include "tools/pe_resources.h"

#include "tools/code_page.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

namespace {

constexpr uint32_t IconType = 3;        // RT_ICON
constexpr uint32_t IconGroupType = 14;  // RT_GROUP_ICON
constexpr uint32_t VersionType = 16;    // RT_VERSION
// The language given to every resource that AddResources creates, and the one named in the
// version's Translation value.
constexpr uint32_t UsEnglish = 0x0409;
// These three are indexes into the optional header's table of data directories, whose entries are
// an RVA and a size of four bytes each.
constexpr uint32_t ResourceDirectory = 2;
constexpr uint32_t SecurityDirectory = 4;
constexpr uint32_t RelocationDirectory = 5;
constexpr size_t MaxResources = 1024;
// 16 MiB, counted over all resources of one tree together.
constexpr uint64_t MaxResourceBytes = 16 << 20;

// AddVersionString compares keys with this list exactly, upper and lower case included.
const char* const VersionKeys[] = {"FileDescription", "ProductName",    "CompanyName",
                                   "FileVersion",     "ProductVersion", "LegalCopyright",
                                   "OriginalFilename"};

// Little-endian, and 0 when the bytes lie outside the buffer. The parsers lean on this: they may
// read a field of a short file first and let the failed signature or count check refuse it.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
  return at + 2 <= b.size() ? static_cast<uint16_t>(b[at] | b[at + 1] << 8) : 0;
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 <= b.size() ? static_cast<uint32_t>(Get16(b, at) | Get16(b, at + 2) << 16) : 0;
}
// Keeps the low 16 bits of `v` and checks no range; the buffer must already reach `at + 2`.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
void Append16(std::vector<uint8_t>& b, uint32_t v) {
  b.resize(b.size() + 2);
  Put16(b, b.size() - 2, v);
}
void Append32(std::vector<uint8_t>& b, uint32_t v) {
  b.resize(b.size() + 4);
  Put32(b, b.size() - 4, v);
}
// Adds zeros up to the next multiple: 13 bytes padded to 4 become 16, while 16 stay 16.
void PadTo(std::vector<uint8_t>& b, size_t alignment) {
  b.resize((b.size() + alignment - 1) / alignment * alignment);
}
uint32_t Aligned(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// UTF-8 to UTF-16 units; false for bytes that are not UTF-8.
bool ToUtf16(const std::string& text, std::vector<uint16_t>& units) {
  units.clear();
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<uint8_t>(text[i]);
    // The lead byte tells how many continuation bytes follow. A stray continuation byte or one
    // from 0xF8 up gives -1.
    int extra = c < 0x80             ? 0
                : (c & 0xE0) == 0xC0 ? 1
                : (c & 0xF0) == 0xE0 ? 2
                : (c & 0xF8) == 0xF0 ? 3
                                     : -1;
    // Also refuses a sequence that the end of the text cuts off, so the loop below stays inside
    // it.
    if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) return false;
    // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F and 0x07 for one, two
    // and three continuation bytes.
    uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      auto next = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    constexpr uint32_t Least[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and codes beyond Unicode. The bytes C0 80, for example,
    // decode to 0, which is below the 0x80 that a two-byte form must reach.
    if (code < Least[extra] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return false;
    if (code >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600; its upper bits give D83D and its low ten bits DE00. The
      // subtraction does not touch the low ten bits, so the next line can use `code` directly.
      units.push_back(static_cast<uint16_t>(0xD800 + ((code - 0x10000) >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(code));
    }
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

std::string FromUtf16(const std::vector<uint8_t>& b, size_t at, size_t units) {
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    uint32_t code = Get16(b, at + 2 * i);
    uint32_t low = Get16(b, at + 2 * i + 2);
    // A pair is joined only when both halves lie within `units`; the read ahead may already have
    // seen bytes behind the text. A lone surrogate goes on to AppendUtf8 as it is.
    if (code >= 0xD800 && code < 0xDC00 && low >= 0xDC00 && low < 0xE000 && i + 1 < units) {
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    AppendUtf8(code, out);
  }
  return out;
}

// "1.2.3.4" (one to four numbers up to 65535; missing ones are 0) as the two halves of a fixed
// version.
bool ParseVersion(const std::string& text, uint32_t& high, uint32_t& low) {
  uint32_t parts[4] = {};
  size_t count = 0;
  // `at` is the start of a number. The loop's end leaves it on the dot, and the increment steps
  // over that.
  for (size_t at = 0;; ++at) {
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // Refuses an empty number ("", "1..2", "1.2."), a fifth number and more than five digits. The
    // digit limit also keeps std::stoul from throwing.
    if (end == at || end - at > 5 || count == 4) return false;
    parts[count] = static_cast<uint32_t>(std::stoul(text.substr(at, end - at)));
    if (parts[count++] > 0xFFFF) return false;
    if (end == text.size()) break;
    if (text[end] != '.') return false;
    at = end;
  }
  high = parts[0] << 16 | parts[1];
  low = parts[2] << 16 | parts[3];
  return true;
}

// The pointer leads into `strings` and holds only until the list changes; null means the key is
// absent.
const std::string* ValueOf(const VersionStrings& strings, const char* key) {
  for (const auto& [k, v] : strings)
    if (k == key) return &v;
  return nullptr;
}

// One block of a version resource: length, value length, type, key, then value and children,
// each 32-bit aligned. `valueLength` counts bytes for binary values, characters for text.
std::vector<uint8_t> VersionBlock(const char* key, uint32_t type, const std::vector<uint8_t>& value,
                                  uint32_t valueLength,
                                  const std::vector<std::vector<uint8_t>>& children) {
  // Six bytes are kept free for the three header fields, which are filled in last because the
  // length is known only then.
  std::vector<uint8_t> block(6);
  std::vector<uint16_t> name;
  ToUtf16(key, name);
  name.push_back(0);
  for (uint16_t unit : name) Append16(block, unit);
  // Padding counts from the block's own start, which suffices because every child is itself placed
  // at a multiple of 4. "Translation" ends at 6 + 24 = 30 and its value starts at 32.
  PadTo(block, 4);
  block.insert(block.end(), value.begin(), value.end());
  for (const std::vector<uint8_t>& child : children) {
    // Padding goes in front of a child, not behind it, so a block's length leaves out the gap to
    // its next sibling. A reader has to round up, as ReadResourceSummary does.
    PadTo(block, 4);
    block.insert(block.end(), child.begin(), child.end());
  }
  Put16(block, 0, static_cast<uint32_t>(block.size()));
  Put16(block, 2, valueLength);
  Put16(block, 4, type);
  return block;
}

// A resource of the image: type, name and language (IDs only), and its bytes.
struct Resource {
  uint32_t type, name, language;
  std::vector<uint8_t> data;
};

// `virtualSize` is the size in memory and `rawSize` the one in the file; `header` lets
// AddResources patch the fields in place.
struct Section {
  size_t header;  // offset of its header in the file
  uint32_t virtualSize, virtualAddress, rawSize, rawPointer;
};

// What ReadLayout takes from the headers: `optional` is the file offset of the optional header,
// `directories` the number of data directories it declares. The sections keep the order of the
// section table.
struct PeLayout {
  size_t fileSize = 0;
  size_t optional = 0;
  uint32_t directories = 0;
  std::vector<Section> sections;
};

bool ReadLayout(const std::vector<uint8_t>& image, PeLayout& layout) {
  // The DOS header holds the file offset of the "PE" signature at 0x3C.
  uint32_t pe = Get32(image, 0x3C);
  if (Get16(image, 0) != 0x5A4D || Get32(image, pe) != 0x4550) return false;
  uint16_t count = Get16(image, pe + 6);
  uint16_t optionalSize = Get16(image, pe + 20);
  layout.fileSize = image.size();
  // Four bytes of signature and twenty of file header lie before the optional header.
  layout.optional = pe + 24;
  // Only PE32 is accepted. The 64-bit form places later fields elsewhere, and the fixed offsets
  // used from here on would read the wrong ones.
  if (Get16(image, layout.optional) != 0x10B) return false;
  layout.directories = Get32(image, layout.optional + 92);
  // The section table follows the optional header at its declared size, which need not be the
  // usual one.
  size_t table = layout.optional + optionalSize;
  if (table + 40u * count > image.size()) return false;
  for (uint16_t i = 0; i < count; ++i) {
    size_t h = table + 40u * i;
    layout.sections.push_back(
        {h, Get32(image, h + 8), Get32(image, h + 12), Get32(image, h + 16), Get32(image, h + 20)});
  }
  return true;
}

// The table starts 96 bytes into a PE32 optional header, so the resource entry, number 2, is at
// 112. Callers first make sure that `directories` covers the entry.
size_t DirectoryAt(const PeLayout& layout, uint32_t entry) {
  return layout.optional + 96 + 8 * entry;
}

// The file offset of `size` bytes at an RVA, or SIZE_MAX when no section's raw data in the
// file holds them.
size_t FileOffsetOf(const PeLayout& layout, uint32_t rva, uint32_t size) {
  // The sums are made in 64 bits so that an RVA near 4 GiB cannot wrap. With a section at RVA
  // 0x3000 and file offset 0x1200, RVA 0x3010 gives 0x1210. Memory beyond `rawSize` has no bytes
  // in the file and is not found.
  for (const Section& s : layout.sections)
    if (rva >= s.virtualAddress && uint64_t{rva} + size <= uint64_t{s.virtualAddress} + s.rawSize &&
        uint64_t{s.rawPointer} + (rva - s.virtualAddress) + size <= layout.fileSize)
      return s.rawPointer + (rva - s.virtualAddress);
  return SIZE_MAX;
}

// A directory entry that leads to the next level: a number, not a name, and a subdirectory.
bool LeadsToDirectory(uint32_t id, uint32_t offset) {
  // The top bit of the first field marks a name, the top bit of the second a subdirectory as
  // opposed to a data entry.
  return (id & 0x80000000u) == 0 && (offset & 0x80000000u) != 0;
}

// Every resource of the directory at `rsrc` (the section's file offset): three levels of
// numbered entries. False for named entries or a damaged tree. Entries may share their
// subdirectories, so a crafted tree of a few kilobytes could name billions of resources: more
// than MaxResources, or more bytes of them than MaxResourceBytes, is a damaged tree as well.
bool ReadResourceTree(const std::vector<uint8_t>& image, const PeLayout& layout, size_t rsrc,
                      uint32_t size, std::vector<Resource>& resources) {
  // Reads one directory, 16 bytes of header and 8 per entry, into pairs of ID and offset. Offsets
  // count from the start of the resource section and must stay below `size`.
  auto entries = [&](uint32_t dir, std::vector<std::pair<uint32_t, uint32_t>>& out) {
    if (dir + 16 > size) return false;
    // Named and numbered entries are counted together; named ones are then turned down by their
    // top bit, not skipped.
    uint32_t n = Get16(image, rsrc + dir + 12) + uint32_t{Get16(image, rsrc + dir + 14)};
    if (dir + 16 + 8 * n > size) return false;
    for (uint32_t i = 0; i < n; ++i)
      out.emplace_back(Get32(image, rsrc + dir + 16 + 8 * i),
                       Get32(image, rsrc + dir + 20 + 8 * i));
    return true;
  };
  uint64_t total = 0;
  std::vector<std::pair<uint32_t, uint32_t>> types;
  if (!entries(0, types)) return false;
  for (auto [type, typeDir] : types) {
    std::vector<std::pair<uint32_t, uint32_t>> names;
    if (!LeadsToDirectory(type, typeDir) || !entries(typeDir & 0x7FFFFFFF, names)) return false;
    for (auto [name, nameDir] : names) {
      std::vector<std::pair<uint32_t, uint32_t>> languages;
      if (!LeadsToDirectory(name, nameDir) || !entries(nameDir & 0x7FFFFFFF, languages))
        return false;
      for (auto [language, dataEntry] : languages) {
        // At the third level both top bits must be clear: a numeric language and a data entry of
        // 16 bytes, not yet another directory.
        if ((language | dataEntry) & 0x80000000u || dataEntry + 16 > size) return false;
        uint32_t rva = Get32(image, rsrc + dataEntry);
        uint32_t length = Get32(image, rsrc + dataEntry + 4);
        // A data entry gives an RVA, not an offset within the section, so it has to go through the
        // section table.
        size_t at = FileOffsetOf(layout, rva, length);
        total += length;
        // Checked before the bytes are copied, so the limits also bound the memory that a tree can
        // claim.
        if (at == SIZE_MAX || resources.size() == MaxResources || total > MaxResourceBytes)
          return false;
        resources.push_back({type, name, language,
                             std::vector<uint8_t>(image.begin() + static_cast<long>(at),
                                                  image.begin() + static_cast<long>(at + length))});
      }
    }
  }
  return true;
}

// The resource section for `resources` at RVA `base`: the three directory levels, the data
// entries, then the data, each piece 8-byte aligned.
std::vector<uint8_t> ResourceSection(std::vector<Resource> resources, uint32_t base) {
  // The format wants the entries of a directory in ascending order, as they are looked up by
  // binary search. The list is a copy, so the caller's order stays.
  std::sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
    return std::tie(a.type, a.name, a.language) < std::tie(b.type, b.name, b.language);
  });
  // Type, then name, then the indexes into the sorted list. Maps iterate in ascending order, which
  // keeps both upper levels sorted.
  std::map<uint32_t, std::map<uint32_t, std::vector<size_t>>> tree;
  for (size_t i = 0; i < resources.size(); ++i)
    tree[resources[i].type][resources[i].name].push_back(i);
  auto dirSize = [](size_t n) { return static_cast<uint32_t>(16 + 8 * n); };
  // Offsets: the root, then every type's directory, then every name's, then the data entries.
  uint32_t next = dirSize(tree.size());
  std::map<uint32_t, uint32_t> typeDirs;
  for (const auto& [type, names] : tree)
    typeDirs[type] = std::exchange(next, next + dirSize(names.size()));
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> nameDirs;
  for (const auto& [type, names] : tree)
    for (const auto& [name, items] : names)
      nameDirs[{type, name}] = std::exchange(next, next + dirSize(items.size()));
  uint32_t dataEntries = next;
  uint32_t data = Aligned(dataEntries + 16 * static_cast<uint32_t>(resources.size()), 8);
  // Starts out as zeros, so the fields not set below, such as time stamps and the count of named
  // entries, stay 0.
  std::vector<uint8_t> out(data);
  auto directory = [&](uint32_t at, size_t n) { Put16(out, at + 14, static_cast<uint32_t>(n)); };
  directory(0, tree.size());
  uint32_t rootEntry = 16;
  for (const auto& [type, names] : tree) {
    Put32(out, rootEntry, type);
    Put32(out, rootEntry + 4, 0x80000000u | typeDirs[type]);
    rootEntry += 8;
    directory(typeDirs[type], names.size());
    uint32_t typeEntry = typeDirs[type] + 16;
    for (const auto& [name, items] : names) {
      uint32_t nameDir = nameDirs[{type, name}];
      Put32(out, typeEntry, name);
      Put32(out, typeEntry + 4, 0x80000000u | nameDir);
      typeEntry += 8;
      directory(nameDir, items.size());
      for (size_t k = 0; k < items.size(); ++k) {
        size_t i = items[k];
        // Data entries stand in the order of the sorted list, so index `i` alone gives the place.
        uint32_t entry = dataEntries + 16 * static_cast<uint32_t>(i);
        Put32(out, nameDir + 16 + 8 * static_cast<uint32_t>(k), resources[i].language);
        Put32(out, nameDir + 20 + 8 * static_cast<uint32_t>(k), entry);
        // The data is about to be appended, so the current end of `out` is its offset; this must
        // run before the insert. In the example of one resource and a base of 0x5000, it gives
        // 0x5058.
        Put32(out, entry, base + static_cast<uint32_t>(out.size()));
        // The length without the padding that follows the data.
        Put32(out, entry + 4, static_cast<uint32_t>(resources[i].data.size()));
        out.insert(out.end(), resources[i].data.begin(), resources[i].data.end());
        PadTo(out, 8);
      }
    }
  }
  return out;
}

// The PE checksum: 16-bit words summed with their carries folded in, the field itself left
// out, plus the file's length.
uint32_t PeChecksum(const std::vector<uint8_t>& image, size_t field) {
  uint64_t sum = 0;
  for (size_t at = 0; at < image.size(); at += 2) {
    // Leaves out the two words of the field. This matches only for an even `field`, since `at`
    // goes up in twos.
    if (at == field || at == field + 2) continue;
    // Get16 gives 0 for a last single byte, which is then added on its own as if a zero followed
    // it.
    sum += Get16(image, at) | (at + 1 == image.size() ? image[at] : 0);
    // Folding at each step keeps the sum within 16 bits: 0x1FFFE becomes 0xFFFF.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + image.size());
}

}  // namespace

bool ReadIconFile(const std::vector<uint8_t>& file, std::vector<IconImage>& images,
                  std::string& error) {
  images.clear();
  uint16_t count = Get16(file, 4);
  if (file.size() < 6 || Get16(file, 0) != 0 || Get16(file, 2) != 1 || count == 0 ||
      file.size() < 6 + 16u * count) {
    error = "is no icon file (.ico: reserved 0, type 1, at least one image)";
    return false;
  }
  for (uint16_t i = 0; i < count; ++i) {
    size_t e = 6 + 16u * i;
    uint32_t size = Get32(file, e + 8), offset = Get32(file, e + 12);
    // Image data may not reach back into the header or the list of entries, and the 64-bit sum
    // keeps a huge offset from wrapping around to a small one.
    if (size == 0 || uint64_t{offset} + size > file.size() || offset < 6 + 16u * count) {
      error = "image " + std::to_string(i + 1) + " of " + std::to_string(count) +
              " lies outside the file";
      return false;
    }
    IconImage image;
    // Kept as stored, where 0 stands for 256; the group resource uses the same bytes.
    image.width = file[e];
    image.height = file[e + 1];
    image.colorCount = file[e + 2];
    image.planes = Get16(file, e + 4);
    image.bitCount = Get16(file, e + 6);
    image.data.assign(file.begin() + offset, file.begin() + offset + size);
    images.push_back(std::move(image));
  }
  return true;
}

bool AddVersionString(const std::string& keyValue, VersionStrings& strings, std::string& error) {
  size_t equals = keyValue.find('=');
  // Without a "=", this is the whole text, and the check below reports it. The first "=" splits,
  // so "CompanyName=a=b" has the value "a=b".
  std::string key = keyValue.substr(0, equals);
  std::string shown = "--version-info " + keyValue;
  if (equals == std::string::npos || std::none_of(std::begin(VersionKeys), std::end(VersionKeys),
                                                  [&](const char* k) { return key == k; })) {
    error = shown +
            ": KEY=VALUE with KEY one of FileDescription, ProductName, CompanyName, "
            "FileVersion, ProductVersion, LegalCopyright, OriginalFilename";
    return false;
  }
  std::string value = keyValue.substr(equals + 1);
  std::vector<uint16_t> units;
  uint32_t high = 0, low = 0;
  // The first failed test sets the text; only when all pass is the pair added. The parsed numbers
  // are thrown away here, as VersionResource parses the text again.
  if (ValueOf(strings, key.c_str()) != nullptr)
    error = shown + ": " + key + " is given twice";
  else if (!ToUtf16(value, units))
    error = shown + ": the value is not UTF-8";
  else if ((key == "FileVersion" || key == "ProductVersion") && !ParseVersion(value, high, low))
    error = shown + ": a version is one to four numbers up to 65535 with dots between (1.2.3.4)";
  else
    strings.emplace_back(key, value);
  // Success is read off `error`, so callers must pass it in empty: an old text would make an added
  // string look refused.
  return error.empty();
}

std::vector<uint8_t> VersionResource(const VersionStrings& strings) {
  uint32_t fileHigh = 0, fileLow = 0, productHigh = 0, productLow = 0;
  if (const std::string* v = ValueOf(strings, "FileVersion")) {
    // The result is not looked at, since AddVersionString lets only valid versions into the list;
    // if parsing failed, the numbers would stay 0.
    ParseVersion(*v, fileHigh, fileLow);
    // The product's number follows the file's unless ProductVersion is given. This concerns the
    // fixed numbers only; no ProductVersion string is added.
    productHigh = fileHigh;
    productLow = fileLow;
  }
  if (const std::string* v = ValueOf(strings, "ProductVersion"))
    ParseVersion(*v, productHigh, productLow);
  std::vector<uint8_t> fixed;
  // The fixed part is thirteen 32-bit values, 52 bytes, in the order of VS_FIXEDFILEINFO.
  for (uint32_t v : {0xFEEF04BDu, 0x00010000u, fileHigh, fileLow, productHigh, productLow,
                     0x3Fu /* flags mask */, 0u /* flags */, 0x00040004u /* VOS_NT_WINDOWS32 */,
                     1u /* VFT_APP */, 0u, 0u, 0u})
    Append32(fixed, v);
  std::vector<std::vector<uint8_t>> texts;
  for (const auto& [key, value] : strings) {
    std::vector<uint16_t> units;
    ToUtf16(value, units);
    // The closing zero counts in the value length: "abc" is stored as 4 characters in 8 bytes.
    units.push_back(0);
    std::vector<uint8_t> bytes;
    for (uint16_t unit : units) Append16(bytes, unit);
    texts.push_back(VersionBlock(key.c_str(), 1, bytes, static_cast<uint32_t>(units.size()), {}));
  }
  std::vector<uint8_t> translation;
  Append16(translation, UsEnglish);
  Append16(translation, 1200);  // Unicode
  // The key is the Translation pair in hexadecimal, language 0409 and code page 04B0, which is
  // 1200. Change one and the other must follow, or readers that go by Translation will not find
  // the table.
  std::vector<uint8_t> table = VersionBlock("040904B0", 1, {}, 0, texts);
  std::vector<uint8_t> stringInfo = VersionBlock("StringFileInfo", 1, {}, 0, {table});
  std::vector<uint8_t> var = VersionBlock("Translation", 0, translation, 4, {});
  std::vector<uint8_t> varInfo = VersionBlock("VarFileInfo", 1, {}, 0, {var});
  return VersionBlock("VS_VERSION_INFO", 0, fixed, static_cast<uint32_t>(fixed.size()),
                      {stringInfo, varInfo});
}

// The end is the furthest raw end of any section, or the headers if they reach further; bytes
// appended behind it do not count. 0 means no PE32 image, or one whose sections run past the file.
size_t ImageEnd(const std::vector<uint8_t>& image) {
  PeLayout layout;
  if (!ReadLayout(image, layout)) return 0;
  size_t end = Get32(image, layout.optional + 60);  // SizeOfHeaders
  for (const Section& s : layout.sections)
    end = std::max<size_t>(end, size_t{s.rawPointer} + s.rawSize);
  return end <= image.size() ? end : 0;
}

bool AddResources(std::vector<uint8_t>& image, const std::vector<IconImage>& icons,
                  const std::vector<uint8_t>& version, std::string& error) {
  PeLayout layout;
  // The relocation entry is the highest one used, so checking for it covers the security and
  // resource entries too.
  if (!ReadLayout(image, layout) || layout.directories <= RelocationDirectory) {
    error = "the stub is no 32-bit PE image";
    return false;
  }
  // A signature covers the bytes that are changed here and would no longer match.
  if (Get32(image, DirectoryAt(layout, SecurityDirectory) + 4) != 0) {
    error = "the stub is signed; sign the package after make instead";
    return false;
  }
  uint32_t rsrcRva = Get32(image, DirectoryAt(layout, ResourceDirectory));
  uint32_t relocRva = Get32(image, DirectoryAt(layout, RelocationDirectory));
  // The resource directory must open its section, because the whole section is rebuilt from its
  // start.
  auto rsrc = std::find_if(layout.sections.begin(), layout.sections.end(),
                           [&](const Section& s) { return s.virtualAddress == rsrcRva; });
  uint32_t rsrcSize = Get32(image, DirectoryAt(layout, ResourceDirectory) + 4);
  // Only the relocations may follow: nothing refers to where they lie but their directory entry.
  auto behind = layout.sections.end() - rsrc - 1;
  // The test for a missing section comes before anything is read through `rsrc`; the order of
  // these conditions matters.
  bool known = rsrcRva != 0 && rsrc != layout.sections.end() && rsrcSize <= rsrc->rawSize &&
               (behind == 0 || (behind == 1 && rsrc[1].virtualAddress == relocRva &&
                                size_t{rsrc[1].rawPointer} + rsrc[1].rawSize <= image.size()));
  std::vector<Resource> resources;
  if (!known || !ReadResourceTree(image, layout, rsrc->rawPointer, rsrcSize, resources)) {
    error =
        "the stub's resources are not laid out as the resource writer expects (the resource "
        "section followed by the relocations at most, numbered entries)";
    return false;
  }
  // Icons and icon groups go together, as a group refers to its icons by ID. Types for which
  // nothing new was given, and all others, are kept.
  auto replaced = [&](uint32_t type) {
    return type == VersionType ? !version.empty()
                               : !icons.empty() && (type == IconType || type == IconGroupType);
  };
  resources.erase(std::remove_if(resources.begin(), resources.end(),
                                 [&](const Resource& r) { return replaced(r.type); }),
                  resources.end());
  if (!icons.empty()) {
    std::vector<uint8_t> group;
    for (uint32_t v : {0u, 1u, static_cast<uint32_t>(icons.size())}) Append16(group, v);
    for (size_t i = 0; i < icons.size(); ++i) {
      const IconImage& icon = icons[i];
      // A group entry is that of an .ico file with the four-byte file offset replaced by a
      // two-byte icon ID, thus 14 bytes instead of 16.
      group.insert(group.end(), {icon.width, icon.height, icon.colorCount, 0});
      Append16(group, icon.planes);
      Append16(group, icon.bitCount);
      Append32(group, static_cast<uint32_t>(icon.data.size()));
      // IDs run from 1 and must equal the name of the icon resource pushed below.
      Append16(group, static_cast<uint32_t>(i + 1));
      resources.push_back({IconType, static_cast<uint32_t>(i + 1), UsEnglish, icon.data});
    }
    resources.push_back({IconGroupType, 1, UsEnglish, group});
  }
  if (!version.empty()) resources.push_back({VersionType, 1, UsEnglish, version});

  uint32_t fileAlignment = Get32(image, layout.optional + 36);
  uint32_t sectionAlignment = Get32(image, layout.optional + 32);
  // The section keeps its RVA, so only its size and what lies behind it can move.
  std::vector<uint8_t> section = ResourceSection(resources, rsrcRva);
  auto size = static_cast<uint32_t>(section.size());
  // In the file the section is filled with zeros up to the file alignment, while headers and
  // directory record the unpadded `size` as well.
  uint32_t raw = Aligned(size, fileAlignment);
  section.resize(raw);
  // Everything before the section is copied unchanged, so header offsets found in `image` hold for
  // `out` too. Only this part, the new section and the relocations are carried over, not bytes
  // behind the last section.
  std::vector<uint8_t> out(image.begin(), image.begin() + rsrc->rawPointer);
  out.insert(out.end(), section.begin(), section.end());
  Put32(out, rsrc->header + 8, size);
  Put32(out, rsrc->header + 16, raw);
  Put32(out, DirectoryAt(layout, ResourceDirectory) + 4, size);
  // RVA 0x5000 with a size of 0x1234 and an alignment of 0x1000 ends at 0x7000, where the next
  // section may start.
  uint32_t imageEnd = rsrcRva + Aligned(size, sectionAlignment);
  if (rsrc + 1 != layout.sections.end()) {
    const Section& reloc = rsrc[1];
    Put32(out, reloc.header + 12, imageEnd);
    // Taken before the relocations are appended, so the current size is their new file offset.
    Put32(out, reloc.header + 20, static_cast<uint32_t>(out.size()));
    Put32(out, DirectoryAt(layout, RelocationDirectory), imageEnd);
    out.insert(out.end(), image.begin() + reloc.rawPointer,
               image.begin() + reloc.rawPointer + reloc.rawSize);
    imageEnd += Aligned(reloc.virtualSize, sectionAlignment);
  }
  Put32(out, layout.optional + 56, imageEnd);  // SizeOfImage
  // SizeOfInitializedData changes by the difference in raw size. If the section shrinks, the
  // unsigned arithmetic wraps and still comes out right: 0x3000 + 0x400 - 0x600 is 0x2E00.
  Put32(out, layout.optional + 8, Get32(image, layout.optional + 8) + raw - rsrc->rawSize);
  // Has to be the last change, because the sum covers every other byte of the image.
  Put32(out, layout.optional + 64, PeChecksum(out, layout.optional + 64));
  // Until here `image` was only read, so every failure above leaves it unchanged.
  image = std::move(out);
  return true;
}

ResourceSummary ReadResourceSummary(const std::vector<uint8_t>& image) {
  ResourceSummary summary;
  PeLayout layout;
  std::vector<Resource> resources;
  // An image that cannot be read gives an empty summary, not an error.
  if (!ReadLayout(image, layout) || layout.directories <= ResourceDirectory) return summary;
  uint32_t rva = Get32(image, DirectoryAt(layout, ResourceDirectory));
  uint32_t size = Get32(image, DirectoryAt(layout, ResourceDirectory) + 4);
  size_t at = FileOffsetOf(layout, rva, size);
  if (rva == 0 || at == SIZE_MAX || !ReadResourceTree(image, layout, at, size, resources))
    return summary;
  for (const Resource& r : resources) {
    if (r.type == IconGroupType && summary.iconSizes.empty()) {
      // The loop stops at the declared count or at the last complete 14-byte entry, whichever
      // comes first.
      for (uint32_t i = 0; i < Get16(r.data, 4) && 6 + 14 * (i + 1) <= r.data.size(); ++i) {
        auto side = [](uint8_t v) { return std::to_string(v == 0 ? 256 : v); };
        summary.iconSizes.push_back(side(r.data[6 + 14 * i]) + "x" + side(r.data[7 + 14 * i]));
      }
    }
    // Once one version resource has given strings, later ones are skipped.
    if (r.type != VersionType || !summary.version.empty()) continue;
    // VS_VERSION_INFO > StringFileInfo > the first string table > its strings.
    auto keyEnd = [&](size_t block) {
      // Walks the key from behind the six header bytes to its closing zero, then rounds up to
      // where the value or first child starts. For "FileVersion" in a block at 0, the zero is at
      // 28 and the result is 32.
      size_t k = block + 6;
      while (k + 1 < r.data.size() && Get16(r.data, k) != 0) k += 2;
      return (k + 2 + 3) / 4 * 4;
    };
    size_t rootEnd = Get16(r.data, 0);
    // The root's value length is in bytes. Its key ends at 40, and 52 bytes of fixed values put
    // the first child at 92.
    size_t child = keyEnd(0) + Get16(r.data, 2);
    // A length of 0 ends the walk; it would otherwise hardly advance.
    for (child = (child + 3) / 4 * 4; child + 6 < rootEnd && Get16(r.data, child) != 0;
         child = (child + Get16(r.data, child) + 3) / 4 * 4) {
      // 14 is the number of characters in the key looked for; VarFileInfo blocks do not match and
      // are passed over.
      if (FromUtf16(r.data, child + 6, 14) != "StringFileInfo") continue;
      size_t table = keyEnd(child);
      // The table's declared length is cut to the data at hand, which bounds the walk over its
      // strings.
      size_t tableEnd = std::min<size_t>(table + Get16(r.data, table), r.data.size());
      for (size_t s = keyEnd(table); s + 6 < tableEnd && Get16(r.data, s) != 0;
           s = (s + Get16(r.data, s) + 3) / 4 * 4) {
        size_t value = keyEnd(s);
        size_t keyUnits = (value - s - 6) / 2;
        std::string key = FromUtf16(r.data, s + 6, keyUnits);
        // `keyUnits` also spans the closing zero and any padding, 13 units for the 11 letters of
        // "FileVersion", so the key is cut at its first zero.
        key.erase(key.find('\0') == std::string::npos ? key.size() : key.find('\0'));
        uint32_t units = Get16(r.data, s + 2);
        // The stored length counts the closing zero, which is left off; a length of 0 gives an
        // empty text.
        std::string text = FromUtf16(r.data, value, units > 0 ? units - 1 : 0);
        summary.version.emplace_back(key, text);
      }
    }
  }
  return summary;
}
