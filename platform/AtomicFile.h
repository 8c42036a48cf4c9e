// Whole-file reads with a size bound, and writes that replace a file atomically.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace tespview::platform {

enum class ReadFileResult { Ok, Missing, TooLarge, Failed };

// Reads all of path into out; a file longer than maxBytes is refused.
ReadFileResult readWholeFile(const std::string& path, std::size_t maxBytes, std::string& out);

// Writes content to a temporary file beside path (created with mode), flushes it to disk and
// renames it over path, so readers see the old or the new file, never a mix.
bool writeFileAtomically(const std::string& path, const std::string& content, mode_t mode);

}  // namespace tespview::platform
