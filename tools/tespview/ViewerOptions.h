// The connection options shared by the commands that talk to a server.
#pragma once

#include <string>

namespace tespview::tool {

struct ViewerOptions {
    std::string host;  // empty: the built-in simulator
    int port = 80;
    std::string user;
    std::string password;
    std::string proxyHost;
    int proxyPort = 0;
    int httpVersion = 11;
    int priority = 0;
    // Seconds for a connect and for each wait for a reply.
    int connectTimeout = 5;
    int recvTimeout = 10;
};

// Parses a whole number from low to high; false when text is not one.
bool parseWholeNumber(const std::string& text, long low, long high, long& out);

// Applies one connection option ("--host", ...) and its value. False, with the reason printed
// under the command's name, for a bad value or a name that is no connection option.
bool applyConnectionOption(const char* command, const std::string& name, const std::string& value,
                           ViewerOptions& o);

// Reads the password from the first line of a regular file that its owner alone may read or
// write; false, with the reason printed, otherwise.
bool readPasswordFile(const char* command, const std::string& path, std::string& out);

}  // namespace tespview::tool
