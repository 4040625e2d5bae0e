#pragma once
// The I/O error value every layer carries. Its dump form is one of
//   Os { code: 2, kind: NotFound, message: "No such file or directory" }   (from an errno)
//   Custom { kind: Other, error: "background task failed" }               (kind + text)
//   Kind(NotFound)                                                        (bare kind)
//   Error { kind: InvalidData, message: "..." }                           (kind + fixed text)
// to_string() is the display text: "No such file or directory (os error 2)", the custom
// text, the kind's description, or the fixed message.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model_types/fwd.hpp"
#include "model_types/reflect.hpp"

namespace model_types {

DM_ENUM_DECLARED(IoErrorKind, NotFound, PermissionDenied, ConnectionRefused, ConnectionReset,
                 HostUnreachable, NetworkUnreachable, ConnectionAborted, NotConnected, AddrInUse,
                 AddrNotAvailable, NetworkDown, BrokenPipe, AlreadyExists, WouldBlock,
                 NotADirectory, IsADirectory, DirectoryNotEmpty, ReadOnlyFilesystem,
                 FilesystemLoop, StaleNetworkFileHandle, InvalidInput, InvalidData, TimedOut,
                 WriteZero, StorageFull, NotSeekable, FilesystemQuotaExceeded, FileTooLarge,
                 ResourceBusy, ExecutableFileBusy, Deadlock, CrossesDevices, TooManyLinks,
                 InvalidFilename, ArgumentListTooLong, Interrupted, Unsupported, UnexpectedEof,
                 OutOfMemory, Other, Uncategorized)

// The kind an errno value falls under (ENOENT -> NotFound, EPERM/EACCES -> PermissionDenied,
// ...; unmapped numbers -> Uncategorized).
IoErrorKind io_error_kind_from_errno(int code);
// A short lower-case description of the kind ("entity not found").
std::string_view io_error_kind_description(IoErrorKind kind);

class IoError {
public:
    static IoError from_errno(int code);
    // The calling thread's current errno.
    static IoError last_os_error();
    static IoError custom(IoErrorKind kind, std::string error_text);
    static IoError from_kind(IoErrorKind kind);
    static IoError with_message(IoErrorKind kind, std::string message);

    IoErrorKind kind() const { return kind_; }
    // The errno of an operating-system error.
    std::optional<int> raw_os_error() const;
    std::string to_string() const;

    bool operator==(const IoError&) const = default;

private:
    enum class Repr { Os, Custom, Simple, SimpleMessage };
    IoError(Repr repr, int code, IoErrorKind kind, std::string text)
        : repr_(repr), code_(code), kind_(kind), text_(std::move(text)) {}
    friend void dm_dump(DumpWriter& w, const IoError& e);

    Repr repr_;
    int code_;
    IoErrorKind kind_;
    std::string text_;
};

void dm_dump(DumpWriter& w, const IoError& e);

// The operating system's message for an errno (strerror_r).
std::string os_error_message(int code);

}  // namespace model_types
