/*
 * Gives the curve model its names and its two writers. kCurveNames is built from the
 * FS_SCAN_MODELS_CURVES list in declaration order, so the integer value of a Kind indexes its
 * name. The Other kind carries free text instead. It dumps as Other("text") and writes to JSON as
 * {"other": text}, while a named kind dumps its declared name and writes a snake-case tag, such as
 * "p256" for P256.
 */
#include <array>

#include "fs_scan_models/crypto_algorithm.hpp"
#include "model_types/dump.hpp"
#include "model_types/json.hpp"

namespace fs_scan_models {

namespace {
#define FS_SCAN_MODELS_CURVE_NAME_(n) std::string_view(#n),
constexpr std::array<std::string_view, Curve::count> kCurveNames = {FS_SCAN_MODELS_CURVES(FS_SCAN_MODELS_CURVE_NAME_)};
#undef FS_SCAN_MODELS_CURVE_NAME_
}  // namespace

Curve Curve::other(std::string text) {
    Curve c(Other);
    c.other_ = std::move(text);
    return c;
}

std::optional<Curve> Curve::from_position(std::size_t position) {
    if (position >= count) return std::nullopt;
    return Curve(static_cast<Kind>(position));
}

std::string_view Curve::declared_name(Kind kind) {
    const auto i = static_cast<std::size_t>(kind);
    // Other and any value past the list fall outside the array, so they get this literal name.
    return i < count ? kCurveNames[i] : std::string_view("Other");
}

std::string Curve::json_name() const { return model_types::snake_case(declared_name()); }

void dm_dump(model_types::DumpWriter& w, const Curve& c) {
    if (c.is_other()) w.debug_tuple("Other").field(c.other_text()).finish();
    else w.raw(c.declared_name());
}

void dm_json(model_types::JsonWriter& w, const Curve& c) {
    if (c.is_other()) {
        w.object().member("other", c.other_text()).finish();
    } else {
        w.tag(c.declared_name(), model_types::TagStyle::Snake);
    }
}

}  // namespace fs_scan_models
