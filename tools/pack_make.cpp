// brodal-pack make: its command line. Writes a package, the stub with its settings block filled
// in followed by the ZIP archive unchanged; a folder is zipped first. Before anything is
// written the archive is checked for everything the stub cannot extract, so a package author
// hears of it here and not from a user's message box. Tests: tests/unit/pack_make_test.cpp.
#include "tools/pack_make.h"

#include "tools/archive_check.h"
#include "tools/folder_zip.h"
#include "tools/package.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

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
