#pragma once
// Forward declarations of the two writers, for headers that only declare dm_dump / dm_json hooks.

namespace model_types {
class DumpWriter;
class JsonWriter;
}  // namespace model_types
