// The contacts a server offers, with their names and states, through the control's methods
// that work with a session or without one.
#pragma once

#include <cstdint>
#include <string>

#include "JsonLine.h"
#include "control/ControlSession.h"

namespace tespview::tool {

struct ContactsReport {
    // {"inputs": [{"id", "name", "on"}...], "outputs": [...], "motion": [{"id", "on"}...]}
    Json json;
    // The query that failed, or empty; the control's errorCode says why.
    std::string failedQuery;
};

// ExternalIOConfig for the counts, GetExternalIO for the states, ExternalIOCaption for the
// names (in lang: 0 English, 1 Japanese; a name the server lacks is left out).
ContactsReport readContacts(ControlSession& s, int32_t lang);

// "  input 1 \"Door\": on" lines, after a line with the counts.
void printContacts(const Json& contacts);

// The language of the names to ask for: Japanese (1) when LC_ALL, LC_MESSAGES or LANG says
// ja..., else English (0), as the control chooses its own texts.
int32_t nameLanguage();

}  // namespace tespview::tool
