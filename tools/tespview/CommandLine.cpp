// Parsing and help of the declared commands: their own options, the connection options, the
// password sources and the exit statuses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Command.h"
#include "ViewerHost.h"

namespace tespview::tool {

namespace {

// Each name here needs a branch in applyConnectionOption(): without one the option would parse,
// then end the command with kExitUsage and no message. The list is static, so the pointers
// findOption() hands out stay valid.
const std::vector<OptionSpec>& connectionOptions() {
    static const std::vector<OptionSpec> options = {
        {"--host", "HOST", "the camera server (default: the built-in simulator)"},
        {"--port", "N", "its port (80)"},
        {"--user", "NAME", "user name for the server"},
        {"--password-file", "FILE",
         "read the password from the first line of FILE, which only its owner may read"},
        {"--password", "TEXT",
         "the password; other users see it in the process list, so prefer --password-file "
         "or TESPVIEW_PASSWORD"},
        {"--proxy", "HOST:PORT", "an HTTP proxy in front of the server"},
        {"--http", "10|11", "the HTTP version to speak (11)"},
        {"--priority", "N", "the session priority to ask for, 0 to 32767"},
        {"--timeout", "SECONDS",
         "the connect time-out and the wait for each reply (5 and 10 unless given)"},
    };
    return options;
}

const OptionSpec kJson = {"--json", nullptr, "print one JSON object per line instead of words"};

bool isConnectionOption(const std::string& name) {
    for (const OptionSpec& o : connectionOptions()) {
        if (name == o.name)
            return true;
    }
    return false;
}

// Searches the command's own options first, then the groups it takes. An option of a group the
// command did not ask for is therefore unknown to it. The result points into the spec or a static
// table and is not to be freed.
const OptionSpec* findOption(const CommandSpec& spec, const std::string& name) {
    for (const OptionSpec& o : spec.options) {
        if (name == o.name)
            return &o;
    }
    if ((spec.groups & kConnectionOptions) != 0) {
        for (const OptionSpec& o : connectionOptions()) {
            if (name == o.name)
                return &o;
        }
    }
    if ((spec.groups & kJsonOption) != 0 && name == kJson.name)
        return &kJson;
    return nullptr;
}

// A word that stands for itself rather than an option: "-" (standard input or output), any
// word not starting with '-', and negative numbers.
bool isPositional(const std::string& arg) {
    return arg == "-" || arg.empty() || arg[0] != '-' ||
           (arg.size() > 1 && arg[1] >= '0' && arg[1] <= '9');
}

// The help of an option in lines of at most 80 characters after a 24-character column.
std::vector<std::string> wrap(const std::string& text) {
    // 56 characters, what the 24-character column leaves of the line.
    constexpr std::size_t kWidth = 80 - 24;
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        // The 1 is the space before the word: a line of 50 takes a word of 5 (56 in all), while
        // one of 6 starts a new line. A single word longer than the width is not split but gets a
        // line of its own.
        if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = end + 1;
    }
    // Pushed even when empty, so that formatOptions() can use lines[0] for an option with an empty
    // help text.
    lines.push_back(line);
    return lines;
}

std::string formatOptions(const std::vector<OptionSpec>& options) {
    std::string text;
    for (const OptionSpec& o : options) {
        std::string left = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
        std::vector<std::string> lines = wrap(o.help);
        // At least one space must remain before the help: "  --host HOST" is 13 characters and
        // gets 11 spaces, but a left part of 24 or more takes its own line and the help starts on
        // the next.
        if (left.size() < 24)
            text += left + std::string(24 - left.size(), ' ') + lines[0] + "\n";
        else
            text += left + "\n" + std::string(24, ' ') + lines[0] + "\n";
        for (std::size_t k = 1; k < lines.size(); k++)
            text += std::string(24, ' ') + lines[k] + "\n";
    }
    return text;
}

void printOptions(const std::vector<OptionSpec>& options, FILE* out) {
    std::fputs(formatOptions(options).c_str(), out);
}

// The lines of text, each indented by two more spaces.
std::string indented(const std::string& text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // The newline is kept as part of the line, and a last line without one ends at the end of
        // the text.
        end = end == std::string::npos ? text.size() : end + 1;
        // A line holding just its newline has length 1 and gets no indent, which avoids trailing
        // spaces on blank lines.
        out += (end - at > 1 ? "  " : "") + text.substr(at, end - at);
        at = end;
    }
    return out;
}

// Works on a copy, as the spec's own list must not grow with each help text. The -h entry exists
// for display only: parseInvocation() answers it before any option is looked up.
std::vector<OptionSpec> ownOptions(const CommandSpec& spec) {
    std::vector<OptionSpec> own = spec.options;
    if ((spec.groups & kJsonOption) != 0)
        own.push_back(kJson);
    own.push_back({"-h, --help", nullptr, "show this help and exit"});
    return own;
}

std::string usageLines(const CommandSpec& spec) {
    std::string summary = spec.summary;
    // The summary is stored in lower case and without a full stop, both of which are added here.
    // The cast to unsigned char is needed because toupper() is undefined for negative values other
    // than EOF.
    if (!summary.empty())
        summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    return std::string("tespview ") + spec.name + " [OPTION...]" +
           (*spec.arguments != '\0' ? " " : "") + spec.arguments + "\n" + summary + ".\n";
}

// Returns false in every case, so that a caller can print the reason and fail in one statement.
bool fail(const char* command, const std::string& message) {
    std::fprintf(stderr, "tespview %s: %s\n", command, message.c_str());
    return false;
}

}  // namespace

// Takes decimal text within low and high, both included, and leaves out untouched on failure.
bool parseWholeNumber(const std::string& text, long low, long high, long& out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol() sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The end pointer has to reach the terminator: "12x" stops at the x and is refused, as is text
    // without digits, where it stays at the start.
    if (*end != '\0' || errno == ERANGE || value < low || value > high)
        return false;
    out = value;
    return true;
}

// Reports its own errors and changes out only on success. The checks use the open descriptor
// rather than the path, so they concern the very file that is then read, even if the path is
// replaced meanwhile.
bool readPasswordFile(const char* command, const std::string& path, std::string& out) {
    // Without blocking: a FIFO with no writer would hold the open until one comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fail(command, "cannot open the password file " + path + ": " + std::strerror(errno));
    struct stat st {};
    std::string text;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) {
        fail(command, "the password file " + path + " is not a regular file");
    } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        ok =
            fail(command, "the password file " + path + " may be read or changed by others (mode " +
                              mode + "); allow its owner only: chmod 600 " + path);
    } else {
        // The first line; a password file has no business being long.
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        text.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        // Cutting at either character also drops the carriage return of a CRLF line end. Without a
        // line end, find_first_of() gives npos and the whole text stays.
        text = text.substr(0, text.find_first_of("\r\n"));
        if (n < 0 || text.empty())
            ok = fail(command, "the password file " + path + " holds no password");
    }
    ::close(fd);
    if (ok)
        out = text;
    return ok;
}

// Checks one value and stores it in o. A bad value is reported here, so the caller must not print
// a second message; a name that is not a connection option gives false silently.
bool applyConnectionOption(const char* command, const std::string& name, const std::string& value,
                           ViewerOptions& o) {
    long n = 0;
    auto wants = [&](const char* what) {
        return fail(command, name + " wants " + what + ", not \"" + value + "\"");
    };
    if (name == "--host") {
        if (value.empty())
            return wants("a host name or address");
        o.host = value;
    } else if (name == "--port") {
        if (!parseWholeNumber(value, 1, 65535, n))
            return wants("1 to 65535");
        o.port = static_cast<int>(n);
    } else if (name == "--user") {
        o.user = value;
    } else if (name == "--password") {
        o.password = value;
    } else if (name == "--password-file") {
        return readPasswordFile(command, value, o.password);
    } else if (name == "--proxy") {
        // Splits at the last colon, so earlier ones stay in the host: "proxy:3128" gives "proxy"
        // and 3128. A colon at position 0 would mean an empty host and is refused.
        const std::size_t colon = value.rfind(':');
        if (colon == std::string::npos || colon == 0 ||
            !parseWholeNumber(value.substr(colon + 1), 1, 65535, n))
            return wants("HOST:PORT");
        o.proxyHost = value.substr(0, colon);
        o.proxyPort = static_cast<int>(n);
    } else if (name == "--http") {
        if (value != "10" && value != "11")
            return wants("10 or 11");
        o.httpVersion = value == "11" ? 11 : 10;
    } else if (name == "--priority") {
        if (!parseWholeNumber(value, 0, 32767, n))
            return wants("0 to 32767");
        o.priority = static_cast<int>(n);
    } else if (name == "--timeout") {
        if (!parseWholeNumber(value, 1, 3600, n))
            return wants("1 to 3600 seconds");
        // One number sets both limits; their separate defaults hold only while the option is
        // absent.
        o.connectTimeout = o.recvTimeout = static_cast<int>(n);
    } else {
        return false;
    }
    return true;
}

bool Invocation::has(const char* option) const {
    // A switch is stored with an empty value, so presence is told by the pointer and not by the
    // text.
    return value(option) != nullptr;
}

const std::string* Invocation::value(const char* option) const {
    // Searched from the back so that the last of repeated options wins. The pointer returned leads
    // into given_ and would dangle once that list grows.
    for (auto it = given_.rbegin(); it != given_.rend(); ++it) {
        if (it->first == option)
            return &it->second;
    }
    return nullptr;
}

bool Invocation::number(const char* option, long low, long high, long& out) const {
    const std::string* v = value(option);
    // The null test must come first, as it guards the dereference. An absent option succeeds with
    // out untouched, so callers set their default in out beforehand.
    if (v == nullptr || parseWholeNumber(*v, low, high, out))
        return true;
    complain(std::string(option) + " wants " + std::to_string(low) + " to " + std::to_string(high) +
             ", not \"" + *v + "\"");
    return false;
}

int Invocation::usageError(const std::string& message) const {
    complain(message);
    std::fprintf(stderr, "Try \"tespview %s --help\".\n", name());
    return kExitUsage;
}

void Invocation::complain(const std::string& message) const {
    std::fprintf(stderr, "tespview %s: %s\n", name(), message.c_str());
}

// Works in two passes: the first sorts the words into positionals_ and given_, the second applies
// the connection options. No password file is thus opened until the whole line has parsed, nor
// when help is asked for.
int parseInvocation(const std::vector<std::string>& args, Invocation& out) {
    const CommandSpec& spec = out.spec_;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        // Comes before the option tests, so after "--" even "--help" is an ordinary word.
        if (optionsEnded || isPositional(arg)) {
            out.positionals_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            // The result of findCommand() is used without a null test, so the spec has to be
            // registered under its name before it is parsed.
            printCommandHelp(*findCommand(spec.name), stdout);
            return kHelpShown;
        }
        const std::size_t equals = arg.find('=');
        // For "--port=80" this leaves "--port". Without an equals sign the position is npos and
        // the whole word is the name.
        const std::string name = arg.substr(0, equals);
        const OptionSpec* option = findOption(spec, name);
        if (option == nullptr)
            return out.usageError("unknown option " + name);
        std::string value;
        if (option->value == nullptr) {
            if (equals != std::string::npos)
                return out.usageError(name + " takes no value");
        } else if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 >= args.size()) {
            return out.usageError(name + " needs a value (" + option->value + ")");
        } else if (args[i + 1].size() > 2 && args[i + 1].compare(0, 2, "--") == 0) {
            // An option in the place of a value is a slip, not a file called "--json".
            return out.usageError(name + " needs a value (" + option->value + "), not the option " +
                                  args[i + 1]);
        } else {
            // Moves i past the value, or the next turn would take it for a positional or an
            // option.
            value = args[++i];
        }
        out.given_.emplace_back(name, value);
    }
    if ((spec.groups & kConnectionOptions) == 0)
        return kExitOk;
    bool passwordGiven = false;
    // Applied in the order given, so a later --host replaces an earlier one. The password is the
    // exception: a second one is an error, whichever of the two options gave it.
    for (const auto& [name, value] : out.given_) {
        if (!isConnectionOption(name))
            continue;
        if (name == "--password" || name == "--password-file") {
            if (passwordGiven)
                return out.usageError("give the password once: --password or --password-file");
            passwordGiven = true;
        }
        if (!applyConnectionOption(spec.name, name, value, out.viewer_))
            return kExitUsage;
    }
    // The environment is a fallback: it is used only when neither password option was given.
    if (const char* env = std::getenv("TESPVIEW_PASSWORD"); !passwordGiven && env != nullptr)
        out.viewer_.password = env;
    return kExitOk;
}

void printConnectionOptions(FILE* out) {
    printOptions(connectionOptions(), out);
}

void printCommandHelp(const Command& command, FILE* out) {
    const CommandSpec* spec = command.spec;
    // Without a spec the command parses its own arguments, so its usage and summary lines are all
    // there is to show.
    if (spec == nullptr) {
        std::fprintf(out, "Usage: tespview %s %s\n%s\n", command.name, command.usage,
                     command.summary);
        return;
    }
    std::fprintf(out, "Usage: %s", usageLines(*spec).c_str());
    // The description is printed as it stands, so it has to end with its own newline for a blank
    // line to come before "Options:".
    if (spec->description != nullptr)
        std::fprintf(out, "\n%s", spec->description);
    std::fprintf(out, "\nOptions:\n");
    printOptions(ownOptions(*spec), out);
    if ((spec->groups & kConnectionOptions) != 0) {
        std::fprintf(out, "\nConnection options:\n");
        printOptions(connectionOptions(), out);
        std::fprintf(out,
                     "\nThe password may also come from the environment variable "
                     "TESPVIEW_PASSWORD.\n");
    }
    std::fprintf(out, "\n%s",
                 spec->exitStatusHelp != nullptr ? spec->exitStatusHelp : kExitStatusHelp);
}

void printManualSection(const Command& command, FILE* out) {
    const CommandSpec* spec = command.spec;
    std::fprintf(out, "\nCommand %s:\n", command.name);
    if (spec == nullptr) {
        std::fprintf(out, "  tespview %s %s\n  %s\n", command.name, command.usage, command.summary);
        return;
    }
    std::fputs(indented(usageLines(*spec)).c_str(), out);
    if (spec->description != nullptr)
        std::fprintf(out, "\n%s", indented(spec->description).c_str());
    std::fprintf(out, "\n");
    // Not passed through indented(), as formatOptions() already starts each option with two
    // spaces.
    printOptions(ownOptions(*spec), out);
    if ((spec->groups & kConnectionOptions) != 0)
        std::fprintf(out, "\n  It takes the connection options too.\n");
    // Only a command's own list is printed here; the common kExitStatusHelp is left out, unlike in
    // printCommandHelp().
    if (spec->exitStatusHelp != nullptr)
        std::fprintf(out, "\n%s", indented(spec->exitStatusHelp).c_str());
}

}  // namespace tespview::tool
