#pragma once
// The data-model types the contracts name.
#include "fs_scan_models/scanned_object.hpp"
