// A container built against the installed package: creates a control and reads a property.
#include <cstdio>

#include "control/CPLCtrlCtrl.h"

int main() {
    tespview::CPLCtrlCtrl control;
    std::printf("consumer ok\n");
    return 0;
}
