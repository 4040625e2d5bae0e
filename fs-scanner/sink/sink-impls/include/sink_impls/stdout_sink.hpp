#pragma once
// StdoutSink: prints the host header, then every item of the stream on its own line, on standard output.
//
//   Hostname: "<hostname, escaped>"
//   non-local IPs: ["10.0.0.5", "fe80::1"]
//   Machine id: <id as is>
//   OS Version: <os_string as is>
//   (empty line)
//   Ok(Filesystem(FilesystemScannedObject { ... }))
//   Err(ContentReaderError { ... })
//
// Its one failure: standard output does not take the header or a line (a full disk, a closed pipe, any write
// error). The sink stops there, pulls nothing more and fails with StdoutWriteError and the write's error, so
// that the scan ends as failed rather than complete with records lost.
//
// A long line (the record of a file of many certificates) is written in parts as it is made, so that it never
// stands whole in memory; the lock of the console writers is held across the parts. When memory runs out while
// an item's line is made, the sink waits for memory (the scan lets go of what it read ahead) and makes the line
// once more, passing over the bytes the first try wrote already: the line comes out whole and once. Only when
// memory runs out again is the line replaced by an error line for that file,
//   Err(MiscError { message: "Out of memory while writing the record of file \"<path>\"" })
// (after a line feed that ends whatever part of the line was out already), and a record so replaced is counted
// with `out_of_memory`; an error item's line gives way to "Out of memory while writing an error item", which
// stays the one error it was. Where memory does not come back even for the host header or for the line made
// ahead of need to stand for an item, the call throws
// model_types::memory_relief::OutOfMemoryAt("Out of memory while writing the scan's records").

#include "sink_traits/metadata_sink.hpp"

namespace sink_impls::stdout_sink {

class StdoutSink final : public sink_traits::MetadataSink {
public:
    // It counts no undelivered object: a record standard output does not take ends the call instead.
    std::expected<void, sink_traits::types::Error> consume_scanned_metadata(
        fs_scan_models::HostInfo host_info, sink_traits::ItemStream items,
        const sink_traits::CountUndelivered& count_undelivered) const override;
};

// The five header lines for a host (the last one empty).
std::string host_header(const fs_scan_models::HostInfo& host_info);
// The line of one item, with its line feed.
std::string item_line(const sink_traits::ScanItem& item);

}  // namespace sink_impls::stdout_sink
