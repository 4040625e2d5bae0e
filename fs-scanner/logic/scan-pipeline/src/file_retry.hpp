#pragma once
// A file that runs out of memory while it is inspected is tried once more, alone (after the scan has let go of
// what it read ahead). The items its first try handed out are not handed out again, and what it counted is not
// counted twice: this is what a file keeps of its tries.

#include <cstddef>
#include <cstdint>

namespace scan_pipeline::detail {

class FileRetry {
public:
    // Memory ran out for the file: true when it is to be tried once more (the items and counts of this try are
    // kept, to be passed over), false when it has been tried once more already.
    bool begin_again() {
        if (retried_) return false;
        retried_ = true;
        to_skip_ = delivered_;
        inspections_before_ = inspections_;
        records_before_ = records_;
        inspections_ = records_ = 0;
        return true;
    }
    // An item the file gives: false when its first try handed it out already, and it is passed over now.
    bool hand_out() {
        if (to_skip_ > 0) {
            --to_skip_;
            return false;
        }
        ++delivered_;
        return true;
    }
    // An extractor inspected the file, or a record was made of it: true when it is to be counted (it was not, in
    // the file's first try).
    bool counts_inspection() { return ++inspections_ > inspections_before_; }
    bool counts_record() { return ++records_ > records_before_; }

private:
    bool retried_ = false;
    std::size_t delivered_ = 0;
    std::size_t to_skip_ = 0;
    std::uint32_t inspections_ = 0, records_ = 0;
    std::uint32_t inspections_before_ = 0, records_before_ = 0;
};

}  // namespace scan_pipeline::detail
