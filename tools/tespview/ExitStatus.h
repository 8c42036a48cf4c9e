// The exit statuses of every tespview command, for scripts to act on.
#pragma once

namespace tespview::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitCamera = 1;         // the operation failed at the camera
inline constexpr int kExitUsage = 2;          // a bad command line
inline constexpr int kExitUnreachable = 3;    // no connection to the server or the proxy
inline constexpr int kExitCredentials = 4;    // the server refused the user name or password
inline constexpr int kExitNotCamera = 5;      // the peer answered but is no camera server
inline constexpr int kExitTimeout = 6;        // no reply in time
inline constexpr int kExitInterrupted = 130;  // Ctrl-C or SIGTERM, after closing the session

// The lines of the help texts that list them.
inline constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0    success\n"
    "  1    the operation failed at the camera (a refusal, an error result)\n"
    "  2    usage: a bad command line\n"
    "  3    the server cannot be reached (name does not resolve, connection refused,\n"
    "       connect time-out, proxy unreachable)\n"
    "  4    the server refused the credentials\n"
    "  5    the peer answered but is not a camera server of this protocol\n"
    "  6    time-out waiting for a reply\n"
    "  130  interrupted (Ctrl-C or SIGTERM); the session was closed first\n";

// The same for the commands that work on files alone and talk to no server.
inline constexpr const char* kFileExitStatusHelp =
    "Exit status:\n"
    "  0    success\n"
    "  1    a file cannot be read or written, or the picture cannot be decoded\n"
    "  2    usage: a bad command line\n";

}  // namespace tespview::tool
