// tespview serve: a live web viewer. The control lives on this thread, which runs the message
// loop; the HTTP server's threads hand it their work through a queue the loop drains.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Interrupt.h"
#include "ServeHttp.h"
#include "ServeSession.h"
#include "ViewerHost.h"

namespace tespview::tool {

namespace {

using namespace serve;

// Runs the serve command from the option checks to the shutdown. Bad options end it before a
// camera session is opened, and the web address is bound before that session too, so a port
// already in use is reported without touching the camera. Then this thread alternates between the
// keeper's tick and the host's message pump, while the web server's threads work through the
// shared queue and hubs. An interrupt ends the loop: the keeper stops first, the queue and hubs
// close next so that waiting requests and streams can end, and only then is the web server joined
// and the host closed.
int runServe(Invocation& in) {
    if (!in.positionals().empty())
        return in.usageError("no arguments are taken, only options: " + in.positionals()[0]);
    ServeSettings settings;
    const std::string* listenGiven = in.value("--listen");
    const std::string listen = listenGiven != nullptr ? *listenGiven : "127.0.0.1:8090";
    if (const std::string* dir = in.value("--record-dir"))
        settings.recordDir = *dir;
    std::string token;
    const std::string* tokenGiven = in.value("--token");
    // The option wins over the environment even when its text is empty; an empty token counts as
    // none, which the check below accepts for a loopback address only.
    if (tokenGiven != nullptr) {
        token = *tokenGiven;
    } else if (const char* env = std::getenv("TESPVIEW_TOKEN")) {
        token = env;
    }
    std::string error;
    if (!parseListenAddress(listen, settings.listen, error))
        return in.usageError(error);
    if (!token.empty() && !validToken(token, error))
        return in.usageError(error);
    if (!settings.listen.loopback && token.empty()) {
        return in.usageError("listening on " + settings.listen.host +
                             " opens the camera to the network: give --token TEXT or set "
                             "TESPVIEW_TOKEN");
    }
    settings.token = token;
    struct stat st {};
    // stat follows links, so a link to a directory passes.
    if (::stat(settings.recordDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return in.usageError("--record-dir " + settings.recordDir + " is no directory");

    // The order of declaration matters: web holds references to the objects above it and is
    // destroyed first, so on an early return, too, its thread is joined before they go.
    ViewerHost host("serve", in.viewer());
    PictureHub pictures;
    EventHub events;
    MainQueue queue;
    SessionKeeper keeper(host, pictures, events, settings.recordDir);
    WebServer web(settings, queue, pictures, events, keeper);
    if (!web.bind(error)) {
        in.complain(error);
        return kExitCamera;
    }
    if (!host.open())
        return host.exitStatus();
    keeper.attach();
    web.start();
    // The token is not printed: whoever started the server knows it.
    std::printf("tespview serve: open %s%s%s\n",
                pageAddress(settings.listen.host, web.port()).c_str(),
                isWildcardHost(settings.listen.host)
                    ? " here, or this machine's name or address from elsewhere"
                    : "",
                token.empty() ? "" : " (the page asks for the token, or add ?token=... to it)");
    // Without the flush the address would stay in the buffer when stdout is a pipe or a file, and
    // a program waiting for that line would not see it.
    std::fflush(stdout);

    // The 100 ms limit brings control back to tick at short intervals even when no interrupt
    // comes.
    while (!InterruptScope::requested()) {
        keeper.tick();
        host.pumpUntil([] { return InterruptScope::requested(); }, std::chrono::milliseconds(100));
    }
    std::printf("tespview serve: stopping\n");
    std::fflush(stdout);
    keeper.stop();
    queue.close();
    pictures.close();
    events.close();
    web.stop();
    host.close();
    return 0;
}

}  // namespace

TESPVIEW_DECLARE_COMMAND({
    .name = "serve",
    .arguments = "",
    .summary = "serve a live web viewer of the camera until Ctrl-C or SIGTERM",
    .description =
        "Opens the session, starts the pictures and prints the page's address. The page shows\n"
        "the live picture and steers the camera; /stream.mjpeg, /snapshot.jpg, /events and\n"
        "/api/... serve programs. After an abort or a server close the session reopens after\n"
        "1 s, doubling to 30 s. Another address than loopback needs --token or TESPVIEW_TOKEN,\n"
        "which every request then carries (a cookie the page sets, or a Bearer header).\n",
    .options = {{"--listen", "ADDR:PORT",
                 "where the page is served (127.0.0.1:8090; :0 a free port)"},
                {"--record-dir", "DIR", "where recordings started from the page go (.)"},
                {"--token", "TEXT",
                 "the secret every request must carry (8 to 256 characters); other users see "
                 "it in the process list, so prefer TESPVIEW_TOKEN"}},
    .groups = kConnectionOptions,
    .interruptible = true,
    .run = runServe,
    .exitStatusHelp =
        "Exit status:\n"
        "  0    stopped by Ctrl-C or SIGTERM, the session closed\n"
        "  1    the page's address cannot be listened on, or the camera refused the session\n"
        "  2    usage: a bad command line\n"
        "  3-6  the first session did not open: as for the other commands (see tespview help)\n",
});

}  // namespace tespview::tool
