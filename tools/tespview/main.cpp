// tespview: the command-line container. With no command it runs the default one ("session").
#include <cstdio>
#include <cstring>

#include "Command.h"

namespace tespview::tool {

namespace {
std::vector<Command>& table() {
    static std::vector<Command> commands;
    return commands;
}
}  // namespace

bool registerCommand(const Command& command) {
    table().push_back(command);
    return true;
}

const std::vector<Command>& commands() {
    return table();
}

const Command* findCommand(const std::string& name) {
    for (const Command& c : table()) {
        if (name == c.name)
            return &c;
    }
    return nullptr;
}

static void printUsage(FILE* out) {
    std::fprintf(out, "usage: tespview [COMMAND] [ARGS...]\n\ncommands:\n");
    for (const Command& c : table()) {
        std::fprintf(out, "  %-10s %s\n             %s\n", c.name, c.usage, c.summary);
    }
}

}  // namespace tespview::tool

int main(int argc, char** argv) {
    using namespace tespview::tool;
    Args args(argv + 1, argv + argc);
    std::string name = "session";
    if (!args.empty() && args[0] != "" && args[0][0] != '-') {
        name = args[0];
        args.erase(args.begin());
    } else if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
        printUsage(stdout);
        return 0;
    }
    if (name == "help") {
        printUsage(stdout);
        return 0;
    }
    const Command* command = findCommand(name);
    if (command == nullptr) {
        std::fprintf(stderr, "tespview: unknown command \"%s\"\n\n", name.c_str());
        printUsage(stderr);
        return 2;
    }
    return command->run(args);
}
