// File-system calls the control makes; the free-space query is replaceable by tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tespview::platform {

enum class MakeDirResult { Created, AlreadyExists, AccessDenied, Failed };
// Creates one directory level.
MakeDirResult createDirectory(const std::string& path);
// Removes an empty directory; true on success.
bool removeDirectory(const std::string& path);
// Bytes available to the caller on the file system holding path, or -1.
int64_t freeSpace(const std::string& path);

// Test seam: a null function restores the real call.
using FreeSpaceFunction = int64_t (*)(const std::string&);
void setFreeSpaceFunction(FreeSpaceFunction f);

// Opens path for appending, creating it readable and writable by its owner only.
// A C stream, or null. The caller closes it.
std::FILE* openPrivateAppend(const std::string& path);

}  // namespace tespview::platform
