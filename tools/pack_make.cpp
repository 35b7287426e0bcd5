// brodal-pack make: writes a package, the stub with its settings block filled in followed by
// the ZIP archive unchanged. A folder is zipped first. Before anything is written the archive
// is checked for everything the stub cannot extract, so a package author hears of it here and
// not from a user's message box. Tests: tests/unit/pack_make_test.cpp.
#include "tools/pack_make.h"

#include "archive/entry_path.h"
#include "archive/zip_read.h"
#include "engine/unzip.h"
#include "engine/zip_format.h"
#include "tools/package.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

std::string WinFormOf(const std::string& native) {
  std::string win = "Z:" + native;
  std::replace(win.begin(), win.end(), '/', '\\');
  return win;
}

namespace {

constexpr uint32_t EndSignature = 0x06054B50;
constexpr uint32_t CentralSignature = 0x02014B50;
constexpr uint32_t LocalSignature = 0x04034B50;
constexpr uint32_t Zip64LocatorSignature = 0x07064B50;
constexpr uint64_t LargestArchive = 0x7FFFFFFF;  // offsets and sizes are 32-bit signed
constexpr size_t LongestName = 259;

bool ReadAt(std::ifstream& in, uint64_t offset, size_t n, std::vector<uint8_t>& out) {
  out.resize(n);
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
  return static_cast<size_t>(in.gcount()) == n;
}

// A name as the stub's reader gives it: slashes turned into backslashes.
std::string StubName(const std::string& raw) {
  std::string name = raw;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

std::string WhyUnsafe(const std::string& name) {
  if (name.empty()) return "empty name";
  if (name[0] == '\\') return "absolute name";
  if (name.find(':') != std::string::npos) return "drive in the name";
  return "'..' part in the name";
}

bool HasZip64Extra(const uint8_t* extra, size_t length) {
  for (size_t at = 0; at + 4 <= length;) {
    if (Get16(extra + at) == 0x0001) return true;
    at += 4 + Get16(extra + at + 2);
  }
  return false;
}

// A name fit for a message: control bytes as \xHH.
std::string Printable(const std::string& raw) {
  std::string shown;
  for (char c : raw) {
    auto code = static_cast<unsigned char>(c);
    if (code >= 32 && code != 127) {
      shown += c;
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", code);
    shown += escaped;
  }
  return shown;
}

// One central header's problems.
void CheckEntry(const uint8_t* h, const std::string& raw, std::vector<std::string>& problems) {
  std::string label = "entry '" + Printable(raw) + "': ";
  uint16_t flags = Get16(h + 8);
  uint16_t method = Get16(h + 10);
  if ((SupportedMethods() >> std::min<uint16_t>(method, 31) & 1) == 0 || method > 31)
    problems.push_back(label + "method " + std::to_string(method) +
                       " (the stub extracts methods 0-6 and 8)");
  if (flags & 1) problems.push_back(label + "encrypted");
  if (Get32(h + 20) == 0xFFFFFFFF || Get32(h + 24) == 0xFFFFFFFF || Get32(h + 42) == 0xFFFFFFFF ||
      HasZip64Extra(h + 46 + Get16(h + 28), Get16(h + 30)))
    problems.push_back(label + "ZIP64");
  else if (Get32(h + 20) > LargestArchive || Get32(h + 24) > LargestArchive)
    problems.push_back(label + "2 GiB or more");
  if (raw.size() > LongestName)
    problems.push_back(label + "name of " + std::to_string(raw.size()) + " bytes (at most 259)");
  else if (raw.find('\0') != std::string::npos)
    problems.push_back(label + "name holds a NUL byte");
  else if (!IsSafeEntryName(StubName(raw).c_str()))
    problems.push_back(label + WhyUnsafe(StubName(raw)));
}

// The engine reads the local header, not the central one: it must be there, agree on the
// method, and for stored data carry the size, since the engine finds the end of stored data by
// that size alone (a data descriptor's size comes too late).
void CheckLocalHeader(std::ifstream& in, const uint8_t* h, const std::string& raw,
                      std::vector<std::string>& problems) {
  std::string label = "entry '" + Printable(raw) + "': ";
  std::vector<uint8_t> local;
  if (!ReadAt(in, Get32(h + 42), 30, local) || Get32(local.data()) != LocalSignature) {
    problems.push_back(label + "no local header at offset " + std::to_string(Get32(h + 42)));
    return;
  }
  uint16_t method = Get16(local.data() + 8);
  if (method != Get16(h + 10)) {
    problems.push_back(label + "method " + std::to_string(method) + " in the local header, " +
                       std::to_string(Get16(h + 10)) + " in the central directory");
  } else if (method == 0 && (Get16(local.data() + 6) & 8) && Get32(local.data() + 18) == 0 &&
             Get32(h + 20) != 0) {
    problems.push_back(label + "stored with a data descriptor and size 0 in its local header "
                               "(the stub needs the size there)");
  }
}

// The names the stub's own directory walk reports, in order; the walk's failure code when it
// cannot start.
int32_t WalkNames(const std::string& path, std::vector<std::string>& names) {
  ZipSearchRec rec;
  uint16_t count = 0;
  int32_t code = ZipFindFirst(path.c_str(), rec, count);
  int32_t first = code;
  while (code == 0) {
    names.push_back(rec.Name);
    code = ZipFindNext(rec);
  }
  ZipFindClose(rec);
  return first < 0 ? first : 0;
}

}  // namespace

std::vector<std::string> ArchiveProblems(const std::string& path) {
  std::vector<std::string> problems;
  std::error_code ec;
  uint64_t size = fs::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) return {"cannot read " + path};
  if (size > LargestArchive) {
    return {"archive of " + std::to_string(size) + " bytes (the stub reads less than 2 GiB)"};
  }
  // The stub takes the last end-record signature that leaves room for a whole record.
  std::vector<uint8_t> tail;
  uint64_t tailStart = size > 22 + 65535 ? size - 22 - 65535 : 0;
  if (size < 22 || !ReadAt(in, tailStart, size - tailStart, tail)) return {"not a ZIP archive"};
  size_t end = tail.size() - 22 + 1;
  while (end > 0 && Get32(tail.data() + end - 1) != EndSignature) --end;
  if (end == 0) return {"no end-of-central-directory record: not a ZIP archive"};
  const uint8_t* record = tail.data() + end - 1;
  uint64_t recordAt = tailStart + end - 1;
  if (Get16(record + 4) != 0 || Get16(record + 6) != 0)
    return {"spans several disks (the stub reads single-file archives)"};
  std::vector<uint8_t> locator;
  if (Get16(record + 10) == 0xFFFF || Get32(record + 12) == 0xFFFFFFFF ||
      Get32(record + 16) == 0xFFFFFFFF ||
      (recordAt >= 20 && ReadAt(in, recordAt - 20, 4, locator) &&
       Get32(locator.data()) == Zip64LocatorSignature))
    return {"ZIP64 archive (the stub reads classic archives only)"};

  uint64_t directoryAt = Get32(record + 16);
  uint64_t directorySize = Get32(record + 12);
  std::vector<uint8_t> directory;
  if (directoryAt + directorySize > recordAt || !ReadAt(in, directoryAt, directorySize, directory))
    return {"the central directory lies outside the file"};
  std::vector<std::string> rawNames;
  for (size_t at = 0; at + 46 <= directory.size() && Get32(&directory[at]) == CentralSignature;) {
    const uint8_t* h = &directory[at];
    size_t nameLength = Get16(h + 28);
    size_t next = at + 46 + nameLength + Get16(h + 30) + Get16(h + 32);
    if (next > directory.size()) break;
    std::string raw(reinterpret_cast<const char*>(h + 46), nameLength);
    CheckEntry(h, raw, problems);
    CheckLocalHeader(in, h, raw, problems);
    rawNames.push_back(raw);
    at = next;
  }
  if (rawNames.size() != Get16(record + 10))
    problems.push_back("the end record counts " + std::to_string(Get16(record + 10)) +
                       " entries, the central directory holds " + std::to_string(rawNames.size()));
  if (!problems.empty()) return problems;

  // The stub's own walk must see the same entries.
  std::vector<std::string> walked;
  int32_t code = WalkNames(path, walked);
  if (code == -2) return {"no entries (the stub would show \"Error in Zip file structure!\")"};
  if (code < 0) return {"unreadable (the stub would show \"Error reading Zipfile!\")"};
  if (walked.size() != rawNames.size())
    return {"the stub's directory walk sees " + std::to_string(walked.size()) + " of " +
            std::to_string(rawNames.size()) + " entries"};
  return problems;
}

namespace {

// The MS-DOS attribute byte of a file as the platform layer keeps it (read-only from the
// write permission, hidden, system and archive from the extended attribute).
uint8_t DosAttributes(const fs::path& path) {
  DWORD attributes = GetFileAttributesA(WinFormOf(path.string()).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  return static_cast<uint8_t>(attributes & 0x37);
}

std::time_t ModificationTime(const fs::path& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::time(nullptr);
  return info.st_mtime;
}

}  // namespace

bool ZipFolder(const std::string& folder, const std::string& zipPath, std::string& error) {
  std::error_code ec;
  std::vector<fs::path> items;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_symlink()) {
      error = it->path().string() + " is a symbolic link (a package holds files and folders only)";
      return false;
    }
    if (!it->is_regular_file() && !it->is_directory()) {
      error = it->path().string() + " is neither a file nor a folder";
      return false;
    }
    items.push_back(it->path());
  }
  if (ec) {
    error = "cannot list " + folder + ": " + ec.message();
    return false;
  }
  std::sort(items.begin(), items.end());

  int code = 0;
  zip_t* archive = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) {
    error = "cannot create " + zipPath;
    return false;
  }
  auto fail = [&](const std::string& what) {
    error = what + ": " + zip_strerror(archive);
    zip_discard(archive);
    return false;
  };
  for (const fs::path& item : items) {
    std::string name = fs::relative(item, folder).generic_string();
    zip_int64_t index = -1;
    if (fs::is_directory(item)) {
      if (!fs::is_empty(item)) continue;  // a folder with content comes with its entries
      index = zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_GUESS);
      if (index < 0) return fail("cannot add " + name);
    } else {
      zip_source_t* source = zip_source_file(archive, item.c_str(), 0, -1);
      if (source == nullptr) return fail("cannot read " + item.string());
      index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_GUESS);
      if (index < 0) {
        zip_source_free(source);
        return fail("cannot add " + name);
      }
      if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) < 0)
        return fail("cannot deflate " + name);
    }
    auto at = static_cast<zip_uint64_t>(index);
    uint32_t attributes = DosAttributes(item) | (fs::is_directory(item) ? 0x10u : 0u);
    if (zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_DOS, attributes) < 0 ||
        zip_file_set_mtime(archive, at, ModificationTime(item), 0) < 0)
      return fail("cannot set the attributes of " + name);
  }
  if (zip_close(archive) < 0) return fail("cannot write " + zipPath);
  return true;
}

namespace {

constexpr char Usage[] =
    "usage: brodal-pack make [--target T] [--run R] [--prompt P] [--stub STUB] INPUT -o PACKAGE\n"
    "  INPUT is a ZIP archive or a folder; the default stub is brodal.exe beside brodal-pack\n";

struct MakeOptions {
  std::optional<std::string> target, run, prompt;
  std::string stub, input, output;
};

int Refuse(const std::string& message) {
  std::fprintf(stderr, "brodal-pack make: %s\n", message.c_str());
  return 1;
}

// The options, or a usage message in `error`.
bool ParseMake(const std::vector<std::string>& args, MakeOptions& options, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<std::string>* setting = arg == "--target" ? &options.target
                                          : arg == "--run"  ? &options.run
                                          : arg == "--prompt" ? &options.prompt
                                                              : nullptr;
    bool takesValue = setting != nullptr || arg == "--stub" || arg == "-o";
    if (takesValue && i + 1 == args.size()) {
      error = arg + " needs a value";
      return false;
    }
    if (setting != nullptr) {
      *setting = args[++i];
    } else if (arg == "--stub") {
      options.stub = args[++i];
    } else if (arg == "-o") {
      options.output = args[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option " + arg;
      return false;
    } else if (options.input.empty()) {
      options.input = arg;
    } else {
      error = "more than one INPUT: " + options.input + ", " + arg;
      return false;
    }
  }
  if (options.input.empty() || options.output.empty()) {
    error = options.input.empty() ? "INPUT is missing" : "-o PACKAGE is missing";
    return false;
  }
  return true;
}

std::string DefaultStub() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::path("brodal.exe") : self.parent_path() / "brodal.exe").string();
}

}  // namespace

int PackMake(const std::vector<std::string>& args) {
  MakeOptions options;
  std::string error;
  if (!ParseMake(args, options, error)) {
    std::fprintf(stderr, "brodal-pack make: %s\n%s", error.c_str(), Usage);
    return 2;
  }
  if (options.stub.empty()) options.stub = DefaultStub();

  StubImage stub;
  if (!LoadStub(options.stub, stub, error)) return Refuse(error);
  if (options.target && !options.target->empty() && options.target->back() != '\\') {
    // The extract stage joins the folder and the program name without a separator.
    *options.target += '\\';
    std::printf("brodal-pack make: note: --target gets its trailing backslash: %s\n",
                options.target->c_str());
  }
  struct {
    const char* option;
    const std::optional<std::string>& value;
    SettingField field;
  } settings[] = {{"--target", options.target, SettingField::Target},
                  {"--run", options.run, SettingField::Run},
                  {"--prompt", options.prompt, SettingField::Prompt}};
  for (const auto& setting : settings) {
    if (!setting.value) continue;
    if (!WriteSetting(stub, setting.field, *setting.value))
      return Refuse(std::string(setting.option) + " is " + std::to_string(setting.value->size()) +
                    " characters; its field holds " +
                    std::to_string(SettingWidth(setting.field)));
  }

  std::error_code ec;
  std::string archivePath = options.input;
  TempFile zipped("pack-folder");
  if (fs::is_directory(options.input, ec)) {
    if (zipped.Path().empty()) return Refuse("cannot make a temporary file");
    if (!ZipFolder(options.input, zipped.Path(), error)) return Refuse(error);
    archivePath = zipped.Path();
  } else if (!fs::is_regular_file(options.input, ec)) {
    return Refuse(options.input + " is neither a ZIP archive nor a folder");
  }

  std::vector<std::string> problems = ArchiveProblems(archivePath);
  if (!problems.empty()) {
    std::fprintf(stderr, "brodal-pack make: the stub cannot extract %s:\n", options.input.c_str());
    for (const std::string& problem : problems) std::fprintf(stderr, "  %s\n", problem.c_str());
    return 1;
  }
  uintmax_t archiveSize = fs::file_size(archivePath, ec);
  if (!WritePackage(stub, archivePath, options.output, error)) return Refuse(error);
  fs::permissions(options.output,
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  std::printf("brodal-pack make: %s: stub %zu bytes + archive %ju bytes\n", options.output.c_str(),
              stub.bytes.size(), archiveSize);
  return 0;
}
