// Contacts: counts, states and names.
#include "Contacts.h"

#include <cstdio>

#include "control/ControlTexts.h"

namespace tespview::tool {

// Reads the contacts in two queries, counts first and states second, copying the answers out of
// the session's records, and turns them into three JSON lists. A failed query ends the read at
// once with its name in failedQuery and no lists. printContacts looks up all three lists by key,
// so it must be given a report whose failedQuery is empty.
ContactsReport readContacts(ControlSession& s, int32_t lang) {
    ContactsReport r;
    if (!s.ExternalIOConfig()) {
        r.failedQuery = "ExternalIOConfig";
        return r;
    }
    const protocol::IoConfigRecord config = s.records().ioConfig;
    if (!s.GetExternalIO()) {
        r.failedQuery = "GetExternalIO";
        return r;
    }
    const protocol::ExternalIoValues values = s.records().outputs;
    auto group = [&](int16_t type, int32_t count, const int16_t* states) {
        Json list = Json::array();
        // Ids count from 1 but states from 0. At most 8 are read: a count of 12 gives ids 1 to 8,
        // a count of 0 an empty list.
        for (int32_t id = 1; id <= std::min(count, 8); id++) {
            Json c{{"id", id}};
            Text name;
            if (type >= 0 && s.ExternalIOCaption(type, id, lang, &name) && name)
                c["name"] = *name;
            c["on"] = states[id - 1] == 1;
            list.push_back(c);
        }
        return list;
    };
    r.json["inputs"] = group(0, config.inputCount, values.inputs);
    r.json["outputs"] = group(1, config.outputCount, values.outputs);
    // Type -1 skips the name query, so motion areas have no "name"; with detection on, all 8 are
    // listed.
    r.json["motion"] = group(-1, config.motionDetection != 0 ? 8 : 0, values.motion);
    return r;
}

void printContacts(const Json& contacts) {
    std::printf("contacts: %zu inputs, %zu outputs, %zu motion areas\n", contacts["inputs"].size(),
                contacts["outputs"].size(), contacts["motion"].size());
    const std::pair<const char*, const char*> groups[] = {
        {"inputs", "input"}, {"outputs", "output"}, {"motion", "motion area"}};
    for (const auto& [key, word] : groups) {
        for (const Json& c : contacts[key]) {
            std::printf("  %s %d", word, c["id"].get<int>());
            if (c.contains("name"))
                std::printf(" \"%s\"", c["name"].get<std::string>().c_str());
            std::printf(": %s\n", c["on"].get<bool>() ? "on" : "off");
        }
    }
}

int32_t nameLanguage() {
    return callerLanguage() == resources::Language::Japanese ? 1 : 0;
}

}  // namespace tespview::tool
