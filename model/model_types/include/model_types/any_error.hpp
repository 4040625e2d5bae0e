#pragma once
// AnyError: an owned error of any kind (type-erased), copyable (deep copy).
// Made from a text it dumps as that text quoted and escaped, and displays as the text;
// made from any dumpable value it dumps in that value's own dump form (compact or pretty as
// asked) and displays as its compact dump.
//
//   model_types::AnyError e1("connection closed");       // dump: "connection closed"
//   auto e2 = model_types::AnyError::from(some_error);   // dump: SomeError { ... }
//   e2.as<SomeError>()                                   // checked conversion, or nullptr

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "model_types/dump.hpp"

namespace model_types {

class AnyError {
public:
    explicit AnyError(std::string text) : AnyError(Text{std::move(text)}) {}
    explicit AnyError(const char* text) : AnyError(std::string(text)) {}

    template <class E>
    static AnyError from(E error) {
        return AnyError(std::move(error), 0);
    }

    AnyError(const AnyError& o) : impl_(o.impl_ ? o.impl_->clone() : nullptr) {}
    AnyError(AnyError&&) noexcept = default;
    AnyError& operator=(const AnyError& o) {
        if (this != &o) impl_ = o.impl_ ? o.impl_->clone() : nullptr;
        return *this;
    }
    AnyError& operator=(AnyError&&) noexcept = default;

    // Display text.
    std::string to_string() const { return impl_ ? impl_->display() : std::string(); }
    void dump(DumpWriter& w) const {
        if (impl_) impl_->dump(w);
    }
    template <class E>
    const E* as() const {
        return impl_ ? static_cast<const E*>(impl_->get(typeid(E))) : nullptr;
    }

    friend void dm_dump(DumpWriter& w, const AnyError& e) { e.dump(w); }
    // Two errors are equal when their compact dumps are (errors are compared in tests).
    friend bool operator==(const AnyError& a, const AnyError& b) {
        std::string x, y;
        DumpWriter wa(x), wb(y);
        a.dump(wa);
        b.dump(wb);
        return x == y;
    }

private:
    struct Text {
        std::string text;
    };
    struct Base {
        virtual ~Base() = default;
        virtual std::unique_ptr<Base> clone() const = 0;
        virtual void dump(DumpWriter& w) const = 0;
        virtual std::string display() const = 0;
        virtual const void* get(const std::type_info& t) const = 0;
    };
    template <class E>
    struct Holder final : Base {
        explicit Holder(E e) : e_(std::move(e)) {}
        std::unique_ptr<Base> clone() const override { return std::make_unique<Holder>(e_); }
        void dump(DumpWriter& w) const override {
            if constexpr (std::is_same_v<E, Text>) w.text(e_.text);
            else w.value(e_);
        }
        std::string display() const override {
            if constexpr (std::is_same_v<E, Text>) return e_.text;
            else if constexpr (requires { e_.to_string(); }) return e_.to_string();
            else return model_types::dump(e_);
        }
        const void* get(const std::type_info& t) const override {
            if constexpr (std::is_same_v<E, Text>) return t == typeid(std::string) ? &e_.text : nullptr;
            else return t == typeid(E) ? &e_ : nullptr;
        }
        E e_;
    };

    explicit AnyError(Text t) : impl_(std::make_unique<Holder<Text>>(std::move(t))) {}
    template <class E>
    AnyError(E e, int) : impl_(std::make_unique<Holder<E>>(std::move(e))) {}

    std::unique_ptr<Base> impl_;
};

}  // namespace model_types
