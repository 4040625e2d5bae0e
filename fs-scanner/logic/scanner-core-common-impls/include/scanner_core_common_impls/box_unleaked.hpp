#pragma once
// Module `box_unleaked`: owns an object taken over from its exclusive owner and lends plain references to
// it, valid until the guard is destroyed. The scan command keeps its traversal in one, so that the path
// stream and the scan's metrics can refer to the traversal for the whole scan. Whoever uses it makes sure no
// borrower outlives the guard.

#include <memory>
#include <utility>

namespace scanner_core_common_impls {

template <class T>
class BoxUnleaked {
public:
    BoxUnleaked() = default;
    explicit BoxUnleaked(std::unique_ptr<T> object) : object_(std::move(object)) {}
    BoxUnleaked(const BoxUnleaked&) = delete;
    BoxUnleaked& operator=(const BoxUnleaked&) = delete;
    BoxUnleaked(BoxUnleaked&&) noexcept = default;
    BoxUnleaked& operator=(BoxUnleaked&&) noexcept = default;

    // Takes the object over and gives back the guard with a reference to the object.
    static std::pair<BoxUnleaked, T&> make(std::unique_ptr<T> object) {
        T& ref = *object;
        return {BoxUnleaked(std::move(object)), ref};
    }

    bool has_value() const { return object_ != nullptr; }
    T& get() const { return *object_; }
    T* operator->() const { return object_.get(); }
    T& operator*() const { return *object_; }

private:
    std::unique_ptr<T> object_;
};

}  // namespace scanner_core_common_impls
