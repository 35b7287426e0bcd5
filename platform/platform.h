// The seam between the engine and reader and the operating system.
//
// engine/ and archive/ call the system only by the Win32 names below. On Windows this is
// <windows.h>; elsewhere it is the project's own small layer in platform/posix/, which gives
// exactly these calls with the contract stated there. Nothing else of the system is used.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "posix/win32.h"
#endif
