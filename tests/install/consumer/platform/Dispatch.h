// The consumer's own header under a name the library's internals also use: the installed
// headers never reach it, so both live side by side.
#pragma once

namespace consumer {
inline int ownDispatch() {
    return 7;
}
}  // namespace consumer
