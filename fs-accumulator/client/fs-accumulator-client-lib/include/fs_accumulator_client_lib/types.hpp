#pragma once
// Module `types`: the accumulator client's error.
#include "fs_accumulator_client_lib/types/error.hpp"
