// The central-directory reader: finds the end record of a ZIP archive and walks its central
// directory entry by entry. All state lives in the caller's ZipSearchRec. The archive is
// untrusted: a damaged directory shows up as a shorter list or a negative result.
#pragma once

#include "engine/packdefs.h"

#include <cstdint>

// The results of the walk; every one but EntryReported has released the walk.
enum ZipWalkResult : int32_t {
  EntryReported = 0,       // the record holds the next entry
  WalkEnded = 1,           // no (more) entries
  ArchiveUnreadable = -1,  // the archive cannot be opened or read, is empty, or has no end record
  WalkRefused = -2,        // a directory that cannot be walked, or no walk open (see each call)
};

// EntryReported: the first entry; WalkEnded: the directory holds none; ArchiveUnreadable;
// WalkRefused in two cases: the end record lies less than 46 bytes from the start of the file
// (no room for one central header before it), or the directory offset of the end record lies
// behind the end record itself.
[[nodiscard]] ZipWalkResult ZipFindFirst(const char* ArchivePath, ZipSearchRec& Rec,
                                         uint16_t& EntryCount);
// EntryReported: the next entry; WalkEnded: no more entries; WalkRefused: no walk is open.
[[nodiscard]] ZipWalkResult ZipFindNext(ZipSearchRec& Rec);
// Releases the walk; harmless when none is open.
void ZipFindClose(ZipSearchRec& Rec);
// EntryReported: the header at DirPos was reported; WalkEnded: the walk has ended (the caller
// releases it).
[[nodiscard]] ZipWalkResult ParseCentralEntry(ZipSearchRec& Rec);
// For an entry whose central header gave no UTF-8 name: takes one from a Unicode Path field
// of its local header, read through `Archive` (open for reading; its position moves). Any
// failure leaves Rec.Utf8Name empty.
void ZipLocalUtf8Name(HANDLE Archive, ZipSearchRec& Rec);
