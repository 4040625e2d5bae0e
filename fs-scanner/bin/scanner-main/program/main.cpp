// tessaval-fs-scanner: takes an inventory of the cryptographic material of this host.

#include <cstdio>
#include <cstdlib>

#include "scanner_main/scanner_main.hpp"

int main(int argc, char** argv) {
    const int status = scanner_main::main(argc, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    // Ends the process without running static destructors: the watchdog's thread and any task left on
    // the runtime's workers may still be running, and must not see the program's statics torn down.
    std::_Exit(status);
}
