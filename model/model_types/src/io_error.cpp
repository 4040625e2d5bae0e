/*
 * Sorts errno values into IoErrorKind categories, gives each kind a fixed description, and builds
 * IoError values in four representations: Os keeps an errno code, Custom and SimpleMessage keep a
 * kind plus owned text, and Simple keeps a kind alone. to_string and dm_dump choose their output
 * by representation, and Os errors look up their message text only when formatted.
 */
#include "model_types/io_error.hpp"

#include <cerrno>
#include <cstring>

#include "model_types/dump.hpp"

namespace model_types {

// Some codes share a kind: EPERM and EACCES both give PermissionDenied, ENOSYS and EOPNOTSUPP both
// give Unsupported; any code not listed becomes Uncategorized.
IoErrorKind io_error_kind_from_errno(int code) {
    using K = IoErrorKind;
    switch (code) {
        case ENOENT: return K::NotFound;
        case EPERM:
        case EACCES: return K::PermissionDenied;
        case ECONNREFUSED: return K::ConnectionRefused;
        case ECONNRESET: return K::ConnectionReset;
        case EHOSTUNREACH: return K::HostUnreachable;
        case ENETUNREACH: return K::NetworkUnreachable;
        case ECONNABORTED: return K::ConnectionAborted;
        case ENOTCONN: return K::NotConnected;
        case EADDRINUSE: return K::AddrInUse;
        case EADDRNOTAVAIL: return K::AddrNotAvailable;
        case ENETDOWN: return K::NetworkDown;
        case EPIPE: return K::BrokenPipe;
        case EEXIST: return K::AlreadyExists;
        case EAGAIN: return K::WouldBlock;
        case ENOTDIR: return K::NotADirectory;
        case EISDIR: return K::IsADirectory;
        case ENOTEMPTY: return K::DirectoryNotEmpty;
        case EROFS: return K::ReadOnlyFilesystem;
        case ELOOP: return K::FilesystemLoop;
        case ESTALE: return K::StaleNetworkFileHandle;
        case EINVAL: return K::InvalidInput;
        case ETIMEDOUT: return K::TimedOut;
        case ENOSPC: return K::StorageFull;
        case ESPIPE: return K::NotSeekable;
        case EDQUOT: return K::FilesystemQuotaExceeded;
        case EFBIG: return K::FileTooLarge;
        case EBUSY: return K::ResourceBusy;
        case ETXTBSY: return K::ExecutableFileBusy;
        case EDEADLK: return K::Deadlock;
        case EXDEV: return K::CrossesDevices;
        case EMLINK: return K::TooManyLinks;
        case ENAMETOOLONG: return K::InvalidFilename;
        case E2BIG: return K::ArgumentListTooLong;
        case EINTR: return K::Interrupted;
        case ENOSYS:
        case EOPNOTSUPP: return K::Unsupported;
        case ENOMEM: return K::OutOfMemory;
        default: return K::Uncategorized;
    }
}

// InvalidData, WriteZero, UnexpectedEof and Other are never produced by the errno table but still
// get text here for errors built with custom, from_kind or with_message.
std::string_view io_error_kind_description(IoErrorKind kind) {
    using K = IoErrorKind;
    switch (kind) {
        case K::NotFound: return "entity not found";
        case K::PermissionDenied: return "permission denied";
        case K::ConnectionRefused: return "connection refused";
        case K::ConnectionReset: return "connection reset";
        case K::HostUnreachable: return "host unreachable";
        case K::NetworkUnreachable: return "network unreachable";
        case K::ConnectionAborted: return "connection aborted";
        case K::NotConnected: return "not connected";
        case K::AddrInUse: return "address in use";
        case K::AddrNotAvailable: return "address not available";
        case K::NetworkDown: return "network down";
        case K::BrokenPipe: return "broken pipe";
        case K::AlreadyExists: return "entity already exists";
        case K::WouldBlock: return "operation would block";
        case K::NotADirectory: return "not a directory";
        case K::IsADirectory: return "is a directory";
        case K::DirectoryNotEmpty: return "directory not empty";
        case K::ReadOnlyFilesystem: return "read-only filesystem or storage medium";
        case K::FilesystemLoop: return "filesystem loop or indirection limit";
        case K::StaleNetworkFileHandle: return "stale network file handle";
        case K::InvalidInput: return "invalid input parameter";
        case K::InvalidData: return "invalid data";
        case K::TimedOut: return "timed out";
        case K::WriteZero: return "write zero";
        case K::StorageFull: return "no storage space";
        case K::NotSeekable: return "seek on unseekable file";
        case K::FilesystemQuotaExceeded: return "filesystem quota exceeded";
        case K::FileTooLarge: return "file too large";
        case K::ResourceBusy: return "resource busy";
        case K::ExecutableFileBusy: return "executable file busy";
        case K::Deadlock: return "deadlock";
        case K::CrossesDevices: return "cross-device link or rename";
        case K::TooManyLinks: return "too many links";
        case K::InvalidFilename: return "invalid filename";
        case K::ArgumentListTooLong: return "argument list too long";
        case K::Interrupted: return "operation interrupted";
        case K::Unsupported: return "unsupported";
        case K::UnexpectedEof: return "unexpected end of file";
        case K::OutOfMemory: return "out of memory";
        case K::Other: return "other error";
        case K::Uncategorized: return "uncategorized error";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return "other error";
}

std::string os_error_message(int code) {
    char buf[256];
    // GNU strerror_r: returns a pointer to the message (in buf or a static string).
    const char* msg = strerror_r(code, buf, sizeof buf);
    // A null result gets a fixed text rather than building a std::string from null.
    return msg ? std::string(msg) : std::string("Unknown error");
}

// The kind is fixed once from the errno table; the raw code is kept for raw_os_error and for the
// message lookup when formatted.
IoError IoError::from_errno(int code) { return IoError(Repr::Os, code, io_error_kind_from_errno(code), {}); }

// errno must be read before any other call can change it, so this belongs right after the failing
// call.
IoError IoError::last_os_error() { return from_errno(errno); }

// Custom and SimpleMessage store the same fields with code 0; they differ only in how dm_dump
// labels them.
IoError IoError::custom(IoErrorKind kind, std::string error_text) {
    return IoError(Repr::Custom, 0, kind, std::move(error_text));
}

IoError IoError::from_kind(IoErrorKind kind) { return IoError(Repr::Simple, 0, kind, {}); }

IoError IoError::with_message(IoErrorKind kind, std::string message) {
    return IoError(Repr::SimpleMessage, 0, kind, std::move(message));
}

// Only Os errors report a code, so the 0 stored by the other representations is never exposed.
std::optional<int> IoError::raw_os_error() const {
    if (repr_ == Repr::Os) return code_;
    return std::nullopt;
}

std::string IoError::to_string() const {
    switch (repr_) {
        // An Os error with code 13 yields its strerror text followed by " (os error 13)".
        case Repr::Os: return os_error_message(code_) + " (os error " + std::to_string(code_) + ")";
        case Repr::Custom:
        case Repr::SimpleMessage: return text_;
        case Repr::Simple: return std::string(io_error_kind_description(kind_));
    }
    return text_;
}

// Os shows code, kind and a freshly looked-up message; Simple is a one-field tuple named Kind;
// Custom and SimpleMessage differ in struct name and in the name of their text field.
void dm_dump(DumpWriter& w, const IoError& e) {
    switch (e.repr_) {
        case IoError::Repr::Os:
            w.debug_struct("Os").field("code", e.code_).field("kind", e.kind_).field("message", os_error_message(e.code_)).finish();
            return;
        case IoError::Repr::Custom:
            w.debug_struct("Custom").field("kind", e.kind_).field("error", e.text_).finish();
            return;
        case IoError::Repr::Simple:
            w.debug_tuple("Kind").field(e.kind_).finish();
            return;
        case IoError::Repr::SimpleMessage:
            w.debug_struct("Error").field("kind", e.kind_).field("message", e.text_).finish();
            return;
    }
}

}  // namespace model_types
