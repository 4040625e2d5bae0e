/*
 * Checks that limit_stream cuts at the limit, stops pulling once it is reached and passes an error
 * through. Also checks that SharedBytes slices share the owner and clamp to the bounds.
 */
#include "scanner_core_traits/content_reader.hpp"

#include <gtest/gtest.h>

using namespace scanner_core_traits;

namespace {

// Fake inner stream: gives each part as one chunk, then the error once if there is one, then ends,
// and counts every call in pulls. The lambda is not mutable, so its position and its pending error
// live behind shared pointers.
ChunkStream chunks(std::vector<std::string> parts, std::optional<IoError> error, int* pulls) {
    auto state = std::make_shared<std::pair<std::vector<std::string>, std::size_t>>(std::move(parts), 0);
    auto err = std::make_shared<std::optional<IoError>>(std::move(error));
    return model_types::stream_from_fn<ChunkItem>([state, err, pulls]() -> std::optional<ChunkItem> {
        ++*pulls;
        if (state->second < state->first.size()) {
            const auto& s = state->first[state->second++];
            return ChunkItem(Chunk(std::vector<std::uint8_t>(s.begin(), s.end())));
        }
        if (*err) {
            ChunkItem e = std::unexpected(**err);
            err->reset();
            return e;
        }
        return std::nullopt;
    });
}

// Joins every chunk until the end, skipping error items and noting them in saw_error.
std::string drain(ChunkStream s, bool* saw_error = nullptr) {
    std::string out;
    while (auto item = s->next()) {
        if (!item->has_value()) {
            if (saw_error) *saw_error = true;
            continue;
        }
        out.append((*item)->begin(), (*item)->end());
    }
    return out;
}

}  // namespace

TEST(ContentReader, LimitStreamCutsAndStopsPulling) {
    int pulls = 0;
    // With a limit of 5, 'abc' leaves 2 bytes and 'def' is cut to 'de', which uses up the limit,
    // so the third part is never pulled.
    EXPECT_EQ(drain(limit_stream(chunks({"abc", "def", "ghi"}, std::nullopt, &pulls), 5)), "abcde");
    EXPECT_EQ(pulls, 2) << "nothing is pulled once the limit is reached";

    pulls = 0;
    EXPECT_EQ(drain(limit_stream(chunks({"ab"}, std::nullopt, &pulls), 10)), "ab");

    pulls = 0;
    bool error = false;
    EXPECT_EQ(drain(limit_stream(chunks({"ab"}, IoError::from_errno(5), &pulls), 10), &error), "ab");
    EXPECT_TRUE(error);

    pulls = 0;
    EXPECT_EQ(drain(limit_stream(chunks({"ab"}, std::nullopt, &pulls), 0)), "");
    EXPECT_EQ(pulls, 0);
}

TEST(SharedBytes, SlicesShareTheOwner) {
    SharedBytes whole(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
    SharedBytes part = whole.slice(1, 3);
    EXPECT_EQ(part.size(), 3u);
    EXPECT_EQ(part.data(), whole.data() + 1);
    EXPECT_EQ(part.to_vector(), (std::vector<std::uint8_t>{2, 3, 4}));
    // slice(4, 100) keeps the one byte left; slice(9, 1) clamps the offset to 5 and gives nothing.
    EXPECT_EQ(whole.slice(4, 100).size(), 1u);
    EXPECT_EQ(whole.slice(9, 1).size(), 0u);
    EXPECT_TRUE(SharedBytes().empty());
}
