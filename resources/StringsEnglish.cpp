// The English string table.
#include <span>

#include "resources/StringTable.h"

namespace tespview::resources {

namespace {
// Lookup scans from the front, so ids may have gaps and need no order, but a repeated id would
// hide its later entry. The texts with placeholders set a contract with the code that fills them:
// 303 takes a text, then a number, and becomes "Connection failed(H,81)" for host H and port 81.
// Keep the ids in step with the Japanese table, since both are searched with the same numbers.
constexpr StringEntry kEnglish[] = {
    {1, "Pellion Tessaline SDK Viewer Control (001)"},
    {2, "Pellion Tessaline SDK Viewer Control  Property Page"},
    {200, "Pellion Tessaline SDK Viewer Control"},
    {300, "No errors"},
    {301, "Setting error(server error)"},
    {302, "Setting error(invalid parameter value)"},
    {303, "Connection failed(%s,%d)"},
    {304, "Authentication required"},
    {305, "No session"},
    {306, "Too many sessions"},
    {307, "No camera control privileges"},
    {308, "Host restricted"},
    {309, "Service time restricted"},
    {310, "Invalid property value"},
    {311, "Invalid property value(host)"},
    {312, "Invalid property value(user)"},
    {313, "Invalid property value(passwd)"},
    {314, "Invalid property value(acceptPort)"},
    {315, "Failed to create file"},
    {316, "Compression failed"},
    {317, "Already recording"},
    {318, "Internal error"},
    {319, "Undefined error(%d)"},
    {320, "Disk is almost full"},
    {321, "Over 2GB"},
    {322, "Invalid property value(priority)"},
    {323, "Rejected a request for camera control privileges"},
    {324, "Low priority error"},
    {325, "This function is prohibited by the setting of the mode property"},
    {326, "Priority conflict error"},
    {400, "Session opened"},
    {401, "Granted camera control privileges"},
    {402, "Waiting for camera control privileges"},
    {403, "Released camera control privileges"},
    {404, "Session closed"},
    {405, "Session aborted"},
    {406, "Camera switching"},
    {407, "Camera switched"},
    {408, "Camera operated"},
    {409, "External device input status changed"},
    {410, "External device output status changed"},
    {411, "Motion detection status changed"},
    {412, "Undefined event(%d)"},
    {413, "Failed to open session"},
};
}  // namespace

// The span points at a constant array with static storage, so it and the texts stay valid for the
// whole run and callers must not free them. StringTable.cpp declares this function itself, so a
// change of signature has to be made there too.
std::span<const StringEntry> englishStrings() {
    return kEnglish;
}

}  // namespace tespview::resources
