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

int runServe(const Args& args) {
    ViewerOptions o;
    ServeSettings settings;
    std::string listen = "127.0.0.1:8090";
    std::string token;
    bool tokenGiven = false;
    for (std::size_t i = 0; i < args.size(); i++) {
        const int r = parseViewerOption("serve", args, i, o);
        if (r < 0)
            return 2;
        if (r > 0)
            continue;
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--listen" && hasValue) {
            listen = args[++i];
        } else if (a == "--record-dir" && hasValue) {
            settings.recordDir = args[++i];
        } else if (a == "--token" && hasValue) {
            token = args[++i];
            tokenGiven = true;
        } else {
            std::fprintf(stderr, "tespview serve: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    std::string error;
    if (!parseListenAddress(listen, settings.listen, error)) {
        std::fprintf(stderr, "tespview serve: %s\n", error.c_str());
        return 2;
    }
    if (!tokenGiven) {
        if (const char* env = std::getenv("TESPVIEW_TOKEN"))
            token = env;
    }
    if (!token.empty() && !validToken(token, error)) {
        std::fprintf(stderr, "tespview serve: %s\n", error.c_str());
        return 2;
    }
    if (!settings.listen.loopback && token.empty()) {
        std::fprintf(stderr,
                     "tespview serve: listening on %s opens the camera to the network: give "
                     "--token TEXT or set TESPVIEW_TOKEN\n",
                     settings.listen.host.c_str());
        return 2;
    }
    settings.token = token;
    struct stat st {};
    if (::stat(settings.recordDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "tespview serve: --record-dir %s is no directory\n",
                     settings.recordDir.c_str());
        return 2;
    }

    const InterruptScope interrupt;
    ViewerHost host("serve", o);
    PictureHub pictures;
    EventHub events;
    MainQueue queue;
    SessionKeeper keeper(host, pictures, events, settings.recordDir);
    WebServer web(settings, queue, pictures, events, keeper);
    if (!web.bind(error)) {
        std::fprintf(stderr, "tespview serve: %s\n", error.c_str());
        return 1;
    }
    if (!host.open(std::chrono::seconds(20)))
        return 1;
    keeper.attach();
    web.start();
    // The token is not printed: whoever started the server knows it.
    std::printf("tespview serve: open %s%s\n",
                pageAddress(settings.listen.host, web.port()).c_str(),
                token.empty() ? "" : " (the page asks for the token, or add ?token=... to it)");
    std::fflush(stdout);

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

TESPVIEW_COMMAND("serve",
                 "[--listen ADDR:PORT] [--record-dir DIR] [--token TEXT] [--host H] [--port N] "
                 "[--user U] [--password P] [--proxy HOST:PORT] [--http 10|11] [--priority N]",
                 "serve a live web viewer (default 127.0.0.1:8090) until Ctrl-C; another "
                 "address than loopback needs --token or TESPVIEW_TOKEN",
                 runServe);

}  // namespace tespview::tool
