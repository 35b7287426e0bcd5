// The package's icon and version information: .ico files read, the version resource built,
// the resource section of a PE image rebuilt with the manifest kept and the relocations moved,
// and make and check with --icon and --version-info. A small PE image is built here field by
// field: a section with the settings block, the resources (a manifest), the relocations.
#include "tools/pack_check.h"
#include "tools/pack_make.h"
#include "tools/pe_resources.h"

#include "tests/support/command_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testzip::Bytes;
using testzip::ToBytes;

constexpr uint32_t Pe = 0x40, Optional = Pe + 24, Sections = Optional + 224;
constexpr uint32_t RsrcRva = 0x2000, RelocRva = 0x3000;
const std::string Manifest = "<assembly manifestVersion=\"1.0\"/>";

uint32_t Get32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Section(Bytes& b, int i, const char* name, uint32_t rva, uint32_t size, uint32_t raw) {
  size_t h = Sections + 40 * i;
  std::copy(name, name + std::char_traits<char>::length(name), b.begin() + static_cast<long>(h));
  Put32(b, h + 8, size);
  Put32(b, h + 12, rva);
  Put32(b, h + 16, 0x200);
  Put32(b, h + 20, raw);
}

// A PE32 image of 0x800 bytes: .data at 0x200 (with the settings block when `block`), .rsrc at
// 0x400 holding the manifest as resource 24/1/0x409, .reloc at 0x600; padded to `padded`.
Bytes SmallImage(bool block = false, size_t padded = 0x800) {
  Bytes b(0x800);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, Pe);
  Put32(b, Pe, 0x4550);
  Put16(b, Pe + 4, 0x14C);
  Put16(b, Pe + 6, 3);
  Put16(b, Pe + 20, 224);
  Put16(b, Optional, 0x10B);
  Put32(b, Optional + 8, 0x600);  // SizeOfInitializedData
  Put32(b, Optional + 32, 0x1000);
  Put32(b, Optional + 36, 0x200);
  Put32(b, Optional + 56, 0x4000);  // SizeOfImage
  Put32(b, Optional + 60, 0x200);   // SizeOfHeaders
  Put32(b, Optional + 92, 16);
  Put32(b, Optional + 96 + 2 * 8, RsrcRva);
  Put32(b, Optional + 96 + 2 * 8 + 4, 0x58 + static_cast<uint32_t>(Manifest.size()));
  Put32(b, Optional + 96 + 5 * 8, RelocRva);
  Put32(b, Optional + 96 + 5 * 8 + 4, 12);
  Section(b, 0, ".data", 0x1000, 0x200, 0x200);
  Section(b, 1, ".rsrc", RsrcRva, 0x58 + static_cast<uint32_t>(Manifest.size()), 0x400);
  Section(b, 2, ".reloc", RelocRva, 12, 0x600);
  // Root (one type), type 24 (one name), name 1 (one language), the data entry, the manifest.
  const uint32_t r = 0x400;
  Put16(b, r + 14, 1);
  Put32(b, r + 16, 24);
  Put32(b, r + 20, 0x80000018);
  Put16(b, r + 0x18 + 14, 1);
  Put32(b, r + 0x18 + 16, 1);
  Put32(b, r + 0x18 + 20, 0x80000030);
  Put16(b, r + 0x30 + 14, 1);
  Put32(b, r + 0x30 + 16, 0x409);
  Put32(b, r + 0x30 + 20, 0x48);
  Put32(b, r + 0x48, RsrcRva + 0x58);
  Put32(b, r + 0x48 + 4, static_cast<uint32_t>(Manifest.size()));
  std::copy(Manifest.begin(), Manifest.end(), b.begin() + r + 0x58);
  // One block of relocations: page 0x1000, 12 bytes, two entries.
  Put32(b, 0x600, 0x1000);
  Put32(b, 0x604, 12);
  Put32(b, 0x608, 0x30103010);
  if (block) {
    std::string length = std::to_string(padded + 1);
    std::string settings = "BRODAL:SETTINGS1" + std::string(6 - length.size(), '0') + length +
                           std::string(128, ' ') + "SETUP.EXE" + std::string(119, ' ') +
                           std::string(100, ' ');
    std::copy(settings.begin(), settings.end(), b.begin() + 0x200);
  }
  b.resize(padded);
  return b;
}

// SmallImage with a resource tree of 0x400 bytes whose one type leads to `n` names that share
// one directory of `n` languages, all of one data entry: n * n resources.
Bytes SharedSubdirectories(uint32_t n) {
  Bytes b = SmallImage();
  b.resize(0xA00);
  std::copy(b.begin() + 0x600, b.begin() + 0x800, b.begin() + 0x800);
  std::fill(b.begin() + 0x400, b.begin() + 0x800, 0);
  Put32(b, Sections + 40 + 8, 0x400);
  Put32(b, Sections + 40 + 16, 0x400);
  Put32(b, Sections + 80 + 20, 0x800);
  Put32(b, Optional + 96 + 2 * 8 + 4, 0x400);
  const uint32_t r = 0x400, names = 0x18, languages = names + 16 + 8 * n, data = languages + 16 + 8 * n;
  Put16(b, r + 14, 1);
  Put32(b, r + 16, 3);
  Put32(b, r + 20, 0x80000000 | names);
  Put16(b, r + names + 14, n);
  Put16(b, r + languages + 14, n);
  for (uint32_t i = 0; i < n; ++i) {
    Put32(b, r + names + 16 + 8 * i, i + 1);
    Put32(b, r + names + 20 + 8 * i, 0x80000000 | languages);
    Put32(b, r + languages + 16 + 8 * i, i + 1);
    Put32(b, r + languages + 20 + 8 * i, data);
  }
  Put32(b, r + data, RsrcRva + data + 16);
  Put32(b, r + data + 4, 4);
  return b;
}

// A .ico of `sides` images, each `bytes` long (the writer takes the images as they are).
Bytes IconFile(const std::vector<int>& sides, size_t bytes = 40) {
  Bytes file(6 + 16 * sides.size());
  Put16(file, 2, 1);
  Put16(file, 4, static_cast<uint32_t>(sides.size()));
  for (size_t i = 0; i < sides.size(); ++i) {
    size_t e = 6 + 16 * i;
    file[e] = file[e + 1] = static_cast<uint8_t>(sides[i] % 256);
    Put16(file, e + 4, 1);
    Put16(file, e + 6, 32);
    Put32(file, e + 8, static_cast<uint32_t>(bytes));
    Put32(file, e + 12, static_cast<uint32_t>(file.size()));
    file.resize(file.size() + bytes, static_cast<uint8_t>(i + 1));
  }
  return file;
}

TEST(PackResources, IconAndVersionJoinTheManifestAndTheRelocationsMove) {
  Bytes image = SmallImage();
  std::vector<IconImage> icons;
  std::string error;
  ASSERT_TRUE(ReadIconFile(IconFile({16, 256}, 3000), icons, error)) << error;
  VersionStrings strings;
  for (const char* given : {"FileVersion=1.2.3.4", "CompanyName=M\xC3\xBCller"})
    ASSERT_TRUE(AddVersionString(given, strings, error)) << error;
  Bytes rebuilt = image;
  ASSERT_TRUE(AddResources(rebuilt, icons, VersionResource(strings), error)) << error;

  ResourceSummary summary = ReadResourceSummary(rebuilt);
  EXPECT_EQ(summary.iconSizes, (std::vector<std::string>{"16x16", "256x256"}));
  EXPECT_EQ(summary.version, strings);
  // Everything before the resources stays; the manifest is still a resource of the image.
  EXPECT_TRUE(std::equal(image.begin() + 0x200, image.begin() + 0x400, rebuilt.begin() + 0x200));
  EXPECT_NE(std::search(rebuilt.begin() + 0x400, rebuilt.end(), Manifest.begin(), Manifest.end()),
            rebuilt.end());
  // Two 3000-byte icons and the rest take two pages: the relocations lie behind the resources
  // in the file and in memory.
  uint32_t rsrcSize = Get32(rebuilt, Sections + 40 + 8);
  uint32_t rsrcRaw = Get32(rebuilt, Sections + 40 + 16);
  uint32_t relocRaw = Get32(rebuilt, Sections + 80 + 20);
  EXPECT_GT(rsrcSize, 6000u);
  EXPECT_EQ(rsrcRaw, (rsrcSize + 0x1FF) / 0x200 * 0x200);
  EXPECT_EQ(relocRaw, 0x400u + rsrcRaw);
  EXPECT_EQ(Get32(rebuilt, Sections + 80 + 12), 0x4000u);
  EXPECT_EQ(Get32(rebuilt, Optional + 96 + 5 * 8), 0x4000u);
  EXPECT_EQ(Get32(rebuilt, Optional + 96 + 2 * 8 + 4), rsrcSize);
  EXPECT_EQ(Get32(rebuilt, Optional + 56), 0x5000u);                  // SizeOfImage
  EXPECT_EQ(Get32(rebuilt, Optional + 8), 0x600u - 0x200 + rsrcRaw);  // SizeOfInitializedData
  EXPECT_TRUE(std::equal(image.begin() + 0x600, image.end(), rebuilt.begin() + relocRaw));
  EXPECT_EQ(rebuilt.size(), relocRaw + 0x200u);
  EXPECT_EQ(ImageEnd(rebuilt), rebuilt.size());
  EXPECT_NE(Get32(rebuilt, Optional + 64), 0u);
}

TEST(PackResources, TheVersionResourceCarriesTheFixedVersions) {
  struct Row {
    std::vector<std::string> given;
    uint32_t fileHigh, fileLow, productHigh, productLow;
  } rows[] = {
      {{"FileVersion=1.2.3.4"}, 0x00010002, 0x00030004, 0x00010002, 0x00030004},
      {{"FileVersion=7", "ProductVersion=65535.0.1"}, 0x00070000, 0, 0xFFFF0000, 0x00010000},
      {{"ProductName=Tool"}, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    VersionStrings strings;
    std::string error;
    for (const std::string& given : row.given) ASSERT_TRUE(AddVersionString(given, strings, error));
    Bytes resource = VersionResource(strings);
    // Length, value length 52, binary, "VS_VERSION_INFO" and its terminator, then the fixed part.
    EXPECT_EQ(Get16(resource, 0), resource.size());
    EXPECT_EQ(Get16(resource, 2), 52u);
    EXPECT_EQ(Get32(resource, 40), 0xFEEF04BDu);
    EXPECT_EQ(Get32(resource, 48), row.fileHigh) << row.given[0];
    EXPECT_EQ(Get32(resource, 52), row.fileLow) << row.given[0];
    EXPECT_EQ(Get32(resource, 56), row.productHigh) << row.given[0];
    EXPECT_EQ(Get32(resource, 60), row.productLow) << row.given[0];
    EXPECT_EQ(Get32(resource, 72), 0x00040004u);  // VOS_NT_WINDOWS32
    EXPECT_EQ(Get32(resource, 76), 1u);           // VFT_APP
  }
}

TEST(PackResources, WhatCannotBeWrittenIsRefused) {
  const std::string keys =
      ": KEY=VALUE with KEY one of FileDescription, ProductName, CompanyName, "
      "FileVersion, ProductVersion, LegalCopyright, OriginalFilename";
  const std::string number =
      ": a version is one to four numbers up to 65535 with dots between "
      "(1.2.3.4)";
  struct Row {
    std::string given, error;
  } rows[] = {
      {"Comments=x", "--version-info Comments=x" + keys},
      {"FileVersion", "--version-info FileVersion" + keys},
      {"fileversion=1", "--version-info fileversion=1" + keys},
      {"ProductName=a\xC3", "--version-info ProductName=a\xC3: the value is not UTF-8"},
      {"FileVersion=1.2.3.4.5", "--version-info FileVersion=1.2.3.4.5" + number},
      {"FileVersion=65536", "--version-info FileVersion=65536" + number},
      {"ProductVersion=1..2", "--version-info ProductVersion=1..2" + number},
      {"FileVersion=1.2b", "--version-info FileVersion=1.2b" + number},
      {"FileVersion=", "--version-info FileVersion=" + number},
  };
  for (const Row& row : rows) {
    VersionStrings strings;
    std::string error;
    EXPECT_FALSE(AddVersionString(row.given, strings, error)) << row.given;
    EXPECT_EQ(error, row.error);
    EXPECT_TRUE(strings.empty());
  }
  VersionStrings strings;
  std::string error;
  ASSERT_TRUE(AddVersionString("ProductName=", strings, error));
  EXPECT_FALSE(AddVersionString("ProductName=b", strings, error));
  EXPECT_EQ(error, "--version-info ProductName=b: ProductName is given twice");

  std::vector<IconImage> icons;
  Bytes notIcon = IconFile({16});
  Put16(notIcon, 2, 2);  // a cursor file
  Bytes cut = IconFile({16, 32});
  cut.pop_back();
  for (const auto& [file, wanted] :
       {std::pair{notIcon, "is no icon file (.ico: reserved 0, type 1, at least one image)"},
        std::pair{IconFile({}), "is no icon file (.ico: reserved 0, type 1, at least one image)"},
        std::pair{Bytes(3), "is no icon file (.ico: reserved 0, type 1, at least one image)"},
        std::pair{cut, "image 2 of 2 lies outside the file"}}) {
    EXPECT_FALSE(ReadIconFile(file, icons, error));
    EXPECT_EQ(error, wanted);
  }

  ASSERT_TRUE(ReadIconFile(IconFile({32}), icons, error));
  const char* layout =
      "the stub's resources are not laid out as the resource writer expects (the resource "
      "section followed by the relocations at most, numbered entries)";
  // 900 resources of shared directories are read; 1600 are a damaged tree, for check as well.
  Bytes shared = SharedSubdirectories(30);
  EXPECT_TRUE(AddResources(shared, icons, {}, error)) << error;
  Bytes signedImage = SmallImage();
  Put32(signedImage, Optional + 96 + 4 * 8 + 4, 0x100);
  Bytes moreBehind = SmallImage();
  Put16(moreBehind, Pe + 6, 4);
  Section(moreBehind, 3, ".extra", 0x4000, 0x10, 0x600);
  for (auto [image, wanted] :
       {std::pair{signedImage, "the stub is signed; sign the package after make instead"},
        std::pair{moreBehind, layout},
        std::pair{SharedSubdirectories(40), layout},
        std::pair{ToBytes("MZ not a program"), "the stub is no 32-bit PE image"}}) {
    Bytes before = image;
    EXPECT_FALSE(AddResources(image, icons, {}, error));
    EXPECT_EQ(error, wanted);
    EXPECT_EQ(image, before);
  }
}

// make writes the icon into the stub part: a part longer than the built stub carries its own
// length; check shows the sizes and strings; without the options the stub part stays as built.
TEST(PackResources, MakeAndCheckWithIconAndVersion) {
  testzip::TempDir dir, beside;
  std::string canary = beside.Put("canary.txt", ToBytes("stays"));
  constexpr size_t StubSize = 77824;
  std::string stub = dir.Put("brodal.exe", SmallImage(true, StubSize));
  testzip::Archive archive;
  archive.entries = {testzip::Entry::Stored("SETUP.EXE", ToBytes("MZ"))};
  Bytes zip = archive.Build();
  std::string input = dir.Put("in.zip", zip);
  auto make = [&](std::vector<std::string> options, const std::string& name) {
    options.insert(options.begin(), {"--stub", stub, "-q"});
    options.insert(options.end(), {input, "-o", dir.Native(name)});
    return testzip::RunCaptured(PackMake, options, dir);
  };
  ASSERT_EQ(make({}, "plain.exe").code, 0);
  Bytes plain = testzip::ReadFile(dir.Native("plain.exe"));
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + StubSize, testzip::ReadFile(stub).begin()));

  std::string small = dir.Put("small.ico", IconFile({16, 32}));
  std::string large = dir.Put("large.ico", IconFile({48, 256}, 40000));
  for (const auto& [icon, grows] : {std::pair{small, false}, std::pair{large, true}}) {
    testzip::CommandOutcome made = make({"--icon", icon, "--version-info", "FileVersion=3.1",
                                         "--version-info", "ProductName=Tool \"X\""},
                                        "p.exe");
    ASSERT_EQ(made.code, 0) << made.err;
    Bytes package = testzip::ReadFile(dir.Native("p.exe"));
    std::string text(package.begin() + 0x210, package.begin() + 0x216);
    size_t part = std::stoul(text) - 1;
    if (grows) {
      // The part ends where its image ends: the relocations are its last bytes.
      EXPECT_GT(part, StubSize);
      EXPECT_EQ(part, ImageEnd(Bytes(package.begin(), package.begin() + static_cast<long>(part))));
    } else {
      EXPECT_EQ(text, "077825");
    }
    EXPECT_TRUE(std::equal(zip.begin(), zip.end(), package.begin() + static_cast<long>(part)));
    EXPECT_EQ(package.size(), part + zip.size());
    testzip::CommandOutcome checked = testzip::RunCaptured(PackCheck, {dir.Native("p.exe")}, dir);
    EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
    std::string sizes = icon == small ? "16x16, 32x32" : "48x48, 256x256";
    EXPECT_NE(checked.out.find("icon:          " + sizes +
                               "\nversion:       FileVersion \"3.1\"\n"
                               "version:       ProductName \"Tool \"X\"\"\n"),
              std::string::npos)
        << checked.out;
  }
  testzip::CommandOutcome refused = make({"--version-info", "Comments=x"}, "r.exe");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err.substr(0, 44), "brodal-pack make: --version-info Comments=x:");
  refused = make({"--icon", stub}, "r.exe");
  EXPECT_EQ(refused.err, "brodal-pack make: --icon " + stub +
                             " is no icon file (.ico: reserved 0, type 1, at least one image)\n");
  EXPECT_EQ(testzip::ReadFile(canary), ToBytes("stays"));
}

}  // namespace
