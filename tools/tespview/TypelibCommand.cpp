// `tespview typelib`: prints the control's interface description.
#include <cstdio>

#include "Command.h"
#include "control/ControlDispatch.h"

namespace tespview::tool {
namespace {

// Prints the text of typeLibraryDescription() on standard output, with no server or session
// involved; a stray argument is refused before anything is printed.
int runTypelib(Invocation& in) {
    if (!in.positionals().empty())
        return in.usageError("no arguments are taken: " + in.positionals()[0]);
    // fputs takes the text as it is: percent signs are not read as formats, and no line end is
    // added.
    std::fputs(typeLibraryDescription().c_str(), stdout);
    return kExitOk;
}

}  // namespace

TESPVIEW_DECLARE_COMMAND({
    .name = "typelib",
    .arguments = "",
    .summary = "print the control's interface description: DISPIDs, names and types",
    .run = runTypelib,
    .exitStatusHelp = "Exit status:\n"
                      "  0    success\n"
                      "  2    usage: a bad command line\n",
});

}  // namespace tespview::tool
