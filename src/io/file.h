// Opening the files that loaders read: regular files only, and never a wait in open().
#pragma once
#include <cstdio>

// Opens `path` for reading in binary mode when it names a regular file. A named pipe, a
// device, a socket or a folder is refused without blocking (a pipe with no writer would
// hold open() forever): nullptr, with the reason in Load_Error_Reason() and errno set.
std::FILE* File_Open_Regular(const char* path);

// The same check without keeping the file: true when `path` opens as a regular file. For
// readers that open the file themselves; the reason of a refusal is as above.
bool File_Is_Regular(const char* path);
