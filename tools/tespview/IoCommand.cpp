// tespview io: prints the contacts, or switches an output first.
#include <cstdio>

#include "Contacts.h"
#include "Interrupt.h"
#include "JsonLine.h"
#include "ViewerHost.h"
#include "control/ControlSession.h"

namespace tespview::tool {

namespace {

int runIo(Invocation& in) {
    const auto& words = in.positionals();
    // Stays 0 when the option is absent. As the accepted range starts at 1, output > 0 below means
    // that a switch was asked for.
    long output = 0;
    if (!in.number("--output", 1, 8, output))
        return kExitUsage;
    bool on = false;
    if (in.has("--output")) {
        // Exactly one word may follow: "--output 3" alone and "--output 3 on off" are both usage
        // errors.
        if (words.size() != 1 || (words[0] != "on" && words[0] != "off"))
            return in.usageError("--output N wants on or off after it");
        on = words[0] == "on";
    } else if (!words.empty()) {
        return in.usageError("no arguments are taken without --output: " + words[0]);
    }
    // These methods need no session: each goes on a connection of its own.
    ViewerHost host("io", in.viewer());
    if (!host.prepare())
        return host.exitStatus();
    ControlSession& s = host.control().controlSession();
    // The switch comes before the reading, so the states printed are those queried after it. If it
    // fails, the command ends with nothing on standard output.
    if (output > 0 && !s.SetExternalIO(static_cast<int16_t>(output), on ? 1 : 0))
        return host.fail("output " + std::to_string(output) + " could not be switched");
    // The contacts are this command's whole result, so a query that fails ends it, whereas info
    // goes on without them unless the connection is lost.
    ContactsReport r = readContacts(s, nameLanguage());
    if (!r.failedQuery.empty())
        return host.fail(r.failedQuery);
    if (in.json()) {
        Json j = r.json;
        // The key appears only after a switch, so a script can tell a plain listing from a change.
        if (output > 0)
            j["switched"] = {{"output", output}, {"on", on}};
        std::printf("%s\n", jsonLine(j).c_str());
        // The output is complete by now; an interrupt that came meanwhile changes the exit status
        // alone.
        return InterruptScope::requested() ? host.interrupted() : kExitOk;
    }
    if (output > 0)
        std::printf("output %ld switched %s\n", output, on ? "on" : "off");
    printContacts(r.json);
    return InterruptScope::requested() ? host.interrupted() : kExitOk;
}

}  // namespace

TESPVIEW_DECLARE_COMMAND({
    .name = "io",
    .arguments = "[--output N on|off]",
    .summary = "print the contacts (inputs, outputs, motion areas), or switch an output",
    .description = "Each contact shows with its name (in the language of LANG) and its state. The\n"
                   "queries need no session.\n",
    .options = {{"--output", "N", "switch output N (1 to 8) on or off, then print the contacts"}},
    .groups = kConnectionOptions | kJsonOption,
    .interruptible = true,
    .run = runIo,
});

}  // namespace tespview::tool
