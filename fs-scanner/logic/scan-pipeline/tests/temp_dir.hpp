/*
 * Makes a fresh directory under /tmp for one test and removes it with everything in it on
 * destruction; files inside it are written and read as raw bytes by paths relative to it.
 */
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace scan_pipeline_test {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/scan_pipeline_test_XXXXXX";
        // mkdtemp fills in the XXXXXX of tmpl in place, so tmpl then names the created directory;
        // when it fails, path_ stays empty.
        path_ = mkdtemp(tmpl) ? tmpl : "";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string p(const std::string& rel) const { return path_ + "/" + rel; }
    const std::string& path() const { return path_; }
    void write(const std::string& rel, const std::string& content) const {
        std::ofstream(p(rel), std::ios::binary) << content;
    }
    std::string read(const std::string& rel) const {
        std::ifstream in(p(rel), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    std::string path_;
};

}  // namespace scan_pipeline_test
