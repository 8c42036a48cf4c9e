// `tespview typelib`: prints the control's interface description.
#include <cstdio>

#include "Command.h"
#include "control/ControlDispatch.h"

namespace tespview::tool {
namespace {

int runTypelib(const Args& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: tespview typelib\n");
        return 2;
    }
    std::fputs(typeLibraryDescription().c_str(), stdout);
    return 0;
}

}  // namespace

TESPVIEW_COMMAND("typelib", "", "print the interface description: DISPIDs, names and types",
                 runTypelib);

}  // namespace tespview::tool
