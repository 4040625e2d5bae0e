#pragma once

#include <string>
#include <vector>

namespace cli_configs {

// The process arguments exactly as the program received them; the first one, when there is one, is the
// path under which the program was started.
struct ProcessArgs {
    std::vector<std::string> args;

    static ProcessArgs from_main(int argc, const char* const* argv);
};

}  // namespace cli_configs
