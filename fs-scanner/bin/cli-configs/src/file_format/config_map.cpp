// The configuration file's flat map: which keys it holds, how each one is read from the value tree, and how
// the configuration is written back in either format.
#include <cli_configs/file_format/config_map.hpp>

#include <array>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <cli_configs/file_format/ron.hpp>
#include <cli_configs/file_format/yaml.hpp>
#include <model_types/reflect.hpp>

namespace cli_configs::file_format {
namespace {

using config::DalImpl;
using Kind = FileNode::Kind;

// Each reader step yields either its value or a MapReadError carrying the message and the file
// position to report.
template <class T>
using Read = std::expected<T, MapReadError>;

std::unexpected<MapReadError> error_at(const Position& pos, std::string message) {
    return std::unexpected(MapReadError{std::move(message), pos});
}

// Reads typed values out of one parsed FileMap. Keys may repeat in the map, so lookups collect
// every entry with a key and each caller decides whether a repeat is an error. syntax_ decides
// whether YAML scalars are accepted where RON needs a quoted string.
class MapReader {
public:
    MapReader(const FileMap& map, FileSyntax syntax) : map_(map), syntax_(syntax) {}

    // Returns pointers into map_.entries in file order; they point into the map and so depend on
    // it staying alive.
    std::vector<const FileMapEntry*> entries(std::string_view key) const {
        std::vector<const FileMapEntry*> found;
        for (const auto& e : map_.entries) {
            if (e.key == key) found.push_back(&e);
        }
        return found;
    }

    // The value of a key that may be given at most once; null when it is missing.
    Read<const FileNode*> single(std::string_view key) const {
        const auto found = entries(key);
        // The error points at the second occurrence's key, not the first, and any later repeats
        // are not reported.
        if (found.size() > 1) {
            return error_at(found[1]->key_pos, "duplicate field `" + std::string{key} + "`");
        }
        return found.empty() ? nullptr : found.front()->value.get();
    }

    // A missing key fails with "missing field" at the map's own position, since there is no entry
    // to point at; duplicates fail as in single, and on success the pointer is never null.
    Read<const FileNode*> required(std::string_view key) const {
        auto node = single(key);
        if (node && *node == nullptr) {
            return error_at(map_.pos, "missing field `" + std::string{key} + "`");
        }
        return node;
    }

    // In YAML, any non-null scalar such as 42 or true is taken as its source text; in RON only a
    // quoted string passes.
    Read<std::string> text(const FileNode& n) const {
        if (n.kind == Kind::Text) return n.text;
        if (syntax_ == FileSyntax::Yaml && n.yaml_scalar && n.kind != Kind::Null) return n.text;
        return error_at(n.pos, "invalid type: " + n.describe() + ", expected a string");
    }

    // Stops at the first item that is not text and returns that item's error; an empty sequence
    // gives an empty list.
    Read<std::vector<std::string>> text_list(const FileNode& n) const {
        if (n.kind != Kind::Seq) {
            return error_at(n.pos, "invalid type: " + n.describe() + ", expected a sequence");
        }
        std::vector<std::string> out;
        out.reserve(n.items.size());
        for (const auto& item : n.items) {
            auto t = text(*item);
            if (!t) return std::unexpected(t.error());
            out.push_back(std::move(*t));
        }
        return out;
    }

    // There is no string form: in YAML too, only a node already parsed as a boolean is accepted.
    Read<bool> boolean(const FileNode& n) const {
        if (n.kind == Kind::Bool) return n.boolean;
        return error_at(n.pos, "invalid type: " + n.describe() + ", expected a boolean");
    }

    // The checks run in the order type, then sign/overflow/range, then zero, so -5 reports
    // "expected u32", 0 reports "expected a nonzero u32", and 4294967296 fails the range check.
    Read<std::uint32_t> rate(const FileNode& n) const {
        if (n.kind != Kind::Int) {
            return error_at(n.pos, "invalid type: " + n.describe() + ", expected a nonzero u32");
        }
        if (n.negative || n.overflow || n.magnitude > std::numeric_limits<std::uint32_t>::max()) {
            return error_at(n.pos, "invalid value: " + n.describe() + ", expected u32");
        }
        if (n.magnitude == 0) {
            return error_at(n.pos, "invalid value: " + n.describe() + ", expected a nonzero u32");
        }
        return static_cast<std::uint32_t>(n.magnitude);
    }

    // A variant name may be a RON identifier, a quoted string, or in YAML any non-null scalar; its
    // text must then be a name that enum_from_name recognises.
    Read<DalImpl> dal_impl(const FileNode& n) const {
        const bool named = n.kind == Kind::Ident || n.kind == Kind::Text ||
                           (syntax_ == FileSyntax::Yaml && n.yaml_scalar && n.kind != Kind::Null);
        if (!named) {
            return error_at(n.pos, "invalid type: " + n.describe() + ", expected variant identifier");
        }
        if (const auto v = model_types::enum_from_name<DalImpl>(n.text)) {
            return *v;
        }
        // For an unknown name, the message lists every variant in backticks, separated by ", ".
        std::string names;
        for (const auto name : model_types::enum_names<DalImpl>()) {
            names += names.empty() ? "`" : ", `";
            names += name;
            names += "`";
        }
        return error_at(n.pos, "unknown variant `" + n.text + "`, expected one of " + names);
    }

    // An optional value: the absent marker, "Some(v)" (RON), or the value alone.
    template <class T, class F>
    Read<std::optional<T>> optional(const FileNode* n, F read) const {
        // An absent key and an explicit null both give an empty optional; a RON Some wrapper is
        // unwrapped to its first item before reading, which relies on Some nodes having at least
        // one item.
        if (n == nullptr || n->kind == Kind::Null) return std::optional<T>{};
        const FileNode& inner = n->kind == Kind::Some ? *n->items.front() : *n;
        auto v = read(inner);
        if (!v) return std::unexpected(v.error());
        return std::optional<T>{std::move(*v)};
    }

    // The accumulator part, which is silently absent unless `host` and `port` are both usable.
    Read<std::optional<config::AccumulatorSinkConfig>> accumulator() const {
        const auto hosts = entries("host");
        const auto ports = entries("port");
        // If host or port is missing or repeated, the whole accumulator is dropped without an
        // error, unlike the other keys, where duplicates fail.
        if (hosts.size() != 1 || ports.size() != 1) return std::nullopt;
        auto host = text(*hosts.front()->value);
        const FileNode& port = *ports.front()->value;
        // A host that isn't text, or a port that isn't an integer in 0..65535, also gives no
        // accumulator rather than an error.
        if (!host || port.kind != Kind::Int || port.negative || port.overflow ||
            port.magnitude > std::numeric_limits<std::uint16_t>::max()) {
            return std::nullopt;
        }
        config::AccumulatorSinkConfig acc;
        acc.host = std::move(*host);
        acc.port = static_cast<std::uint16_t>(port.magnitude);
        acc.tls.reset();
        const auto cas = entries("ca_file");
        const auto ids = entries("identity_file");
        // With neither TLS key, the sink has no TLS; once either key is present both are required,
        // so a lone ca_file fails with "missing field `identity_file`".
        if (cas.empty() && ids.empty()) return acc;
        auto ca = required("ca_file");
        if (!ca) return std::unexpected(ca.error());
        auto ca_text = text(**ca);
        if (!ca_text) return std::unexpected(ca_text.error());
        auto id = required("identity_file");
        if (!id) return std::unexpected(id.error());
        auto id_text = text(**id);
        if (!id_text) return std::unexpected(id_text.error());
        acc.tls = sink_impls::types::TlsConfig{std::move(*ca_text), std::move(*id_text)};
        return acc;
    }

private:
    const FileMap& map_;
    FileSyntax syntax_;
};

// Evaluates expr once into var and returns its error from the enclosing function on failure;
// otherwise var stays declared so the code after it can dereference it.
#define CLI_CONFIGS_TRY(var, expr)                        \
    auto var = (expr);                                    \
    if (!var) return std::unexpected(std::move(var).error())

}  // namespace

// Builds the ScannerConfig key by key in a fixed order and returns the first failing key's error,
// so later keys are not checked. Only the keys named here are looked up, so any other entries in
// the map are ignored.
std::expected<config::ScannerConfig, MapReadError> config_from_map(const FileMap& map, FileSyntax syntax) {
    const MapReader r{map, syntax};
    config::ScannerConfig cfg;
    // The file has no key for wanted_metadata, so whatever a default ScannerConfig holds there is
    // dropped.
    cfg.logic.wanted_metadata.clear();

    // single gives a pointer or null, and optional treats null as absent, so a missing dal_impl
    // leaves cfg.dal.dal_impl empty.
    CLI_CONFIGS_TRY(dal_node, r.single("dal_impl"));
    CLI_CONFIGS_TRY(dal_impl, r.optional<DalImpl>(*dal_node, [&](const FileNode& n) { return r.dal_impl(n); }));
    cfg.dal.dal_impl = *dal_impl;

    // Both path lists are required keys, but an empty sequence is accepted.
    CLI_CONFIGS_TRY(roots_node, r.required("included_root_paths"));
    CLI_CONFIGS_TRY(roots, r.text_list(**roots_node));
    CLI_CONFIGS_TRY(excl_node, r.required("excluded_path_regexes"));
    CLI_CONFIGS_TRY(excl, r.text_list(**excl_node));
    cfg.dal.common_options.included_root_paths = std::move(*roots);
    cfg.dal.common_options.excluded_path_regexes = std::move(*excl);

    const auto rate = [&](const FileNode& n) { return r.rate(n); };
    CLI_CONFIGS_TRY(traversed_node, r.single("maximum_traversed_files_per_second"));
    CLI_CONFIGS_TRY(traversed, r.optional<std::uint32_t>(*traversed_node, rate));
    CLI_CONFIGS_TRY(inspected_node, r.single("maximum_inspected_files_per_second"));
    CLI_CONFIGS_TRY(inspected, r.optional<std::uint32_t>(*inspected_node, rate));
    cfg.logic.throttling_options.maximum_traversed_files_per_second = *traversed;
    cfg.logic.throttling_options.maximum_inspected_files_per_second = *inspected;

    const auto boolean = [&](const FileNode& n) { return r.boolean(n); };
    CLI_CONFIGS_TRY(network_node, r.single("network_scan_enabled"));
    CLI_CONFIGS_TRY(network, r.optional<bool>(*network_node, boolean));
    CLI_CONFIGS_TRY(filesystem_node, r.single("filesystem_scan_enabled"));
    CLI_CONFIGS_TRY(filesystem, r.optional<bool>(*filesystem_node, boolean));
    cfg.logic.enabled_scans.network_scan_enabled = *network;
    cfg.logic.enabled_scans.filesystem_scan_enabled = *filesystem;

    CLI_CONFIGS_TRY(stdout_node, r.single("send_to_stdout"));
    bool send_to_stdout = false;
    // send_to_stdout is a plain boolean: when absent it is false, and an explicit null is rejected
    // by boolean.
    if (*stdout_node != nullptr) {
        CLI_CONFIGS_TRY(b, r.boolean(**stdout_node));
        send_to_stdout = *b;
    }
    CLI_CONFIGS_TRY(local_node, r.single("send_to_local_file"));
    CLI_CONFIGS_TRY(local_file,
                    r.optional<std::string>(*local_node, [&](const FileNode& n) { return r.text(n); }));
    cfg.sink.send_to_stdout = send_to_stdout;
    cfg.sink.send_to_local_file = std::move(*local_file);

    // Runs last, so its TLS keys can still fail the load after every other key has been accepted.
    CLI_CONFIGS_TRY(accumulator, r.accumulator());
    cfg.sink.send_to_accumulator_server = std::move(*accumulator);
    return cfg;
}

namespace {

// Empty gives "[]"; otherwise there is one quoted item per line, indented eight spaces with a
// trailing comma, and the closing bracket is indented four spaces.
std::string ron_optional_text_list(const std::vector<std::string>& list) {
    if (list.empty()) return "[]";
    std::string out = "[\n";
    for (const auto& item : list) {
        out += "        " + ron_string(item) + ",\n";
    }
    return out + "    ]";
}

// The result follows the key's colon directly: an empty list becomes " []" on the same line,
// otherwise a line break and then one "- item" line per entry, so it ends with its own line break.
std::string yaml_list(const std::vector<std::string>& list) {
    if (list.empty()) return " []\n";
    std::string out = "\n";
    for (const auto& item : list) {
        out += "- " + yaml_string(item) + "\n";
    }
    return out;
}

}  // namespace

// Writes a RON map with quoted keys and a comma after every entry, the last one included. dal_impl
// and the scan flags always appear, as Some(...) or None, while the throttles and the sink keys
// appear only when set.
std::string config_to_ron(const config::ScannerConfig& c) {
    std::string out = "{\n";
    const auto entry = [&out](std::string_view key, const std::string& value) {
        out += "    \"";
        out += key;
        out += "\": " + value + ",\n";
    };
    const auto opt_bool = [](const std::optional<bool>& b) {
        return b ? std::string{"Some("} + (*b ? "true" : "false") + ")" : std::string{"None"};
    };
    entry("dal_impl", c.dal.dal_impl ? "Some(" + std::string{model_types::enum_name(*c.dal.dal_impl)} + ")" : "None");
    entry("included_root_paths", ron_optional_text_list(c.dal.common_options.included_root_paths));
    entry("excluded_path_regexes", ron_optional_text_list(c.dal.common_options.excluded_path_regexes));
    const auto& t = c.logic.throttling_options;
    if (t.maximum_traversed_files_per_second) {
        entry("maximum_traversed_files_per_second", "Some(" + std::to_string(*t.maximum_traversed_files_per_second) + ")");
    }
    if (t.maximum_inspected_files_per_second) {
        entry("maximum_inspected_files_per_second", "Some(" + std::to_string(*t.maximum_inspected_files_per_second) + ")");
    }
    entry("network_scan_enabled", opt_bool(c.logic.enabled_scans.network_scan_enabled));
    entry("filesystem_scan_enabled", opt_bool(c.logic.enabled_scans.filesystem_scan_enabled));
    // Written only when true, which matches the reader treating an absent key as false.
    if (c.sink.send_to_stdout) entry("send_to_stdout", "true");
    if (c.sink.send_to_local_file) entry("send_to_local_file", "Some(" + ron_string(*c.sink.send_to_local_file) + ")");
    // The TLS keys come before host and port, and the port is a bare number in both formats.
    if (const auto& acc = c.sink.send_to_accumulator_server) {
        if (acc->tls) {
            entry("ca_file", ron_string(acc->tls->ca_file));
            entry("identity_file", ron_string(acc->tls->identity_file));
        }
        entry("host", ron_string(acc->host));
        entry("port", std::to_string(acc->port));
    }
    return out + "}";
}

// Writes one unindented "key: value" line per entry; dal_impl and the scan flags become null when
// unset, while unset throttles and sink keys are left out.
std::string config_to_yaml(const config::ScannerConfig& c) {
    std::string out;
    const auto entry = [&out](std::string_view key, const std::string& value) {
        out += key;
        out += ": " + value + "\n";
    };
    const auto opt_bool = [](const std::optional<bool>& b) {
        return b ? std::string{*b ? "true" : "false"} : std::string{"null"};
    };
    entry("dal_impl", c.dal.dal_impl ? std::string{model_types::enum_name(*c.dal.dal_impl)} : "null");
    // Appended directly rather than through entry, because yaml_list supplies its own separator
    // and line breaks.
    out += "included_root_paths:" + yaml_list(c.dal.common_options.included_root_paths);
    out += "excluded_path_regexes:" + yaml_list(c.dal.common_options.excluded_path_regexes);
    const auto& t = c.logic.throttling_options;
    if (t.maximum_traversed_files_per_second) {
        entry("maximum_traversed_files_per_second", std::to_string(*t.maximum_traversed_files_per_second));
    }
    if (t.maximum_inspected_files_per_second) {
        entry("maximum_inspected_files_per_second", std::to_string(*t.maximum_inspected_files_per_second));
    }
    entry("network_scan_enabled", opt_bool(c.logic.enabled_scans.network_scan_enabled));
    entry("filesystem_scan_enabled", opt_bool(c.logic.enabled_scans.filesystem_scan_enabled));
    if (c.sink.send_to_stdout) entry("send_to_stdout", "true");
    if (c.sink.send_to_local_file) entry("send_to_local_file", yaml_string(*c.sink.send_to_local_file));
    if (const auto& acc = c.sink.send_to_accumulator_server) {
        if (acc->tls) {
            entry("ca_file", yaml_string(acc->tls->ca_file));
            entry("identity_file", yaml_string(acc->tls->identity_file));
        }
        entry("host", yaml_string(acc->host));
        entry("port", std::to_string(acc->port));
    }
    return out;
}

}  // namespace cli_configs::file_format
