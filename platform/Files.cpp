/*
 * Wraps POSIX file calls and turns their failures into plain results; free-space queries go
 * through an atomic function pointer, which can divert them from the real call.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tespview::platform {

namespace {
std::atomic<FreeSpaceFunction> g_freeSpace{nullptr};

int64_t realFreeSpace(const std::string& path) {
    struct statvfs s {};
    if (::statvfs(path.c_str(), &s) != 0) {
        return -1;
    }
    // f_bavail counts the blocks open to unprivileged users in units of f_frsize: 1000 blocks of
    // 4096 give 4096000 bytes.
    return static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize);
}
}  // namespace

MakeDirResult createDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) {
        return MakeDirResult::Created;
    }
    switch (errno) {
        case EEXIST:
            return MakeDirResult::AlreadyExists;
        case EACCES:
        case EPERM:
            return MakeDirResult::AccessDenied;
        default:
            return MakeDirResult::Failed;
    }
}

bool removeDirectory(const std::string& path) {
    return ::rmdir(path.c_str()) == 0;
}

int64_t freeSpace(const std::string& path) {
    FreeSpaceFunction f = g_freeSpace.load();
    return f != nullptr ? f(path) : realFreeSpace(path);
}

void setFreeSpaceFunction(FreeSpaceFunction f) {
    g_freeSpace.store(f);
}

std::FILE* openPrivateAppend(const std::string& path) {
    // The mode takes effect only when the file is created; an existing file keeps its permissions.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "ab");
    // A failed fdopen leaves the descriptor open, so it is closed here to avoid a leak.
    if (f == nullptr) {
        ::close(fd);
    }
    return f;
}

}  // namespace tespview::platform
