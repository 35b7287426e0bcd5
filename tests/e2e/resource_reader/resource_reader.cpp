// Reads a program's icon and version information back the way Explorer and the UAC prompt
// find them, for the end-to-end tests of brodal-pack make --icon and --version-info.
//
//   resource_reader.exe FILE
//
// Prints, one line each, in UTF-8:
//   icons N                      ExtractIconExW's count of icon groups
//   icon S: WxH                  the image LoadImageW gives for the first group at S by S
//   fixed F.F.F.F P.P.P.P        the fixed file and product versions
//   string KEY=VALUE             each version string of the US English Unicode table
// Exit code 0, or 1 when the file cannot be read at all.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

void Print(const std::string& line) {
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

std::string Utf8(const wchar_t* text) {
  char buffer[4096] = {};
  WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
  return buffer;
}

std::string Version(DWORD high, DWORD low) {
  char text[64];
  std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", high >> 16, high & 0xFFFF, low >> 16,
                low & 0xFFFF);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  const wchar_t* file = argv[1];
  Print("icons " + std::to_string(ExtractIconExW(file, -1, nullptr, nullptr, 0)));
  HMODULE module = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return 1;
  for (int size : {16, 32, 48, 256}) {
    auto icon =
        static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
    ICONINFO info = {};
    BITMAP bitmap = {};
    if (icon == nullptr || !GetIconInfo(icon, &info) ||
        !GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap))
      continue;
    Print("icon " + std::to_string(size) + ": " + std::to_string(bitmap.bmWidth) + "x" +
          std::to_string(info.hbmColor ? bitmap.bmHeight : bitmap.bmHeight / 2));
  }
  FreeLibrary(module);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(file, &ignored);
  std::string data(size, '\0');
  if (size == 0 || !GetFileVersionInfoW(file, 0, size, data.data())) return 0;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length))
    Print("fixed " + Version(fixed->dwFileVersionMS, fixed->dwFileVersionLS) + " " +
          Version(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
  for (const wchar_t* key : {L"FileDescription", L"ProductName", L"CompanyName", L"FileVersion",
                             L"ProductVersion", L"LegalCopyright", L"OriginalFilename"}) {
    wchar_t* value = nullptr;
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    if (VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
      Print("string " + Utf8(key) + "=" + Utf8(value));
  }
  return 0;
}
