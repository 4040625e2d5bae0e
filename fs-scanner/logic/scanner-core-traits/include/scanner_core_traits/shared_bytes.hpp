#pragma once
// An immutable byte buffer with shared ownership: copying it shares the bytes and copies none of them.
// A SharedBytes is a view (offset, length) into one shared owner, so pieces of one buffer (a file's
// contents, a chunk of it) can be handed around without copies.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <algorithm>
#include <vector>

namespace scanner_core_traits {

using ByteVector = std::vector<std::uint8_t>;

class SharedBytes {
public:
    SharedBytes() = default;
    // Takes over `bytes`.
    explicit SharedBytes(ByteVector bytes)
        : owner_(std::make_shared<const ByteVector>(std::move(bytes))), offset_(0), size_(owner_->size()) {}
    // The whole of a shared buffer.
    explicit SharedBytes(std::shared_ptr<const ByteVector> owner)
        : owner_(std::move(owner)), offset_(0), size_(owner_ ? owner_->size() : 0) {}

    std::span<const std::uint8_t> span() const {
        if (!owner_) return {};
        return std::span<const std::uint8_t>(owner_->data() + offset_, size_);
    }
    const std::uint8_t* data() const { return span().data(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t operator[](std::size_t i) const { return span()[i]; }
    auto begin() const { return span().begin(); }
    auto end() const { return span().end(); }

    // A view of [offset, offset + length) of these bytes, sharing the owner; clamped to the bounds.
    SharedBytes slice(std::size_t offset, std::size_t length) const {
        SharedBytes out;
        out.owner_ = owner_;
        const std::size_t off = offset < size_ ? offset : size_;
        out.offset_ = offset_ + off;
        out.size_ = length < size_ - off ? length : size_ - off;
        return out;
    }
    // A copy of the bytes.
    ByteVector to_vector() const { return ByteVector(begin(), end()); }

    friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
        auto x = a.span();
        auto y = b.span();
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
    }

private:
    std::shared_ptr<const ByteVector> owner_;
    std::size_t offset_ = 0;
    std::size_t size_ = 0;
};

// One chunk of a read.
using Chunk = SharedBytes;

}  // namespace scanner_core_traits
