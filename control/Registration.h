// Registration of the control class, its type library and its property page in the registry.
#pragma once

#include <cstdint>
#include <string>

namespace tespview::registration {

inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kTypeLibError = 0x80040200;  // the type library could not be written
inline constexpr uint32_t kClassError = 0x80040201;    // a class could not be written

// The in-process server key the module registers its own path under.
std::string inprocServerKey();

// Writes every key and value of the module (type library, interfaces, control class with
// its ProgIDs, property page) naming modulePath as the server. Registering again rewrites
// the same set. A damaged registry file is left untouched and gives kTypeLibError.
uint32_t registerServer(const std::string& modulePath, const std::string& registryFile);
// Removes every key registerServer writes, and the container keys left empty.
uint32_t unregisterServer(const std::string& registryFile);

// The module version the registry and the module file give: a × 1000 + b × 100 + c from
// the version text "a, b, c, ..."; 0 when the key, the file or the text is missing.
int16_t readRegisteredModuleVersion(const std::string& registryFile);
// The same rule applied to a version text.
int16_t versionNumberFromText(const std::string& text);

}  // namespace tespview::registration
