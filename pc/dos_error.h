#pragma once

// DOS error codes, the one numbering that the PC's services report in, whichever program uses
// them. Each program turns them into its own numbers with a table of its own (the manager's
// failure table, the resident lookup's `last_error` table).

#include <cstdint>

namespace pc {

// DOS extended error codes (INT 21h function 59h), the ones the PC's services report.
enum class DosError : uint16_t {
    None = 0,
    InvalidFunction = 1,
    FileNotFound = 2,
    PathNotFound = 3,
    TooManyOpenFiles = 4,
    AccessDenied = 5,
    InvalidHandle = 6,
    MemoryBlocksDestroyed = 7, // the memory control block chain is damaged
    InsufficientMemory = 8,
    InvalidBlockAddress = 9,
    InvalidAccessCode = 12, // an open mode DOS does not know
    InvalidDrive = 15,
    WriteProtected = 19,
    DriveNotReady = 21,
    UnknownMedia = 26,
    WriteFault = 29,
    ReadFault = 30,
    GeneralFailure = 31,
    SharingViolation = 32,
    LockViolation = 33,
    DiskFull = 39,
    CannotMakeEntry = 82, // no room in the directory for a new file
    // DOS reports a name it cannot take as path not found (3); kept apart here so that a program
    // can tell a bad file name from a missing directory. dos_code() gives the 3.
    BadName = 0x0103,
};

// The code DOS itself returns in AX for `error`.
constexpr uint16_t dos_code(DosError error)
{
    return error == DosError::BadName ? uint16_t { 3 } : static_cast<uint16_t>(error);
}

template <typename T> struct DosResult {
    T value {};
    DosError error { DosError::None };
    bool ok() const { return error == DosError::None; }
};

} // namespace pc
