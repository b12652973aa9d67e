// Opening the files that loaders read: regular files only, and never a wait in open().
#pragma once
#include <cstdio>

// Opens `path` for reading in binary mode when it names a regular file. A named pipe, a
// device, a socket or a folder is refused without blocking (a pipe with no writer would
// hold open() forever): nullptr, with the reason in Load_Error_Reason() and errno set.
std::FILE* File_Open_Regular(const char* path);

// The same check without keeping the file, for readers that open the file themselves:
// 1 for a regular file, 0 for a file of another kind (the reason as above), -1 when it
// cannot be opened at all (errno as open() left it).
int File_Check_Regular(const char* path);

// What the last of the two calls above on this thread found instead of a regular file
// ("is a named pipe, not a regular file"), or null when it refused nothing for its kind.
const char* File_Kind_Refused();
