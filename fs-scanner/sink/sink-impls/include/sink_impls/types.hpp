#pragma once
// Module `types`: the TLS settings of the accumulator sink.
#include "sink_impls/tls_config.hpp"
