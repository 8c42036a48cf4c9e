// The subcommands of the tespview tool register themselves here, one source file each.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "ExitStatus.h"
#include "ViewerOptions.h"

namespace tespview::tool {

using Args = std::vector<std::string>;
using CommandFn = int (*)(const Args& args);

// One option of a command, as its help text shows it.
struct OptionSpec {
    const char* name;   // "--seconds", or "-o"
    const char* value;  // what the value is called ("N"); null for a switch
    const char* help;   // one line
};

// Option groups a command takes besides its own.
enum OptionGroup : unsigned {
    kConnectionOptions = 1,  // --host, --port, --user, --password, ..., --timeout
    kJsonOption = 2,         // --json
};

class Invocation;

// A command with declared options: the tool parses its arguments, answers --help and -h,
// names unknown options and missing values, then runs it.
struct CommandSpec {
    const char* name = "";
    const char* arguments = "";         // the positional part of the usage line; "" for none
    const char* summary = "";           // one line: what it does
    const char* description = nullptr;  // more lines for its help, or null
    std::vector<OptionSpec> options = {};
    unsigned groups = 0;
    // Runs until stopped: Ctrl-C and SIGTERM then end it cleanly instead of killing it.
    bool interruptible = false;
    int (*run)(Invocation& invocation) = nullptr;
    // Replaces the common list of exit statuses in the help, for a command with its own.
    const char* exitStatusHelp = nullptr;
};

// A command as the table lists it: a declared one, or one that parses its own arguments
// (run receives them as given; only a first "--help" or "-h" is answered for it).
struct Command {
    const char* name;
    const char* usage;    // one line: arguments after the command name
    const char* summary;  // one line: what it does
    CommandFn run;
    const CommandSpec* spec = nullptr;
};

// The arguments of one run of a declared command, parsed.
class Invocation {
  public:
    explicit Invocation(const CommandSpec& spec) : spec_(spec) {}

    const CommandSpec& spec() const { return spec_; }
    const char* name() const { return spec_.name; }
    const std::vector<std::string>& positionals() const { return positionals_; }
    // The connection options, with the password taken from wherever it was given.
    ViewerOptions& viewer() { return viewer_; }
    bool json() const { return has("--json"); }

    bool has(const char* option) const;
    // The last value given for the option, or null.
    const std::string* value(const char* option) const;
    // The option's value as a whole number from low to high. True when absent (out untouched)
    // or valid; false, with the reason printed, for any other value.
    bool number(const char* option, long low, long high, long& out) const;
    // Prints "tespview NAME: MESSAGE" and a pointer to --help; returns kExitUsage.
    int usageError(const std::string& message) const;
    // Prints "tespview NAME: MESSAGE" on standard error.
    void complain(const std::string& message) const;

  private:
    friend int parseInvocation(const std::vector<std::string>& args, Invocation& out);

    const CommandSpec& spec_;
    std::vector<std::string> positionals_;
    std::vector<std::pair<std::string, std::string>> given_;
    ViewerOptions viewer_;
};

// Parses args for the invocation's command. kExitOk when it may run, kHelpShown after
// printing its help, kExitUsage after naming what is wrong.
inline constexpr int kHelpShown = -1;
int parseInvocation(const std::vector<std::string>& args, Invocation& out);

// Adds a command to the process-wide table; used through TESPVIEW_COMMAND and
// TESPVIEW_DECLARE_COMMAND.
bool registerCommand(const Command& command);
bool registerCommandSpec(const CommandSpec& spec);
const std::vector<Command>& commands();
const Command* findCommand(const std::string& name);

// The full help of a command: usage, description, options, exit statuses.
void printCommandHelp(const Command& command, FILE* out);
// The command's part of the manual page: its help without what all commands share.
void printManualSection(const Command& command, FILE* out);
// The connection options as the help lists them.
void printConnectionOptions(FILE* out);

// Where the tool's messages go: standard output, or standard error while standard output
// carries a picture ("-o -").
FILE* messages();
void setStdoutCarriesData();

}  // namespace tespview::tool

#define TESPVIEW_COMMAND_CAT2(a, b) a##b
#define TESPVIEW_COMMAND_CAT(a, b) TESPVIEW_COMMAND_CAT2(a, b)
#define TESPVIEW_COMMAND(name, usage, summary, fn)                  \
    static const bool TESPVIEW_COMMAND_CAT(registered_, __LINE__) = \
        ::tespview::tool::registerCommand({name, usage, summary, fn})
// Registers a CommandSpec built by the expression.
#define TESPVIEW_DECLARE_COMMAND(...)                               \
    static const bool TESPVIEW_COMMAND_CAT(registered_, __LINE__) = \
        ::tespview::tool::registerCommandSpec(__VA_ARGS__)
