#pragma once
// model_types: the shared value types and the two text writers of the system.
//
// ---- Declaring a type ------------------------------------------------------------------
//   #include "model_types/model_types.hpp"
//
//   struct LogMetadata {                       // a record: fields in declaration order
//       model_types::MilliTime ts;
//       std::optional<std::string> uid;
//       DM_RECORD(LogMetadata, ts, uid);       // after the members; also declares operator==
//   };
//   struct PgpPublicKeyMetadata { DM_RECORD(PgpPublicKeyMetadata); };   // no fields
//
//   namespace err {                            // alternatives: one distinct type each
//   DM_UNIT(Timeout);                                          // Timeout       / "timeout"
//   DM_TUPLE(Custom, std::string);                             // Custom("x")   / {"custom":"x"}
//   struct DalError {                                          // named fields
//       std::string message;
//       model_types::AnyError cause;
//       DM_RECORD(DalError, message, cause);                   // DalError { message: .., cause: .. }
//   };
//   }  // namespace err
//   struct Error {                             // the tagged variant, held in `v`
//       DM_VARIANT(Error, err::Timeout, err::Custom, err::DalError);
//   };
//   Error e = err::DalError{"boom", model_types::AnyError("inner")};
//   if (auto* d = e.get_if<err::DalError>()) ...;   // or std::visit(..., e.v)
//
//   DM_ENUM(DalImpl, SyncStateless, AsyncStateless);          // enum class + names
//   model_types::enum_name(DalImpl::AsyncStateless)  == "AsyncStateless"
//   model_types::enum_from_name<DalImpl>("SyncStateless")
//
// Markers (JSON only): DM_JSON_OMIT_IF_NONE(field); DM_JSON_FLATTEN(field) in a record;
// DM_JSON_DECLARED_TAGS; DM_JSON_INTERNAL_TAG("$type") in a variant; DM_ENUM_DECLARED(...).
//
// ---- Walking fields -------------------------------------------------------------------
//   model_types::for_each_field(cfg, [](std::string_view name, auto& member) { ... });
//   model_types::is_record_v<T>, is_variant_v<T>, is_unit_v<T>, is_tuple_v<T>, is_dm_enum_v<T>
//   model_types::type_name<T>(), field_count<T>(), enum_names<E>(), alternative_name(v)
//
// ---- Writing ----------------------------------------------------------------------------
//   std::string model_types::dump(const T&);          // compact: Name { a: 1, b: [1, 2] }
//   std::string model_types::dump_pretty(const T&);   // one item per line, 4-space indent
//   void model_types::dump_to(std::string& out, const T&, bool pretty);
//   std::expected<void, JsonError> model_types::to_json(const T&, std::string& buffer);
//   std::expected<std::string, JsonError> model_types::to_json_string(const T&);
// Custom forms: free functions found by ADL next to the type:
//   void dm_dump(model_types::DumpWriter&, const T&);   // use w.debug_struct/tuple/list/map
//   void dm_json(model_types::JsonWriter&, const T&);   // use w.object()/array()/string()
//
// ---- Value types -------------------------------------------------------------------------
//   MilliTime (time.hpp), IpAddr (ip_addr.hpp), Uuid (uuid.hpp), IoError (io_error.hpp),
//   AnyError (any_error.hpp), Box<T> (box.hpp), text helpers and path forms (text.hpp),
//   Stream<T> (stream.hpp).

#include "model_types/any_error.hpp"
#include "model_types/box.hpp"
#include "model_types/dump.hpp"
#include "model_types/io_error.hpp"
#include "model_types/ip_addr.hpp"
#include "model_types/json.hpp"
#include "model_types/reflect.hpp"
#include "model_types/stream.hpp"
#include "model_types/text.hpp"
#include "model_types/time.hpp"
#include "model_types/uuid.hpp"
