/*
 * Reads a file into a string up to a size limit, and replaces a file by filling a temporary one
 * beside it and renaming that over the path once the earlier steps have succeeded.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tespview::platform {

ReadFileResult readWholeFile(const std::string& path, std::size_t maxBytes, std::string& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadFileResult::Missing : ReadFileResult::Failed;
    ReadFileResult result = ReadFileResult::Ok;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result = ReadFileResult::Failed;
            break;
        }
        if (n == 0)
            break;
        // Checked before the append, so out never grows past maxBytes; a file of exactly maxBytes
        // bytes is still accepted.
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) {
            result = ReadFileResult::TooLarge;
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (result != ReadFileResult::Ok)
        out.clear();
    return result;
}

bool writeFileAtomically(const std::string& path, const std::string& content, mode_t mode) {
    std::vector<char> name(path.begin(), path.end());
    const char suffix[] = ".tmpXXXXXX";
    // sizeof counts the terminating zero, which mkstemp needs and the path's characters lack. The
    // buffer must be writable: mkstemp puts the chosen name over the Xs, and rename and unlink
    // then use it.
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t done = 0;
    while (ok && done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (ok)
        ok = ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    // Renaming waits for the flush and the close, so a failure before it leaves the old file at
    // path untouched.
    if (ok)
        ok = ::rename(name.data(), path.c_str()) == 0;
    if (!ok)
        ::unlink(name.data());
    return ok;
}

}  // namespace tespview::platform
