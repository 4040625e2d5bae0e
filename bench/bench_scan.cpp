// bench_scan: the scanner program with one setting more for the benchmark, taken off the command line
// before the program sees it:
//   --bench-read-ahead=off            scan without the pipeline's read-ahead (each file taken when the sink asks)
//   --bench-read-ahead=on             with it (the program's default)
//   --bench-read-ahead=FILES,WORKERS  with a window of FILES files and WORKERS threads, and the default budget
//                                     of whole files extracted ahead
//   --bench-read-ahead=FILES,WORKERS,BYTES  the same with a budget of BYTES (0: the workers extract nothing)
// Everything else is the program as built (tessaval-fs-scanner).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "scan_pipeline/scan_chain.hpp"
#include "scanner_main/scanner_main.hpp"

int main(int argc, char** argv) {
    scan_pipeline::local_fs_pipeline::PipelineOptions options;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        unsigned files = 0, workers = 0;
        unsigned long long bytes = 0;
        int fields = 0;
        if (std::strcmp(argv[i], "--bench-read-ahead=off") == 0) {
            options.read_ahead = {};
        } else if (std::strcmp(argv[i], "--bench-read-ahead=on") == 0) {
            options.read_ahead = scan_pipeline::default_read_ahead();
        } else if ((fields = std::sscanf(argv[i], "--bench-read-ahead=%u,%u,%llu", &files, &workers, &bytes)) >= 2) {
            options.read_ahead = {files, workers, fields == 3 ? bytes : scan_pipeline::default_read_ahead().bytes};
        } else {
            args.push_back(argv[i]);
        }
    }
    args.push_back(nullptr);
    const int status = scanner_main::main(static_cast<int>(args.size()) - 1, args.data(), options);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
