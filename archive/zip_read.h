// The central-directory reader: finds the end record of a ZIP archive and walks its central
// directory entry by entry. All state lives in the caller's ZipSearchRec. The archive is
// untrusted: a damaged directory shows up as a shorter list or a negative result.
#pragma once

#include "engine/packdefs.h"

#include <cstdint>

// 0: first entry reported; 1: no entry; -1: cannot open or read, empty, or no end record;
// -2: the end record lies less than 46 bytes from the start of the file.
[[nodiscard]] int32_t ZipFindFirst(const char* ArchivePath, ZipSearchRec& Rec,
                                   uint16_t& EntryCount);
// 0: next entry reported; 1: no more entries; -2: no walk is open.
[[nodiscard]] int32_t ZipFindNext(ZipSearchRec& Rec);
// Releases the walk; harmless when none is open.
void ZipFindClose(ZipSearchRec& Rec);
// 0: the header at DirPos was reported; 1: the walk has ended.
[[nodiscard]] int32_t ParseCentralEntry(ZipSearchRec& Rec);
// For an entry whose central header gave no UTF-8 name: takes one from a Unicode Path field
// of its local header, read through `Archive` (open for reading; its position moves). Any
// failure leaves Rec.Utf8Name empty.
void ZipLocalUtf8Name(HANDLE Archive, ZipSearchRec& Rec);
