#pragma once
// The sink interface: the end of the scan pipeline.
//
// A sink is given the description of the scanned host and the stream of items, each a scanned object
// or an error the pipeline met (in order; error items do not end the stream). It owns the stream from
// then on and pulls it one item at a time, so nothing upstream runs ahead of it. It is called once per
// scan; the scan's own end follows only after it returns.
//
// It is also given a counter of undelivered objects: a sink that could not deliver a scanned object (its
// receiver refused it or did not acknowledge it) still reports the object as it always does, and counts
// it once there, so that whoever reports the scan can tell how many were lost. An item that memory ran out
// for while the sink converted, wrote or sent it is tried once more, after a wait for memory
// (model_types/memory_relief.hpp), which has the scan let go of what it read ahead: the item alone, as a file
// is. Only when that fails too does the sink report an error item of its own in its place, which names the
// item's file. A scanned object so lost is that file's error and no longer one of its records: the sink counts
// it once with `out_of_memory`. An error item so lost stays one error: it is not counted again.

#include <expected>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "fs_scan_models/host_info.hpp"
#include "fs_scan_models/scanned_object.hpp"
#include "model_types/stream.hpp"
#include "scanner_core_traits/types/error.hpp"
#include "sink_traits/types/error.hpp"

namespace sink_traits {

// One stream item: a scanned object, or an error item of the scan core.
using ScanItem = std::expected<fs_scan_models::OnPremAgentScannedObject, scanner_core_traits::types::Error>;
using ItemStream = model_types::BoxStream<ScanItem>;

// Called once for every scanned object that a sink could not deliver (empty when nobody counts them), and,
// through `out_of_memory`, once for every scanned object that memory ran out for in the sink, twice.
class CountUndelivered {
public:
    CountUndelivered() = default;
    template <class F>
        requires std::is_invocable_v<F&>
    CountUndelivered(F undelivered) : undelivered_(std::move(undelivered)) {}  // NOLINT: implicit on purpose
    CountUndelivered(std::function<void()> undelivered, std::function<void()> out_of_memory)
        : undelivered_(std::move(undelivered)), out_of_memory_(std::move(out_of_memory)) {}

    explicit operator bool() const { return static_cast<bool>(undelivered_); }
    void operator()() const {
        if (undelivered_) undelivered_();
    }
    void out_of_memory() const {
        if (out_of_memory_) out_of_memory_();
    }

private:
    std::function<void()> undelivered_;
    std::function<void()> out_of_memory_;
};

namespace metadata_sink {

class MetadataSink {
public:
    virtual ~MetadataSink() = default;
    // Delivers the host and every item of the stream; the sink itself is shared, not changed.
    virtual std::expected<void, types::Error> consume_scanned_metadata(fs_scan_models::HostInfo host_info,
                                                                      ItemStream items,
                                                                      const CountUndelivered& count_undelivered) const = 0;
};

}  // namespace metadata_sink

using metadata_sink::MetadataSink;
// Sinks are held through the interface as owned boxed objects.
using BoxMetadataSink = std::unique_ptr<MetadataSink>;

}  // namespace sink_traits
