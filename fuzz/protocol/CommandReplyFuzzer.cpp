// Commands over a socket pair whose peer answers with arbitrary bytes: the exchange and the
// reply handling of each command must end with a result, never a crash or a hang.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "http/HttpTesting.h"
#include "platform/TextConversion.h"
#include "protocol/CameraOperations.h"
#include "protocol/CameraQueries.h"
#include "protocol/ExtendedQueries.h"
#include "protocol/SessionCommands.h"

using namespace tespview;
using namespace tespview::protocol;

// Byte 0 picks the connection and the command, and the remaining bytes are the peer's reply. For
// example, 14 gives 14 % 3 = 2, the command connection, and 14 / 3 % 11 = 4, the camera and preset
// lists.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The whole reply must fit the socket buffer, since nothing reads the request meanwhile.
    if (size < 1 || size > 32768)
        return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    std::size_t sent = 0;
    // The offset of 1 skips the selector byte; an input of size 1 sends nothing, so the peer just
    // closes.
    while (sent + 1 < size) {
        const ssize_t n = send(fds[1], data + 1 + sent, size - 1 - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    // Ends the reply so that a reader meets end of stream after the last byte. Only the write side
    // closes, because the command must still be able to send its request.
    shutdown(fds[1], SHUT_WR);

    SessionContext ctx;
    ctx.connectionId.set("connection_id=F");
    HttpConnection* conn = nullptr;
    switch (data[0] % 3) {
        case 0:
            conn = &ctx.videoConn;
            break;
        case 1:
            conn = &ctx.noticeConn;
            break;
        default:
            conn = &ctx.commandConn;
            break;
    }
    // The connection now owns fds[0], which closes with its last handle; only fds[1] is closed by
    // hand below.
    httpAttachSocket(conn, fds[0]);
    // Without this bit a request would connect first, dropping the attached socket, and no address
    // has been set to connect to.
    conn->state |= CONN_ALIVE;
    httpSetRecvTimeout(conn, 1);

    PictureBuffer picture;
    NoticeRecord record;
    int16_t value = 0;
    uint8_t buffer[64];
    int32_t real = 0;
    std::string name;
    switch ((data[0] / 3) % 11) {
        case 0:
            // The assignment yields value itself, so the call gets its address with 2 already
            // stored.
            OpenCameraServer(&ctx, &(value = 2));
            break;
        case 1:
            // The second call runs on whatever connection state and record the first one left.
            GetNotice(&ctx, &record, 5);
            GetNotice(&ctx, &record, 5);
            break;
        case 2:
            GetLiveImage(&ctx, &picture, LiveImageForm::Video);
            GetLiveImage(&ctx, &picture, LiveImageForm::Single);
            break;
        case 3:
            GetPanoramaImage(&ctx, &picture, 1);
            break;
        case 4:
            GetCameraList(&ctx);
            GetPresetList(&ctx);
            break;
        case 5:
            NightMode(&ctx, 1, 1);
            break;
        case 6:
            ServiceToolCommand(&ctx.commandConn, "0102", buffer, sizeof buffer, &real);
            break;
        case 7:
            GetClientList(&ctx.commandConn, &real, 2, nullptr);
            GetCameraInfo(&ctx, nullptr);
            break;
        case 8:
            CloseCameraServer(&ctx);
            break;
        case 9:
            // Names in either language, the second as UTF-16.
            QueryName(conn, "connection_id=F", "GetCameraList", "camera_129=", 0, &name);
            QueryName(conn, nullptr, "GetCameraList", "camera_129=", 1, &name);
            // A name must already respect the limit, so cutting it again may not shorten it.
            if (platform::utf8Cut(name, kMaxNameCharacters).size() != name.size())
                __builtin_trap();
            break;
        default:
            VideoMode(&ctx, &value);
            IrLight(&ctx, 1, -1);
            break;
    }
    close(fds[1]);
    return 0;
}
