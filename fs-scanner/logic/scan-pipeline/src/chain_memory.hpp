#pragma once
// The chain's side of running out of memory (model_types/memory_relief.hpp). As a holder, it lets go of what was
// read ahead of its turn whenever a thread waits for memory: on the chain's own thread at once, for another thread
// (the walk's, a listing thread's) at the chain's next step. And it keeps, made ahead of need, the room for the
// one item of a file that memory ran out for twice, so that making that item takes no memory.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "model_types/memory_relief.hpp"
#include "scan_pipeline/scan_chain.hpp"

namespace scan_pipeline::detail {

class ChainMemory final : public model_types::memory_relief::Holder {
public:
    // `let_go`: lets go of what the chain holds ahead of its turn; must neither allocate nor throw.
    explicit ChainMemory(std::function<void()> let_go) : let_go_(std::move(let_go)) {}

    // Makes the room for the out-of-memory item of the file at `path` (its bytes). Throws std::bad_alloc when
    // there is no memory for it.
    void make_room(std::string_view path);

    // "`perform_local_fs_scan()`: Out of memory while inspecting file \"<path>\"", made in the room made for it.
    ScanItem out_of_memory_item(std::string_view path);

protected:
    void let_go() noexcept override { let_go_(); }

private:
    std::function<void()> let_go_;
    std::string room_;
};

}  // namespace scan_pipeline::detail
