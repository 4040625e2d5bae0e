#pragma once
// Module `types`: the scan-core error.
#include "scanner_core_traits/types/error.hpp"
