#pragma once

#include <cstdint>
#include <string>

#include "foundation/raw_list.h"
#include "foundation/raw_string.h"
#include "platform/file_system.h"

namespace RawLayer {

class SectionsCache;

// Why the last SaveSection or LookUpValue of a ProfileFile failed.
enum class ProfileFailure : std::uint8_t {
    None,
    NoPath,         // the profile has no path: there is no folder for it
    Unreadable,     // the profile exists but cannot be opened or read (systemError says why)
    LineTooLong,    // reading stopped at a line longer than the reader takes
    Undecodable,    // reading stopped at bytes that are no text in the profile's encoding
    PartlyRead,     // a reader would stop part-way: a line too long, or a cut character
    Locked,         // another run held the profile's lock for the whole wait
    NoFolder,       // the folder the profile belongs in does not exist
    LockFailed,     // the lock file cannot be opened (cause and systemError say why)
    DanglingLink,   // the profile is a link that points nowhere
    CreateFailed,   // the temporary file cannot be created
    WriteFailed,    // writing, flushing or closing the temporary file failed
    Unencodable,    // a line holds a character the profile's encoding cannot hold
    ReplaceFailed,  // the new profile could not take the old one's place
    NotAFile,       // the profile is a folder, a device, a FIFO: no file to rewrite
    ReadOnly,       // the user may not write the profile
    Misread,        // the new profile would be read in another encoding than the old
    ChangedMeanwhile,  // another program changed the profile during every try of the store
};

// One profile on disk, with the encoding and byte-order mark found the last
// time it was read (Ansi 0 before that, and for no mark).
struct ProfileFile {
    explicit ProfileFile(const RawString& profilePath) : path(profilePath) {}

    RawString path;
    // Reads of 64 KiB: a profile holding many clips is read in a few calls, not hundreds.
    std::int32_t blockSize = 65536;
    RawEncoding encoding = RawEncoding::Ansi;
    RawEncoding bomKind = RawEncoding::Ansi;
    ProfileFailure failure = ProfileFailure::None;
    // The system's cause of that failure, where there was one.
    Platform::FileError cause = Platform::FileError::None;
    // The system's words for the call that failed ("Permission denied"),
    // empty when it gave none.
    std::string systemError;
    // Where LoadSections may find and keep what a large profile's sections
    // hold (none: every load reads the file). Not for a file the run holds.
    SectionsCache* sectionsCache = nullptr;
};

// A run that will store into the profile at path holds it from the start:
// its lock is taken once, here, and kept until ReleaseProfile, and the file
// is read once under it; every read and rewrite of that path in between
// reads the file again only after the run rewrote it, or when another
// program changed it meanwhile. False, holding nothing, when the lock cannot
// be taken (each store then takes it itself).
bool HoldProfile(const RawString& path);
void ReleaseProfile();
bool HoldsProfile(const RawString& path);

// Fills list with the entries of every section named name; true when it holds
// any. A missing or unreadable profile gives an empty list.
bool LoadSection(ProfileFile& profile, RawParameterList& list, const RawString& name);
// The same for count sections in one read of the file: lists[i] gets the
// entries of the sections named names[i]. True when any list holds one.
// With a sectionsCache, a large profile that an entry was made for is not
// read at all; one read whole to its end, and settled, gets an entry.
bool LoadSections(ProfileFile& profile, const RawString* names, RawParameterList* lists,
                  int count);
// Rewrites the profile with the section named name holding list, through a
// temporary file beside it that then takes its place, in the encoding and with
// the mark it had, under the profile's lock. True when the new profile is in
// place; otherwise the profile is as it was.
bool SaveSection(ProfileFile& profile, const RawParameterList& list, const RawString& name);
// The value of key in section, else fallback (sharing its body).
RawString ReadValue(ProfileFile& profile, const RawString& section, const RawString& key,
                    const RawString& fallback);
// What LookUpValue found.
enum class ValueLookup : std::uint8_t {
    Found,
    NoFile,      // the profile does not exist
    NoKey,       // the profile was read and the key is not in the section
    Unreadable,  // the profile exists, but reading it stopped before the key was found;
                 // profile.failure and profile.systemError say why
};
// The value of key in section in *value (left as it was unless Found). Unlike
// ReadValue it tells a missing key from a profile that could not be read.
ValueLookup LookUpValue(ProfileFile& profile, const RawString& section, const RawString& key,
                        RawString* value);
// Sets key in section to value (appending it when missing) and rewrites the
// section; the result is SaveSection's.
bool WriteValue(ProfileFile& profile, const RawString& section, const RawString& key,
                const RawString& value);
// WriteValue that also gives the value key had (empty when none) in
// *previous, read under the same hold of the lock as the write: two runs
// exchanging at once each get what the other left. *previous is set only
// when the write succeeds.
bool ExchangeValue(ProfileFile& profile, const RawString& section, const RawString& key,
                   const RawString& value, RawString* previous);

}  // namespace RawLayer
