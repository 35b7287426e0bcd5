// Private folders (private_folder.h). Wine keeps no access list of its own: it turns the list
// into the folder's Unix modes and reads back one made from them, without the protected flag.
// Tests: tests/e2e (private_stage_and_target_folders).
#include "launcher/private_folder.h"

#include "launcher/names.h"
#include "launcher/status_windows.h"
#include "launcher/system.h"

#include <windows.h>
#include <sddl.h>

namespace {

// P: protected, nothing inherited from the parent; OICI: files and folders inside inherit it.
PSECURITY_DESCRIPTOR PrivateDescriptor() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  union {
    TOKEN_USER user;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } info;
  DWORD size = 0;
  char* userSid = nullptr;
  bool known = GetTokenInformation(token, TokenUser, &info, sizeof info, &size) &&
               ConvertSidToStringSidA(info.user.User.Sid, &userSid);
  CloseHandle(token);
  if (!known) return nullptr;
  Text list("D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FA;;;");
  list.Append(userSid).Append(')');
  LocalFree(userSid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(list.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return nullptr;
  return descriptor;
}

PACL DaclOf(PSECURITY_DESCRIPTOR descriptor) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present) return nullptr;
  return dacl;
}

bool Grants(PACL dacl, PSID sid) {
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (GetAce(dacl, i, reinterpret_cast<void**>(&ace)) &&
        EqualSid(reinterpret_cast<PSID>(&ace->SidStart), sid))
      return true;
  }
  return false;
}

// Every entry that grants something names one of `ours`; a list that is missing (a NULL list
// grants everyone) or an entry of another kind is not private.
bool ReadsBackPrivate(const Text& path, PACL ours) {
  alignas(8) BYTE buffer[4096];
  DWORD size = 0;
  if (!GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, buffer, sizeof buffer, &size))
    return false;
  PACL dacl = DaclOf(buffer);
  if (dacl == nullptr) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) return false;
    if (ace->Header.AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
        !Grants(ours, reinterpret_cast<PSID>(&ace->SidStart)))
      return false;
  }
  return true;
}

[[noreturn]] void FailPrivate(const Text& path) {
  Text message("The folder ");
  message.Append(path).Append(" cannot be made private.");
  FailApplication(message);
}

}  // namespace

bool CreatePrivateFolder(const Text& path) {
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, PrivateDescriptor(), FALSE};
  PACL ours = attributes.lpSecurityDescriptor ? DaclOf(attributes.lpSecurityDescriptor) : nullptr;
  if (ours == nullptr) FailPrivate(path);
  bool made = CreateDirectoryA(path.c_str(), &attributes);
  bool isPrivate = !made || ReadsBackPrivate(path, ours);
  LocalFree(attributes.lpSecurityDescriptor);
  if (!isPrivate) {
    RemoveDirectoryA(path.c_str());
    FailPrivate(path);
  }
  return made;
}

bool CreatePrivateFolderPath(const Text& path) {
  Text folder = path;
  if (folder.Last() == '\\') folder.Truncate(folder.Length() - 1);
  if (folder.Length() < 3 || FolderExists(folder)) return false;
  static_cast<void>(CreatePrivateFolderPath(FolderPartOf(folder)));
  return CreatePrivateFolder(folder);
}
