// tespview info: what the server offers, read through the control's methods.
#include <cstdio>
#include <cstring>

#include "Contacts.h"
#include "Interrupt.h"
#include "JsonLine.h"
#include "ViewerHost.h"
#include "control/ControlSession.h"

namespace tespview::tool {

namespace {

// A text field of a record: up to its NUL or its size, without a trailing line end.
template <std::size_t N>
std::string field(const char (&text)[N]) {
    // The length is bounded by N, so a field filled to its last byte without a NUL is not read
    // past its end.
    std::string s(text, strnlen(text, N));
    // Spaces go as well as line ends. For "2.40\r\n" the last kept character is at 3, so the erase
    // starts at 4. A text of nothing but blanks gives npos, and npos + 1 wraps to 0, which empties
    // the string.
    s.erase(s.find_last_not_of(" \r\n") + 1);
    return s;
}

// Runs the queries one after another; a query the server refuses leaves its part out, one
// that loses the connection ends the command.
class Survey {
  public:
    // Holds references alone, so the host has to outlive the survey. The session's queries fill
    // shared records, and the methods below copy out of them what they need into Json.
    Survey(ViewerHost& host) : host_(host), s_(host.control().controlSession()) {}

    // False when the query failed; stopped() tells whether that ends the survey.
    bool ask(const char* what, bool answered) {
        // The query has already run when ask is entered, since its result is the argument. Once a
        // stop status is set, later answers count as failed and print nothing more, so a lost
        // connection is reported once however many queries follow it.
        if (answered || stopStatus_ != kExitOk)
            return answered && stopStatus_ == kExitOk;
        // This looks at the control's last error, so ask belongs directly after the query it
        // judges. A connection error sets the stop status; other errors get a warning on stderr
        // and the survey goes on.
        if (host_.control().getErrorCode() == tespvErrorConnect)
            stopStatus_ = host_.fail(what);
        else
            std::fprintf(stderr, "tespview info: %s: %s (left out)\n", what,
                         host_.describeError().c_str());
        return false;
    }
    int stopStatus() const { return stopStatus_; }

    // Host and port come from the options, so the object has these two keys even when the queries
    // below fail. The other keys are present only if they were learned, and printText tests for
    // them before it reads them.
    Json server() {
        const auto& r = s_.records();
        Json j{{"host", host_.options().host}, {"port", host_.options().port}};
        // Known only for the models whose version text names it.
        if (const Text type = host_.control().getServerType())
            j["type"] = *type;
        // One query gives three fields, so a refusal leaves out version, status and start time
        // together.
        if (ask("GetSystemInfo", s_.GetSystemInfo())) {
            j["version"] = field(r.system.version);
            j["status"] = field(r.system.serverStatusText);
            j["started"] = field(r.system.startTime);
        }
        if (ask("GetProtocolVersion", s_.GetProtocolVersion()))
            j["protocol"] = field(r.protocolVersion);
        if (ask("GetCameraServerInfo", s_.GetCameraServerInfo())) {
            j["model"] = field(r.server.modelNumber);
            j["firmware"] = field(r.server.firmVersion);
        }
        return j;
    }

    // Gives an array with one object for each available camera. An id that is not available is
    // skipped without a warning, so the ids in the list may have gaps.
    Json cameras(int32_t lang) {
        Json list = Json::array();
        const CameraPosition current = host_.control().getCurrentCamera();
        // The stop status is tested before each id, so a connection lost at camera 3 leaves 4 to 8
        // unasked.
        for (int32_t id = 1; id <= 8 && stopStatus_ == kExitOk; id++) {
            if (!s_.IsCameraAvailable(id))
                continue;
            Json c{{"id", id}, {"current", id == current.cameraId}};
            Text name;
            // A refused name leaves the key out, while an answer without a text gives an empty
            // string. printText shows both as "".
            if (ask("GetCameraName", s_.GetCameraName(id, lang, &name)))
                c["name"] = name.value_or("");
            // Type and power do not go through ask: a missing type becomes an empty string. Both
            // keys are thus set for each listed camera, and printText reads them without a test.
            c["type"] = s_.GetCameraType(id).value_or("");
            c["power"] = s_.IsCameraPowerOn(id);
            int32_t pan = 0, tilt = 0, zoom = 0, backLight = 0, width = 0, height = 0;
            // The three position keys are set together or not at all, which is why printText tests
            // for pan alone. The back light is fetched because the call returns it, but it is not
            // put in the record.
            if (ask("GetCameraPos", s_.GetCameraPos(id, &pan, &tilt, &zoom, &backLight))) {
                c["pan"] = pan;
                c["tilt"] = tilt;
                c["zoom"] = zoom;
            }
            // No panorama is an answer, not a failure.
            if (s_.GetPanoramaInfo(id, &width, &height))
                c["panorama"] = Json{{"width", width}, {"height", height}};
            else
                c["panorama"] = nullptr;
            list.push_back(c);
        }
        return list;
    }

    // Walks the ids 1 to 20 in the way cameras does: unavailable ones are skipped, and a refused
    // name costs the name but not the entry.
    Json presets(int32_t lang) {
        Json list = Json::array();
        for (int32_t id = 1; id <= 20 && stopStatus_ == kExitOk; id++) {
            if (!s_.IsPresetAvailable(id))
                continue;
            Text name;
            Json p{{"id", id}};
            if (ask("GetPresetName", s_.GetPresetName(id, lang, &name)))
                p["name"] = name.value_or("");
            list.push_back(p);
        }
        return list;
    }

    // Null stands for contacts that could not be read, and printText then leaves out the whole
    // part.
    Json contacts(int32_t lang) {
        // The contacts take several queries inside readContacts, so a survey that has already
        // stopped does not start them.
        if (stopStatus_ != kExitOk)
            return nullptr;
        ContactsReport r = readContacts(s_, lang);
        // readContacts leaves the name of the query that failed in failedQuery, and an empty name
        // means success. The same string therefore serves as ask's label and as its verdict.
        if (!ask(r.failedQuery.c_str(), r.failedQuery.empty()))
            return nullptr;
        return r.json;
    }

    // Null when the server refuses, unlike clients, which gives an empty array in that case.
    Json video() {
        if (!ask("GetVideoInfo", s_.GetVideoInfo()))
            return nullptr;
        const auto& v = s_.records().video;
        return Json{{"width", v.imageWidth},     {"height", v.imageHeight},
                    {"quality", v.imageQuality}, {"compression", field(v.compressionType)},
                    {"camera", v.videoInput},    {"rate", v.frameRate}};
    }

    Json clients() {
        Json list = Json::array();
        if (!ask("GetClientNumber", s_.GetClientNumber()))
            return list;
        // Their connection identifiers stay out: they would let anyone act in their sessions.
        const int32_t count = std::min(s_.records().clientCount, 64);
        for (int32_t id = 1; id <= count && stopStatus_ == kExitOk; id++) {
            if (!ask("GetClientInfo", s_.GetClientInfo(id)))
                continue;
            // The same client record is read after each GetClientInfo, so its fields are copied
            // into the list before the next round.
            const auto& c = s_.records().client;
            list.push_back(Json{{"protocol", field(c.protocol)},
                                {"address", field(c.clientAddress)},
                                {"seconds", c.elapsedTime},
                                {"rate", field(c.frameRate)},
                                {"camera", c.videoInput}});
        }
        return list;
    }

  private:
    ViewerHost& host_;
    ControlSession& s_;
    int stopStatus_ = kExitOk;
};

// The Json is const here, and operator[] on a const object must not be given a missing key. Keys
// that a refused query can leave out are therefore guarded by contains or value; the others have
// to be set by Survey in every case, as null if need be.
void printText(const Json& j) {
    const Json& server = j["server"];
    std::printf("server %s:%d", server["host"].get<std::string>().c_str(),
                server["port"].get<int>());
    if (server.contains("type"))
        std::printf(": type %s", server["type"].get<std::string>().c_str());
    if (server.contains("version"))
        std::printf(", version \"%s\"", server["version"].get<std::string>().c_str());
    if (server.contains("protocol"))
        std::printf(", protocol %s", server["protocol"].get<std::string>().c_str());
    if (server.contains("model"))
        std::printf(", model %s", server["model"].get<std::string>().c_str());
    // The leading line break ends the server line, which was put together above from a varying
    // number of parts.
    std::printf("\ncameras: %zu\n", j["cameras"].size());
    for (const Json& c : j["cameras"]) {
        std::printf("  camera %d%s \"%s\": %s, %s", c["id"].get<int>(),
                    c["current"].get<bool>() ? " (current)" : "",
                    c.value("name", std::string()).c_str(), c["type"].get<std::string>().c_str(),
                    c["power"].get<bool>() ? "on" : "off");
        if (c.contains("pan"))
            std::printf(", pan %d, tilt %d, zoom %d", c["pan"].get<int>(), c["tilt"].get<int>(),
                        c["zoom"].get<int>());
        if (!c["panorama"].is_null())
            std::printf(", panorama %d x %d", c["panorama"]["width"].get<int>(),
                        c["panorama"]["height"].get<int>());
        std::printf("\n");
    }
    std::printf("presets: %zu\n", j["presets"].size());
    for (const Json& p : j["presets"])
        std::printf("  preset %d \"%s\"\n", p["id"].get<int>(),
                    p.value("name", std::string()).c_str());
    if (!j["contacts"].is_null())
        printContacts(j["contacts"]);
    const Json& v = j["video"];
    if (!v.is_null())
        std::printf("video: %d x %d %s, quality %d, camera %d, %d pictures per second\n",
                    v["width"].get<int>(), v["height"].get<int>(),
                    v["compression"].get<std::string>().c_str(), v["quality"].get<int>(),
                    v["camera"].get<int>(), v["rate"].get<int>());
    std::printf("clients: %zu\n", j["clients"].size());
    // Clients are numbered by their place in the list. If the server refused one, the numbers here
    // differ from the ids it was asked for.
    int n = 0;
    for (const Json& c : j["clients"])
        std::printf("  client %d: %s from %s, for %d s, %s pictures per second, camera %d\n", ++n,
                    c["protocol"].get<std::string>().c_str(),
                    c["address"].get<std::string>().c_str(), c["seconds"].get<int>(),
                    c["rate"].get<std::string>().c_str(), c["camera"].get<int>());
}

// Gathers everything first and prints afterwards, so a connection lost midway leaves standard
// output empty instead of half filled.
int runInfo(Invocation& in) {
    if (!in.positionals().empty())
        return in.usageError("no arguments are taken, only options: " + in.positionals()[0]);
    ViewerHost host("info", in.viewer());
    if (!host.open())
        return host.exitStatus();
    Survey survey(host);
    const int32_t lang = nameLanguage();
    Json j;
    // The keys keep this order in the JSON output, because Json is an ordered type. After a lost
    // connection the remaining calls still return a value, but the result is thrown away below.
    j["server"] = survey.server();
    j["cameras"] = survey.cameras(lang);
    j["presets"] = survey.presets(lang);
    j["contacts"] = survey.contacts(lang);
    j["video"] = survey.video();
    j["clients"] = survey.clients();
    if (survey.stopStatus() != kExitOk)
        return survey.stopStatus();
    host.close();
    if (in.json())
        std::printf("%s\n", jsonLine(j).c_str());
    else
        printText(j);
    // An interrupt during the survey does not hold back the output, but the exit status still
    // reports it.
    return InterruptScope::requested() ? host.interrupted() : kExitOk;
}

}  // namespace

TESPVIEW_DECLARE_COMMAND({
    .name = "info",
    .arguments = "",
    .summary = "show what the server offers: server, cameras, presets, contacts, video, clients",
    .description =
        "Opens a session and asks the server through the control's methods: the server's\n"
        "type and version, each camera with its name, type, power, position and panorama,\n"
        "the presets, the contacts with their names and states, the video information and\n"
        "the connected clients (without their connection identifiers). Names come in the\n"
        "language of LANG. A query the server refuses is left out with a warning.\n",
    .groups = kConnectionOptions | kJsonOption,
    .interruptible = true,
    .run = runInfo,
});

}  // namespace tespview::tool
