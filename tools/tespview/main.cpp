// tespview: the command-line container. With no command it runs the default one ("session").
#include <cstdio>
#include <cstring>
#include <memory>

#include "Command.h"
#include "Interrupt.h"

namespace tespview::tool {

namespace {

// The vector is built on the first call, so a registration that runs before main finds it ready
// whatever order the source files initialise in.
std::vector<Command>& table() {
    static std::vector<Command> commands;
    return commands;
}

// Specs live as long as the process; the table points at them.
std::vector<std::unique_ptr<CommandSpec>>& specs() {
    // Each spec has its own heap allocation, so growth of this vector moves only the owning
    // pointers and the addresses held in the table stay valid.
    static std::vector<std::unique_ptr<CommandSpec>> all;
    return all;
}

// Null stands for standard output; read it through messages(), which makes that substitution.
FILE* g_messages = nullptr;

void printUsage(FILE* out) {
    std::fprintf(out,
                 "Usage: tespview [COMMAND] [OPTION...] [ARGUMENT...]\n"
                 "View and steer network cameras that speak the camera server's command protocol "
                 "over HTTP.\n"
                 "\n"
                 "Without a command it runs \"session\". Every command that talks to a server uses "
                 "the\nbuilt-in camera-server simulator unless --host is given.\n"
                 "\nCommands:\n");
    for (const Command& c : table())
        std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    // This row is written by hand because main handles "help" before it searches the table.
    std::fprintf(out, "  %-10s %s\n", "help", "show the help of the tool or of one command");
    std::fprintf(out,
                 "\nOptions:\n"
                 "  -h, --help              show this help and exit\n"
                 "  --version               print the version and exit\n"
                 "\nRun \"tespview help COMMAND\" or \"tespview COMMAND --help\" for a command's "
                 "options.\n"
                 "\nEnvironment:\n"
                 "  TESPVIEW_PASSWORD       the password, unless --password or --password-file "
                 "is given\n"
                 "  LC_ALL, LC_MESSAGES, LANG\n"
                 "                          the language of the control's texts: Japanese for "
                 "ja..., else English\n"
                 "\n%s",
                 kExitStatusHelp);
}

// "help", "help COMMAND" and "help --all" (the tool's and every command's help, for the
// manual page).
int runHelp(const Args& args) {
    if (args.empty()) {
        printUsage(stdout);
        return kExitOk;
    }
    if (args.size() == 1 && args[0] == "--all") {
        printUsage(stdout);
        std::printf("\nConnection options:\n");
        printConnectionOptions(stdout);
        for (const Command& c : table())
            printManualSection(c, stdout);
        return kExitOk;
    }
    // Two or more arguments skip the lookup and leave the pointer null, so one branch reports both
    // errors and picks its text by the count.
    const Command* command = args.size() == 1 ? findCommand(args[0]) : nullptr;
    if (command == nullptr) {
        std::fprintf(
            stderr, "tespview help: %s\nTry \"tespview help\".\n",
            args.size() == 1 ? ("no command \"" + args[0] + "\"").c_str() : "one command at most");
        return kExitUsage;
    }
    printCommandHelp(*command, stdout);
    return kExitOk;
}

// Runs a command that was registered with a spec: parse, set up output and signals, then call its
// function. The steps must stay in this order, as the function may print or start threads at once.
int runDeclared(const CommandSpec& spec, const Args& args) {
    Invocation invocation(spec);
    const int parsed = parseInvocation(args, invocation);
    // kHelpShown is an internal result, turned into kExitOk here; any other result but kExitOk
    // becomes the exit status without running the command.
    if (parsed == kHelpShown)
        return kExitOk;
    if (parsed != kExitOk)
        return parsed;
    // JSON lines on standard output stay clean of the tool's other words.
    if (invocation.json())
        setStdoutCarriesData();
    // Before any thread exists, so that every thread the command starts leaves the signals
    // to the interrupt's own watcher.
    std::unique_ptr<InterruptScope> interrupt;
    // The pointer is declared outside the branch so that the scope lasts through the run and the
    // flush.
    if (spec.interruptible)
        interrupt = std::make_unique<InterruptScope>();
    const int status = spec.run(invocation);
    std::fflush(stdout);
    return status;
}

}  // namespace

// Names are not checked for duplicates: findCommand returns the one registered first, while the
// usage text lists both.
bool registerCommand(const Command& command) {
    table().push_back(command);
    return true;
}

bool registerCommandSpec(const CommandSpec& spec) {
    // The spec is copied, so the caller's object may be a temporary. The table row must take its
    // pointers from this copy, not from the parameter.
    specs().push_back(std::make_unique<CommandSpec>(spec));
    const CommandSpec* s = specs().back().get();
    // The null takes the place of a plain function, which is why main tests spec before it calls
    // run.
    table().push_back({s->name, s->arguments, s->summary, nullptr, s});
    return true;
}

const std::vector<Command>& commands() {
    return table();
}

// The match is exact and case-sensitive. The result points into the table's vector, so a later
// registration may invalidate it.
const Command* findCommand(const std::string& name) {
    for (const Command& c : table()) {
        if (name == c.name)
            return &c;
    }
    return nullptr;
}

FILE* messages() {
    return g_messages != nullptr ? g_messages : stdout;
}

void setStdoutCarriesData() {
    g_messages = stderr;
}

}  // namespace tespview::tool

int main(int argc, char** argv) {
    using namespace tespview::tool;
    Args args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
        printUsage(stdout);
        return kExitOk;
    }
    if (!args.empty() && args[0] == "--version") {
        std::printf("tespview %s\n", TESPVIEW_VERSION);
        return kExitOk;
    }
    std::string name = "session";
    // Only a first argument that is not empty and has no leading dash names a command. "watch
    // --seconds 5" runs watch with two arguments left, while "--seconds 5" runs session with both
    // kept.
    if (!args.empty() && !args[0].empty() && args[0][0] != '-') {
        name = args[0];
        args.erase(args.begin());
    }
    if (name == "help")
        return runHelp(args);
    const Command* command = findCommand(name);
    if (command == nullptr) {
        std::fprintf(stderr, "tespview: unknown command \"%s\"\nTry \"tespview help\".\n",
                     name.c_str());
        return kExitUsage;
    }
    if (command->spec != nullptr)
        return runDeclared(*command->spec, args);
    // Commands without a spec get their help here, and only when the option comes first; in a
    // later place it is passed on to run.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        printCommandHelp(*command, stdout);
        return kExitOk;
    }
    return command->run(args);
}
