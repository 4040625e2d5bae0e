#pragma once
// OpenSSL sets itself up at its first use: its default library context, the tables of names, and, for each kind
// of operation (digests, key management, decoders, ciphers), the list of what its providers offer. A set-up step
// that runs out of memory is never tried again: for the rest of the process every parse that needs it fails
// without allocating anything, so every certificate and key after it would pass for bytes that hold none. The
// program sets OpenSSL up at its start, while memory is there, with the same calls the extractors make.

namespace scanner_core_common_impls {

// Runs OpenSSL's one-time set-up for everything the extractors use; false when an OpenSSL allocation failed
// meanwhile (openssl_allocation_watch.hpp): the scan can't rely on OpenSSL then, and must call nothing of it (once
// OpenSSL's own set-up has failed, a call into it may crash).
bool set_up_openssl();

}  // namespace scanner_core_common_impls
