/*
 * Writes, removes and reads back the registry entries through which a container finds the control,
 * its property page and its type library. Registering and unregistering each make two separate
 * registry updates, type library first and classes second; the returned code tells which one
 * failed, and a completed first update is not undone when the second fails. Both directions build
 * on the same key constants, so what is written can be found again for removal. The version query
 * goes the other way: it takes the registered module path, reads the version text from that module
 * and packs it into one number.
 */
#include "control/Registration.h"

#include <cstdlib>

#include "control/ControlIdentity.h"
#include "platform/Registry.h"
#include "platform/VersionSection.h"
#include "resources/StringTable.h"
#include "resources/ToolboxBitmap.h"

namespace tespview::registration {

using platform::RegistryTree;
using platform::RegStatus;
using platform::RegValue;

namespace {

// These strings are initialised in the order in which they stand, so kRoot must stay above the
// keys built from it, and kTypeLibKey above kTypeLibVersionKey.
const std::string kRoot = "HKEY_CLASSES_ROOT\\";
const std::string kClsidKey = kRoot + "CLSID\\" + identity::kControlClsid;
const std::string kPageKey = kRoot + "CLSID\\" + identity::kPropPageClsid;
const std::string kTypeLibKey = kRoot + "TypeLib\\" + identity::kTypeLibId;
const std::string kTypeLibVersionKey = kTypeLibKey + "\\" + identity::kTypeLibVersion;
const std::string kProgIdKey = kRoot + identity::kProgId;
const std::string kIndependentKey = kRoot + identity::kVersionIndependentProgId;

// A missing resource string gives an empty name instead of stopping the registration.
std::string text(int id) {
    const char* t = resources::loadString(resources::Language::English, id);
    return t != nullptr ? t : "";
}

void setDefault(RegistryTree& t, const std::string& key, const std::string& value) {
    t.setValue(key, "", RegValue::ofText(value));
}

// "/a/b.so" gives "/a", "/b.so" gives "/", and a bare "b.so" gives ".", so the result is never
// empty for a non-empty path.
std::string directoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

void writeTypeLib(RegistryTree& t, const std::string& modulePath) {
    setDefault(t, kTypeLibVersionKey, identity::kTypeLibName);
    setDefault(t, kTypeLibVersionKey + "\\FLAGS", "2");  // describes a control
    setDefault(t, kTypeLibVersionKey + "\\" + identity::kTypeLibLocale + "\\module", modulePath);
    setDefault(t, kTypeLibVersionKey + "\\HELPDIR", directoryOf(modulePath));
    // Both interfaces, the dispatch and the events one, point back to the type library and its
    // version. unregisterServer names the same two keys, so an interface added here must be added
    // there too.
    for (auto [name, iid] : {std::pair{identity::kDispatchName, identity::kDispatchIid},
                             std::pair{identity::kEventsName, identity::kEventsIid}}) {
        std::string key = kRoot + "Interface\\" + iid;
        setDefault(t, key, name);
        setDefault(t, key + "\\TypeLib", identity::kTypeLibId);
        t.setValue(key + "\\TypeLib", "Version", RegValue::ofText(identity::kTypeLibVersion));
    }
}

void writeInprocServer(RegistryTree& t, const std::string& classKey, const std::string& path) {
    setDefault(t, classKey + "\\InprocServer32", path);
    // Apartment tells COM that an object is to be used on the thread that created it, which agrees
    // with the owner-thread checks in control/ModuleEntry.cpp.
    t.setValue(classKey + "\\InprocServer32", "ThreadingModel", RegValue::ofText("Apartment"));
}

void writeClasses(RegistryTree& t, const std::string& modulePath) {
    // The version-independent ProgID and its pointers to the class and the current version.
    setDefault(t, kIndependentKey, text(resources::kTypeNameId));
    setDefault(t, kIndependentKey + "\\CLSID", identity::kControlClsid);
    setDefault(t, kIndependentKey + "\\CurVer", identity::kProgId);
    setDefault(t, kClsidKey + "\\VersionIndependentProgID", identity::kVersionIndependentProgId);

    // The control class itself.
    setDefault(t, kProgIdKey, text(resources::kTypeNameId));
    setDefault(t, kProgIdKey + "\\CLSID", identity::kControlClsid);
    setDefault(t, kClsidKey, text(resources::kTypeNameId));
    writeInprocServer(t, kClsidKey, modulePath);
    setDefault(t, kClsidKey + "\\ProgID", identity::kProgId);
    // Control and Insertable are markers: their presence alone counts, so they are created without
    // a value.
    t.createKey(kClsidKey + "\\Control");
    t.createKey(kClsidKey + "\\Insertable");
    setDefault(t, kClsidKey + "\\TypeLib", identity::kTypeLibId);
    setDefault(t, kClsidKey + "\\Version", identity::kTypeLibVersion);
    setDefault(t, kClsidKey + "\\ToolboxBitmap32",
               modulePath + ", " + std::to_string(resources::kToolboxBitmapId));
    setDefault(t, kClsidKey + "\\MiscStatus", "0");
    // The subkey 1 holds the flags for the content aspect; the plain 0 above applies to the other
    // aspects.
    setDefault(t, kClsidKey + "\\MiscStatus\\1", std::to_string(identity::kMiscStatus));

    // The property page.
    setDefault(t, kPageKey, text(resources::kPropPageTypeNameId));
    writeInprocServer(t, kPageKey, modulePath);
}

// Removes key and then each ancestor that is left with no subkeys and no values.
void removeAndPrune(RegistryTree& t, const std::string& key) {
    t.deleteTree(key);
    // The canonical form is needed to climb from parent to parent. If the key has none, the
    // deletion above stands and no ancestor is touched.
    std::optional<std::string> path = RegistryTree::canonical(key);
    if (!path)
        return;
    // Each round cuts off the last component, so Interface\{iid} leads to Interface and then to
    // its parent. The climb stops at the first ancestor still in use, since everything above that
    // one holds at least a subkey.
    for (std::size_t cut = path->rfind('\\'); cut != std::string::npos; cut = path->rfind('\\')) {
        path->resize(cut);
        if (!t.subkeys(*path).empty() || t.hasValues(*path))
            break;
        t.deleteTree(*path);
    }
}

}  // namespace

// Spells the path through HKEY_LOCAL_MACHINE, while the writers use HKEY_CLASSES_ROOT. The tree
// has to resolve both to the same key for a registration to be found.
std::string inprocServerKey() {
    return std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\") + identity::kControlClsid +
           "\\InprocServer32";
}

uint32_t registerServer(const std::string& modulePath, const std::string& registryFile) {
    // Refused before the first update, so a module that cannot find its own path leaves the
    // registry as it was.
    if (modulePath.empty())
        return kClassError;
    RegStatus s = platform::updateRegistry(
        [&](RegistryTree& t) {
            writeTypeLib(t, modulePath);
            return true;
        },
        registryFile);
    if (s != RegStatus::Ok)
        return kTypeLibError;
    // Runs only after the type library update has succeeded.
    s = platform::updateRegistry(
        [&](RegistryTree& t) {
            // A second registration starts from a clean slate, so it leaves exactly one set.
            for (const std::string& k : {kClsidKey, kProgIdKey, kIndependentKey, kPageKey}) {
                t.deleteTree(k);
            }
            writeClasses(t, modulePath);
            return true;
        },
        registryFile);
    return s == RegStatus::Ok ? kOk : kClassError;
}

uint32_t unregisterServer(const std::string& registryFile) {
    RegStatus s = platform::updateRegistry(
        [](RegistryTree& t) {
            // Only this version is removed at first. The library's own key goes only when no other
            // version remains below it.
            t.deleteTree(kTypeLibVersionKey);
            if (t.subkeys(kTypeLibKey).empty())
                removeAndPrune(t, kTypeLibKey);
            removeAndPrune(t, kRoot + "Interface\\" + identity::kDispatchIid);
            removeAndPrune(t, kRoot + "Interface\\" + identity::kEventsIid);
            return true;
        },
        registryFile);
    if (s != RegStatus::Ok)
        return kTypeLibError;
    s = platform::updateRegistry(
        [](RegistryTree& t) {
            for (const std::string& k : {kClsidKey, kProgIdKey, kIndependentKey, kPageKey}) {
                removeAndPrune(t, k);
            }
            return true;
        },
        registryFile);
    return s == RegStatus::Ok ? kOk : kClassError;
}

// Packs the first three comma-separated parts into one number: "1,2,3" gives 1 * 1000 + 2 * 100 +
// 3 = 1203. Missing parts count as 0, so "4,5" gives 4500, and a fourth part is ignored.
int16_t versionNumberFromText(const std::string& text) {
    int parts[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int i = 0; i < 3 && pos <= text.size(); i++) {
        std::size_t comma = text.find(',', pos);
        std::string part =
            text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        long v = std::strtol(part.c_str(), nullptr, 10);
        // The limit keeps the weighted sum below within the range of an int, however long the
        // digits in the text are.
        parts[i] = static_cast<int>(v < -99999 ? -99999 : (v > 99999 ? 99999 : v));
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return static_cast<int16_t>(parts[0] * 1000 + parts[1] * 100 + parts[2]);
}

// Returns 0 whenever no version can be had: unreadable registry, no registered path, or a module
// without a version text. Callers cannot tell these cases apart.
int16_t readRegisteredModuleVersion(const std::string& registryFile) {
    constexpr std::size_t kMaxModulePath = 260;
    RegistryTree t;
    if (platform::readRegistry(t, registryFile) != RegStatus::Ok)
        return 0;
    std::optional<RegValue> path = t.value(inprocServerKey(), "");
    // A path over the limit is rejected as a whole rather than cut, since a shortened path would
    // name another file.
    if (!path || path->kind != RegValue::Kind::Text || path->text.empty() ||
        path->text.size() > kMaxModulePath)
        return 0;
    std::string version;
    for (const char* key :
         {"StringFileInfo\\040904b0\\FileVersion", "StringFileInfo\\041104b0\\FileVersion"}) {
        // The first key that can be read decides, even if its text yields 0; the second is tried
        // only when reading the first fails.
        if (platform::readModuleVersion(path->text, key, version) ==
            platform::VersionReadStatus::Ok)
            return versionNumberFromText(version);
    }
    return 0;
}

}  // namespace tespview::registration
