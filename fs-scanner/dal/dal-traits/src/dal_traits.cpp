/*
 * Converts between the traversal's two stream kinds, paths and entries, by wrapping one stream in
 * a lazy adapter that pulls one inner item per next(), maps each successful value and passes each
 * error through unchanged. traverse_entries is the path traversal seen through that adapter.
 */
#include "dal_traits/dal_traits.hpp"

#include <memory>
#include <utility>

namespace dal_traits {

namespace {

// Passes the items of one stream on as items of another type, one for one.
template <class From, class To, class Map>
class MappedStream final : public model_types::Stream<To> {
public:
    MappedStream(model_types::BoxStream<From> inner, Map map) : inner_(std::move(inner)), map_(std::move(map)) {}
    std::optional<To> next() override {
        std::optional<From> item = inner_->next();
        if (!item) return std::nullopt;
        // An error keeps its error and only changes to the target item type; the map runs on
        // values alone.
        if (!item->has_value()) return To(std::unexpected(std::move(item->error())));
        return To(map_(std::move(**item)));
    }

private:
    model_types::BoxStream<From> inner_;
    Map map_;
};

template <class From, class To, class Map>
model_types::BoxStream<To> mapped(model_types::BoxStream<From> inner, Map map) {
    return std::make_unique<MappedStream<From, To, Map>>(std::move(inner), std::move(map));
}

}  // namespace

EntryStream FilesystemTraversal::traverse_entries() const { return entries_of(traverse_filesystem()); }

EntryStream entries_of(PathStream paths) {
    // Each path becomes an entry known by its native path string alone.
    return mapped<PathItem, EntryItem>(std::move(paths),
                                       [](std::filesystem::path p) { return FsEntry::from_path(p.native()); });
}

PathStream paths_of(EntryStream entries) {
    return mapped<EntryItem, PathItem>(std::move(entries),
                                       [](FsEntry e) { return std::filesystem::path(std::move(e.path)); });
}

}  // namespace dal_traits
