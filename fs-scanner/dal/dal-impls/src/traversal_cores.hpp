#pragma once
// The two traversal algorithms over the walkers, independent of the item types of the
// traversal contract. `Metrics` needs inc_traversed_entries_count, inc_excluded_entries_count and
// inc_errors_count.
//
// Both report their blocking calls to the walk watch (may be null) and take its dead letters as
// exact-path exclusions, tested where the exclusion patterns are and before any status query: a
// dead-listed path is counted as traversed (not as excluded), never yielded, queried or entered. A path
// that an older letter names only by its text is skipped alike once its type (the listing's, else its
// status) shows it is not a directory; such a directory is entered.
//
// Memory that runs out is waited for and the step done again (model_types/memory_relief.hpp): the walkers'
// own steps in the walkers, and in the cores the making of each item, which is all or nothing (the counters
// move once it is made). A step that runs out again becomes one error item, counted with the errors, that names
// what was lost: the entry, the directory not entered or listed, the root. Its room is made ahead
// (SpareFailure); when memory has run out for that too, the walk can't go on without losing what it can't
// name, and throws OutOfMemoryAt.

#include "async_traversal_core.hpp"
#include "sync_traversal_core.hpp"
