// The subcommands of the tespview tool register themselves here, one source file each.
#pragma once

#include <string>
#include <vector>

namespace tespview::tool {

using Args = std::vector<std::string>;
using CommandFn = int (*)(const Args& args);

struct Command {
    const char* name;
    const char* usage;    // one line: arguments after the command name
    const char* summary;  // one line: what it does
    CommandFn run;
};

// Adds a command to the process-wide table; used through TESPVIEW_COMMAND.
bool registerCommand(const Command& command);
const std::vector<Command>& commands();
const Command* findCommand(const std::string& name);

}  // namespace tespview::tool

#define TESPVIEW_COMMAND_CAT2(a, b) a##b
#define TESPVIEW_COMMAND_CAT(a, b) TESPVIEW_COMMAND_CAT2(a, b)
#define TESPVIEW_COMMAND(name, usage, summary, fn)                  \
    static const bool TESPVIEW_COMMAND_CAT(registered_, __LINE__) = \
        ::tespview::tool::registerCommand({name, usage, summary, fn})
