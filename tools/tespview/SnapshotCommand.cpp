// tespview snapshot: saves one live picture as the JPEG received or as the control's bitmap.
#include <cstdio>
#include <vector>

#include "Interrupt.h"
#include "JsonLine.h"
#include "PictureFile.h"
#include "ViewerHost.h"
#include "control/ControlEvents.h"
#include "control/ControlSession.h"
#include "imaging/BitmapHeader.h"
#include "imaging/JpegProbe.h"

namespace tespview::tool {

namespace {

// The picture kind: from --format, else from the file name's ending; false when neither says.
bool chooseKind(Invocation& in, const std::string& path, PictureKind& kind) {
    // The option outranks the file name: out.jpg with --format bmp gets bitmap data. An unknown
    // value is refused and does not fall back on the ending.
    if (const std::string* f = in.value("--format")) {
        if (*f == "jpeg" || *f == "jpg")
            kind = PictureKind::Jpeg;
        else if (*f == "bmp")
            kind = PictureKind::Bmp;
        else
            return false;
        return true;
    }
    // Standard output has no ending to judge by, so JPEG is taken unless --format decided above.
    if (path == "-") {
        kind = PictureKind::Jpeg;
        return true;
    }
    return pictureKindOfName(path, kind);
}

// Reads the size from the picture's own header. When the header cannot be read, width and height
// keep the caller's values, so runSnapshot sets them to 0 first and would print "0 x 0".
void pictureSize(const std::vector<uint8_t>& bytes, PictureKind kind, int& width, int& height) {
    imaging::BitmapHeader h;
    imaging::JpegProbe probe;
    if (kind == PictureKind::Bmp && imaging::BitmapHeader::read(bytes.data(), bytes.size(), &h)) {
        width = h.width, height = h.height;
    } else if (kind == PictureKind::Jpeg && imaging::probeJpeg(bytes, &probe) == 1) {
        width = probe.frameWidth, height = probe.frameHeight;
    }
}

// Settles the arguments, then opens a session, waits for one new picture event, takes the picture
// and closes before writing. The host's destructor closes the session on the early returns.
int runSnapshot(Invocation& in) {
    const auto& words = in.positionals();
    // Two plain names are refused, and so is one name together with -o, because neither could be
    // preferred.
    if (words.size() > 1 || (words.size() == 1 && in.has("-o")))
        return in.usageError("one output file only");
    const std::string path = in.has("-o") ? *in.value("-o") : words.empty() ? "" : words[0];
    if (path.empty())
        return in.usageError(
            "an output file is needed: OUT.jpg, OUT.bmp, or - for standard output");
    PictureKind kind = PictureKind::Jpeg;
    if (!chooseKind(in, path, kind))
        return in.usageError(
            "the output must end in .jpg, .jpeg or .bmp, or give --format jpeg|bmp");
    // Done before the host is opened, as opening can print messages that must not mix with the
    // picture.
    if (path == "-")
        setStdoutCarriesData();
    ViewerHost host("snapshot", in.viewer());
    if (!host.open())
        return host.exitStatus();
    ControlSession& s = host.control().controlSession();
    // Counted before StartPicture, so an event fired during that call already satisfies the wait
    // below.
    const int before = host.eventCount(kEventNoticePicture);
    if (!s.StartPicture())
        return host.fail("no picture stream");
    if (!host.waitFor([&] { return host.eventCount(kEventNoticePicture) > before; },
                      host.replyBound())) {
        // waitFor returns false both on time-out and on Ctrl-C; this check tells them apart, as
        // they have different exit statuses.
        if (InterruptScope::requested())
            return host.interrupted();
        in.complain("no picture arrived");
        return kExitTimeout;
    }
    // The picture is copied out while the stream runs, and the stream is stopped before the result
    // is tested, so both outcomes stop it.
    const std::vector<uint8_t> bytes = takePicture(s, kind);
    s.StopPicture();
    if (bytes.empty())
        return host.fail("the picture could not be taken");
    // The bytes are held here, so the session can end before the file is written.
    host.close();
    if (!writePicture(path, kind, bytes)) {
        in.complain("cannot write " + path);
        return kExitCamera;
    }
    int width = 0, height = 0;
    pictureSize(bytes, kind, width, height);
    // The result is data of its own: on standard output, unless the picture went there.
    FILE* out = path == "-" ? stderr : stdout;
    if (in.json()) {
        // The bytes field is the size in memory of the picture taken, not a count of pixels.
        Json j{{"file", path}, {"width", width}, {"height", height}, {"bytes", bytes.size()}};
        std::fprintf(out, "%s\n", jsonLine(j).c_str());
    } else {
        std::fprintf(out, "saved %s: %d x %d\n", path.c_str(), width, height);
    }
    return kExitOk;
}

}  // namespace

TESPVIEW_DECLARE_COMMAND({
    .name = "snapshot",
    .arguments = "OUT.jpg|OUT.bmp|-",
    .summary = "save one live picture as received (.jpg) or as the control's bitmap (.bmp)",
    .description = "With - the picture goes to standard output (JPEG unless --format bmp), and\n"
                   "the tool's messages to standard error.\n",
    .options = {{"-o", "FILE", "the output file, instead of OUT"},
                {"--format", "jpeg|bmp", "the picture's kind, whatever the file is called"}},
    .groups = kConnectionOptions | kJsonOption,
    .interruptible = true,
    .run = runSnapshot,
});

}  // namespace tespview::tool
