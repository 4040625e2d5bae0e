#pragma once
// Module `types`: the sink error.
#include "sink_traits/types/error.hpp"
