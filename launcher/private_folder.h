// Folders the stub makes for what it writes. Below <Windows>\Temp every local user may create
// folders, files and links, and a folder an administrator makes at a drive's root inherits a
// list that lets every user change what is in it; such a folder would let another user plant a
// link or a DLL where the elevated stub writes and starts programs. A folder made here gets an
// access list of its own, protected from its parent's, that grants full control to
// Administrators, SYSTEM and the running user alone; what is written inside inherits it.
// Tests: tests/e2e (private_stage_and_target_folders).
#pragma once

#include "launcher/text.h"

// Makes the folder `path` (without a trailing backslash) with that list and reads the list back.
// True when this call made the folder. A folder that reads back granting anyone else ends the
// process through the generic error box, after it is removed again.
[[nodiscard]] bool CreatePrivateFolder(const Text& path);
// The same for `path` (a trailing backslash allowed) and its missing parents; true when this
// call made `path` itself. A drive is never made.
[[nodiscard]] bool CreatePrivateFolderPath(const Text& path);
