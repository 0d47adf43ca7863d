#include "profile/profile_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/file_operations.h"
#include "files/line_file.h"
#include "files/replacing_file.h"
#include "platform/diagnostics.h"
#include "profile/profile_image.h"
#include "profile/profile_lines.h"
#include "profile/profile_scan.h"
#include "profile/sections_cache.h"

namespace RawLayer {

namespace {

// How long a store waits for another run's store into the same profile; a
// store takes milliseconds, so only a hung run holds it this long.
constexpr int kLockWaitMilliseconds = 10000;

const RawString& LockSuffix() {
    static const RawString suffix = RawString::FromProgramText(".lock");
    return suffix;
}

void RecordEncoding(ProfileFile& profile, const RawLineFile& reader) {
    profile.encoding = reader.PresetEncoding();
    profile.bomKind = reader.BomKind();
}

bool Fail(ProfileFile& profile, ProfileFailure failure,
          Platform::FileError cause = Platform::FileError::None) {
    profile.failure = failure;
    profile.cause = cause;
    return false;
}

// Why the temporary file could not be started, as the profile's failure.
ProfileFailure BeginFailure(Platform::FileError error) {
    switch (error) {
        case Platform::FileError::NotAFile:
            return ProfileFailure::NotAFile;
        case Platform::FileError::ReadOnly:
            return ProfileFailure::ReadOnly;
        default:
            return ProfileFailure::CreateFailed;
    }
}

// How often a store reads and rewrites a profile that another program keeps
// changing meanwhile, before it gives up.
constexpr int kRewriteAttempts = 5;

// Changing: the file changed while it was read.
enum class Held { Missing, Whole, Unreadable, Changing };

// The profile as a store read it.
struct HeldProfile {
    Held held = Held::Missing;
    // What the file at the target must still be at the replace: the file
    // read, or the store's own result when this is a second pass.
    Platform::FileIdentity identity;
    ProfileImage image;
    // The image holds every byte of the file (Whole, or a file that a
    // reader would stop in part-way).
    bool complete = false;
    // The file read, kept open while it can be: a write into it after the
    // last check before the replace shows in it afterwards.
    FileHandle file;
    Platform::WriterWatch watch = Platform::WriterWatch::Nothing;
};

// The profile a run that stores holds from its first read to its end: its
// lock, and the file as read under it (fresh until the run rewrites it).
struct RunHold {
    RawString path;    // as the run names it
    RawString target;  // the file it names
    FileLock lock;
    bool fresh = false;
    HeldProfile read;
};

std::unique_ptr<RunHold>& TheHold() {
    static std::unique_ptr<RunHold> hold;
    return hold;
}

// After an open of the profile at path failed (profile.cause says how):
// whether it is simply missing. Otherwise the failure records why it could
// not be opened: a link to nothing, no file, or the system's words.
bool MissingAfterOpen(ProfileFile& profile, const RawString& path, const std::string& words) {
    if (profile.cause == Platform::FileError::NotFound) {
        RawString linked;
        if (ResolveLinkPath(path, linked) != Platform::LinkResolution::Dangling) {
            return true;
        }
        profile.failure = ProfileFailure::DanglingLink;
    } else if (profile.cause == Platform::FileError::NotAFile) {
        profile.failure = ProfileFailure::NotAFile;
    } else {
        profile.failure = ProfileFailure::Unreadable;
        profile.systemError = words;
    }
    return false;
}

// After the last line a reader gave, where it ended: whether it stopped
// before the end of the file, recording why.
bool StoppedEarly(ProfileFile& profile, LineFileState state) {
    switch (state) {
        case LineFileState::LineTooLong:
            profile.failure = ProfileFailure::LineTooLong;
            return true;
        case LineFileState::ConvertFailed:
        case LineFileState::OddWideLine:
            profile.failure = ProfileFailure::Undecodable;
            return true;
        case LineFileState::ReadFailed:
            profile.failure = ProfileFailure::Unreadable;
            profile.systemError = Platform::LastSystemErrorText();
            return true;
        default:
            return false;
    }
}

// Reads the open profile's lines into read (a generic step of profile_lines.h
// or profile_scan.h): a file whose lines are its bytes through a scan that
// decodes only the lines the step asks for, any other through the line
// reader. Gives the state where reading ended.
template <typename Read>
LineFileState ReadLines(ProfileFile& profile, ProfileScan& scan, RawByteSource& source, Read read) {
    if (scan.Begin(profile.blockSize)) {
        read(scan);
        const bool back = scan.Settle();
        if (!back || !scan.Restarts()) {
            profile.encoding = scan.Encoding();
            profile.bomKind = scan.BomKind();
            return back ? scan.State() : LineFileState::ReadFailed;
        }
    }
    RawLineFile reader(profile.path, profile.blockSize);
    reader.OpenRead(source);
    RecordEncoding(profile, reader);
    ReaderLines lines(reader);
    read(lines);
    return reader.State();
}

// Reads read.file from where it is to its end into read.image, recording its
// encoding and mark; where it cannot be read, profile.failure says why.
void ReadOpen(ProfileFile& profile, HeldProfile& read) {
    FileHandle& handle = read.file;
    read.held = Held::Unreadable;
    Platform::FileIdentity after;
    if (!handle.Identity(read.identity)) {
        profile.failure = ProfileFailure::Unreadable;
        return;
    }
    // The whole file in one read, and one more that finds its end, into a
    // block that nothing fills before the read does (a large profile would
    // otherwise pay for its pages twice).
    const auto size = static_cast<std::size_t>(read.identity.size);
    const auto block = static_cast<std::size_t>(profile.blockSize);
    ByteBlock bytes;
    std::size_t want = size + 1;
    for (;;) {
        const std::size_t had = bytes.Size();
        // Room for a file that grew meanwhile by a block, without a copy.
        if (!bytes.Reserve(had + want + (had == 0 ? block : 0)) ||
            !handle.Read(bytes.Data() + had, want)) {
            // What follows a failed read is unknown: a rewrite would drop it.
            profile.failure = ProfileFailure::Unreadable;
            profile.systemError = Platform::LastSystemErrorText();
            return;
        }
        bytes.SetSize(had + handle.LastCount());
        if (handle.LastCount() == 0) {
            break;
        }
        want = block;
    }
    if (!handle.Identity(after)) {
        profile.failure = ProfileFailure::Unreadable;
        return;
    }
    if (after != read.identity || bytes.Size() != read.identity.size) {
        read.held = Held::Changing;
        return;
    }
    read.complete = true;
    const bool whole = read.image.Assign(std::move(bytes), profile.blockSize);
    profile.encoding = read.image.Encoding();
    profile.bomKind = read.image.BomKind();
    read.held = whole ? Held::Whole : Held::Unreadable;
    profile.failure = whole ? ProfileFailure::None : ProfileFailure::PartlyRead;
}

// After read's bytes took the target's place: whether the file they were
// read from was written after the last check, an edit the replace dropped.
bool WrittenAfterCheck(HeldProfile& read) {
    if (!read.file.IsOpen()) {
        return false;
    }
    const bool opened = read.watch == Platform::WriterWatch::Watching && read.file.EndWatch();
    Platform::FileIdentity now;
    // Being replaced changed its status (its link count), not its content.
    return opened || (read.file.Identity(now) &&
                      (now.size != read.identity.size || now.modified != read.identity.modified));
}

// Makes read, whose file was replaced after an edit went into it, the base
// of a second pass: once no one writes it any more, its bytes are read
// again, and the target must stay the store's first result until the second
// replace. False when it does not become quiet or cannot be read whole.
bool ReadReplacedAgain(ProfileFile& profile, const RawString& target, HeldProfile& read) {
    Platform::FileIdentity placed;
    if (!PathIdentity(target, placed) ||
        !read.file.WaitUntilQuiet(read.watch == Platform::WriterWatch::Watching)) {
        return false;
    }
    if (!read.file.Seek(-static_cast<std::int64_t>(read.identity.size))) {
        return false;
    }
    ReadOpen(profile, read);
    read.file.Close();
    read.identity = placed;
    return read.held == Held::Whole;
}

enum class Placed { Done, Failed, Changed };

Placed Failed(ProfileFile& profile, ProfileFailure failure,
              Platform::FileError cause = Platform::FileError::None) {
    Fail(profile, failure, cause);
    return Placed::Failed;
}

// Whether target is still what the store read: the same file, size and last
// change, or still missing. Another program that wrote it in place meanwhile
// would lose its change to the replace.
bool Unchanged(const RawString& target, const HeldProfile& read) {
    if (read.held == Held::Missing) {
        return PathAttributes(target) == Platform::kAttributesInvalid;
    }
    Platform::FileIdentity now;
    return PathIdentity(target, now) && now == read.identity;
}

// Writes content to the temporary file beside target, which then takes
// target's place.
Placed PlaceBytes(ProfileFile& profile, const RawString& target, const HeldProfile& read,
                  RewriteBytes& content) {
    ReplacingFile replacing;
    if (!replacing.Begin(target, TemporaryName::Fixed, NewFileAccess::Private)) {
        return Failed(profile, BeginFailure(replacing.Error()), replacing.Error());
    }
    // A write for each run: the runs kept from the file go out from the
    // bytes read, in a few large writes.
    const bool written = content.ForEachRun([&](const char* bytes, std::size_t count) {
        return replacing.Handle().Write(bytes, count);
    });
    if (!written) {
        const Platform::FileError cause = replacing.Handle().LastError();
        replacing.Abandon();
        return Failed(profile, ProfileFailure::WriteFailed, cause);
    }
    // Checked at the last moment before the rename, when the new file is durable.
    bool changed = false;
    const bool placed = replacing.Commit([&] {
        changed = !Unchanged(target, read);
        return !changed;
    });
    if (changed) {
        return Placed::Changed;
    }
    if (!placed) {
        return Failed(profile,
                      replacing.RenameFailed() ? ProfileFailure::ReplaceFailed
                                               : ProfileFailure::WriteFailed,
                      replacing.Error());
    }
    return Placed::Done;
}

// How an edit made the new content.
enum class Edited { Done, Unreadable, Unencodable };

// Puts content, the new profile made from read, in the profile's place.
Placed Rewrite(ProfileFile& profile, const RawString& target, HeldProfile& read,
               RewriteBytes& content) {
    const bool held = read.held == Held::Whole;
    // The file already holds what the store asks for: a rewrite would cost
    // its disk writes and change its identity for nothing.
    if (held && content.SameAsRead()) {
        // A read-only profile still refuses the store, as it does any other:
        // whether it succeeds must not hang on the value stored.
        if (ExaminePath(target).readOnly) {
            return Failed(profile, ProfileFailure::ReadOnly, Platform::FileError::ReadOnly);
        }
        return Placed::Done;
    }
    // A guessed encoding is guessed again at the next read: the new bytes
    // must lead the guess where the old ones did, or every line would read
    // otherwise.
    RawEncoding mark = RawEncoding::Ansi;
    const RawEncoding expected = held ? read.image.Encoding() : RawEncoding::Utf8;
    if (!ReadAlike(FindEncoding(content, profile.blockSize, &mark), expected)) {
        return Failed(profile, ProfileFailure::Misread);
    }
    return PlaceBytes(profile, target, read, content);
}

// Finds the file to rewrite and takes its lock. A profile kept elsewhere and
// linked into place stays linked: the file the link points to is rewritten.
// Runs that store at once would each rewrite the file as they read it, the
// later dropping the earlier's change: the lock spans read to replace.
bool LockTarget(ProfileFile& profile, FileLock& lock, RawString& target) {
    profile.failure = ProfileFailure::None;
    profile.cause = Platform::FileError::None;
    profile.systemError.clear();
    if (profile.path.IsEmpty()) {
        // Its temporary and lock files would be ".tmp" and ".lock" wherever the run is.
        return Fail(profile, ProfileFailure::NoPath);
    }
    target = profile.path;
    if (ResolveLinkPath(profile.path, target) == Platform::LinkResolution::Dangling) {
        return Fail(profile, ProfileFailure::DanglingLink);
    }
    const std::unique_ptr<RunHold>& hold = TheHold();
    if (hold != nullptr && target.Equals(hold->target)) {
        return true;  // the run holds its lock from the start
    }
    RawString lockPath(target.Encoding());
    lockPath.Concat(target, LockSuffix().AsEncoding(target.Encoding()));
    Platform::ClearSystemError();
    if (!lock.Acquire(lockPath, kLockWaitMilliseconds)) {
        switch (lock.Error()) {
            case Platform::FileError::Busy:
                return Fail(profile, ProfileFailure::Locked, lock.Error());
            case Platform::FileError::NotFound:
                return Fail(profile, ProfileFailure::NoFolder, lock.Error());
            default:
                profile.systemError = Platform::LastSystemErrorText();
                return Fail(profile, ProfileFailure::LockFailed, lock.Error());
        }
    }
    // A store whose temporary file could not be moved where no profile was
    // leaves the clips only there: they go into place before anything else.
    RecoverLeftover(target);
    return true;
}

// Opens the profile for reading. A profile missing beside its temporary file
// is put back in place under the lock (a store may be moving it there right
// now), and opened again.
bool OpenProfile(ProfileFile& profile, FileHandle& handle) {
    profile.cause = Platform::FileError::None;
    if (handle.OpenStoredForReading(profile.path)) {
        return true;
    }
    profile.cause = handle.LastError();
    if (profile.cause != Platform::FileError::NotFound || profile.path.IsEmpty() ||
        ExaminePath(FixedTemporaryOf(profile.path)).kind == Platform::FileKind::Missing) {
        return false;
    }
    FileLock lock;
    RawString target;
    if (!LockTarget(profile, lock, target)) {
        return false;
    }
    profile.cause = Platform::FileError::None;
    if (handle.OpenStoredForReading(profile.path)) {
        return true;
    }
    profile.cause = handle.LastError();
    return false;
}

// Reads the profile under its lock, lets edit make the new content from what
// was read, and puts it in place; from the read again when the file changed
// meanwhile.
// The run's hold of target, if it holds that file.
RunHold* HoldOf(const RawString& target) {
    const std::unique_ptr<RunHold>& hold = TheHold();
    return hold != nullptr && target.Equals(hold->target) ? hold.get() : nullptr;
}

// Whether the hold's read was made since the run last rewrote the file, and
// holds it whole (or found it missing).
bool Fresh(const RunHold& hold) {
    return hold.fresh && (hold.read.held == Held::Missing || hold.read.complete);
}

// Whether the hold's read is still the file at target: fresh, and unchanged since.
bool Reusable(const RunHold& hold, const RawString& target) {
    return Fresh(hold) && Unchanged(target, hold.read);
}

// What ReadWhole records on the profile, for a read made before.
void Recall(ProfileFile& profile, const HeldProfile& read) {
    const bool missing = read.held == Held::Missing;
    profile.encoding = missing ? RawEncoding::Ansi : read.image.Encoding();
    profile.bomKind = missing ? RawEncoding::Ansi : read.image.BomKind();
    profile.failure =
        missing || read.held == Held::Whole ? ProfileFailure::None : ProfileFailure::PartlyRead;
}

// Reads the file to rewrite whole into read (ReadOpen). With watch, a store's
// read, the file stays open and watched for writers until the store ends.
// With held, read holds what a read since the run's last rewrite found: it
// stands while the file opened is still the one it was read from (or is
// still missing), and the file is then only opened and watched, left where
// a store's read would leave it.
void ReadWhole(ProfileFile& profile, const RawString& target, HeldProfile& read,
               bool watch = false, bool held = false) {
    if (held && read.held == Held::Missing && Unchanged(target, read)) {
        Recall(profile, read);
        return;
    }
    held = held && read.complete;
    read.complete = false;
    FileHandle& handle = read.file;
    Platform::ClearSystemError();
    if (!handle.OpenStoredForReading(target)) {
        // Taken before any other call can change it.
        const std::string words = Platform::LastSystemErrorText();
        profile.cause = handle.LastError();
        read.held = MissingAfterOpen(profile, target, words) ? Held::Missing : Held::Unreadable;
        profile.encoding = RawEncoding::Ansi;
        profile.bomKind = RawEncoding::Ansi;
        return;
    }
    // Watched from before the first look at it: a writer that comes later is
    // seen either by its identity or by the watch.
    read.watch = watch ? handle.WatchWriters() : Platform::WriterWatch::Nothing;
    Platform::FileIdentity now;
    if (held && handle.Identity(now) && now == read.identity &&
        handle.Seek(static_cast<std::int64_t>(now.size))) {
        read.complete = true;
        Recall(profile, read);
    } else {
        ReadOpen(profile, read);  // from the start: a failed seek moves nothing
    }
    if (read.watch == Platform::WriterWatch::Nothing) {
        handle.Close();
    }
}

// Reads the profile under its lock, lets edit make the new content from what
// was read, and puts it in place; from the read again when the file changed
// meanwhile. A file the run holds is read only when it changed since the
// run's last read of it.
template <typename Edit>
bool RewriteLocked(ProfileFile& profile, Edit edit) {
    FileLock lock;
    RawString target;
    if (!LockTarget(profile, lock, target)) {
        return false;
    }
    RunHold* hold = HoldOf(target);
    HeldProfile local;
    HeldProfile& read = hold != nullptr ? hold->read : local;
    // The file read stays open (and watched) only while this store runs.
    struct Closer {
        FileHandle& file;
        ~Closer() { file.Close(); }
    } closer{read.file};
    // A second pass starts from the replaced file, where another program's
    // edit went after the check: it holds both that edit and all else.
    bool secondPass = false;
    for (int attempt = 0; attempt < kRewriteAttempts; ++attempt) {
        if (!secondPass) {
            ReadWhole(profile, target, read, true,
                      hold != nullptr && attempt == 0 && Fresh(*hold));
            if (hold != nullptr) {
                // Whatever follows may change the file: the next use reads it again.
                hold->fresh = false;
            }
            if (read.held == Held::Changing) {
                continue;
            }
        }
        if (read.held == Held::Unreadable) {
            return false;  // ReadWhole recorded why
        }
        RewriteBytes content(read.held == Held::Whole ? &read.image.Bytes() : nullptr);
        switch (edit(read, content)) {
            case Edited::Unreadable:
                return Fail(profile, ProfileFailure::Unreadable);
            case Edited::Unencodable:
                return Fail(profile, ProfileFailure::Unencodable);
            case Edited::Done:
                break;
        }
        const Placed placed = Rewrite(profile, target, read, content);
        if (placed == Placed::Failed) {
            return false;
        }
        // The first result changed too: two edits of two versions cannot both stay.
        if (secondPass && placed == Placed::Changed) {
            break;
        }
        if (placed == Placed::Changed) {
            continue;
        }
        if (secondPass || !WrittenAfterCheck(read)) {
            return true;
        }
        if (!ReadReplacedAgain(profile, target, read)) {
            break;
        }
        secondPass = true;
    }
    return Fail(profile, ProfileFailure::ChangedMeanwhile);
}

// The bytes of the profile the run holds, read under its lock, when profile
// names it and its file could be read whole; nullptr otherwise (it is then
// read as any other).
const ProfileImage* HeldImage(const ProfileFile& profile) {
    const std::unique_ptr<RunHold>& hold = TheHold();
    if (hold == nullptr || !profile.path.Equals(hold->path)) {
        return nullptr;
    }
    if (!Reusable(*hold, hold->target)) {
        ProfileFile scratch(profile.path);
        scratch.blockSize = profile.blockSize;
        ReadWhole(scratch, hold->target, hold->read);
        hold->fresh = true;
    }
    return hold->read.complete ? &hold->read.image : nullptr;
}

// The size of the open file; -1 where it cannot be told.
std::int64_t SizeOf(FileHandle& handle) {
    std::uint64_t size = 0;
    return handle.Size(size) ? static_cast<std::int64_t>(size) : -1;
}

// Reads the lines of the profile open in handle, whose size is known unless
// it is -1, as ReadLines does.
template <typename Read>
LineFileState ReadOpen(ProfileFile& profile, FileHandle& handle, std::int64_t size, Read read) {
    HandleSource source(handle);
    ProfileScan scan(source, size);
    return ReadLines(profile, scan, source, read);
}

// Reads the profile's lines into read as ReadLines does, from the bytes the
// run holds when it holds them, else from the file opened (false when it
// cannot be opened; profile.cause says why).
template <typename Read>
bool ReadProfile(ProfileFile& profile, Read read, LineFileState* ended = nullptr) {
    LineFileState state = LineFileState::Closed;
    if (const ProfileImage* image = HeldImage(profile)) {
        const ByteBlock& bytes = image->Bytes();
        MemorySource source(bytes.Data(), bytes.Size());
        // Bytes the image found to be their text are scanned where they
        // lie. Binary may also be a conversion that failed: that goes the
        // first way again, to the same end.
        const RawEncoding found = image->Encoding();
        if (found == RawEncoding::Ansi || found == RawEncoding::Utf8) {
            ProfileScan scan(bytes.Data(), image->Lines(), image->LineCount(), found,
                             image->BomKind());
            state = ReadLines(profile, scan, source, read);
        } else {
            ProfileScan scan(source);
            state = ReadLines(profile, scan, source, read);
        }
    } else {
        FileHandle handle;
        if (!OpenProfile(profile, handle)) {
            return false;
        }
        state = ReadOpen(profile, handle, SizeOf(handle), read);
    }
    if (ended != nullptr) {
        *ended = state;
    }
    return true;
}

// LoadSections of a file the run does not hold: a large profile's lists
// from the cache's entry for this very file, or read and then kept there
// when the read went cleanly to the end of a file that has settled.
template <typename Read>
void LoadThroughCache(ProfileFile& profile, SectionsCache& cache, const RawString* names,
                      int count, RawParameterList* lists, Read read) {
    FileHandle handle;
    if (!OpenProfile(profile, handle)) {
        return;
    }
    // The size and whether the cache has a place decide, and cost less than
    // the identity on some systems.
    const std::int64_t size = SizeOf(handle);
    CachedProfile key{profile.path, Platform::FileIdentity()};
    if (size < static_cast<std::int64_t>(kCachedProfileBytes) ||
        cache.EntryFile(profile.path).IsEmpty() || !handle.Identity(key.identity)) {
        ReadOpen(profile, handle, size, read);
        return;
    }
    const std::int64_t start = cache.now();
    CachedSections sections;
    sections.lists = lists;
    if (cache.Find(key, names, count, sections)) {
        profile.encoding = sections.encoding;
        profile.bomKind = sections.bomKind;
        return;
    }
    if (ReadOpen(profile, handle, static_cast<std::int64_t>(key.identity.size), read) ==
            LineFileState::EndOfFile &&
        cache.Settled(key.identity, start)) {
        sections.encoding = profile.encoding;
        sections.bomKind = profile.bomKind;
        cache.Keep(key, names, count, sections);
    }
}

ProfileImage* ImageOf(HeldProfile& read) {
    return read.held == Held::Whole ? &read.image : nullptr;
}

}  // namespace

bool HoldProfile(const RawString& path) {
    ReleaseProfile();
    auto hold = std::make_unique<RunHold>();
    ProfileFile profile(path);
    if (!LockTarget(profile, hold->lock, hold->target)) {
        return false;
    }
    hold->path = path;
    TheHold() = std::move(hold);
    return true;
}

void ReleaseProfile() {
    TheHold().reset();
}

bool HoldsProfile(const RawString& path) {
    return TheHold() != nullptr && path.Equals(TheHold()->path);
}

bool LoadSection(ProfileFile& profile, RawParameterList& list, const RawString& name) {
    return LoadSections(profile, &name, &list, 1);
}

bool LoadSections(ProfileFile& profile, const RawString* names, RawParameterList* lists,
                  int count) {
    for (int i = 0; i < count; ++i) {
        lists[i].Reset();
    }
    // Lists found on lines that a later guess sends through the line reader are dropped.
    const auto read = [&](auto& lines) {
        for (int i = 0; i < count; ++i) {
            lists[i].Reset();
        }
        ScanSections(lines, names, lists, count);
    };
    const std::unique_ptr<RunHold>& hold = TheHold();
    if (profile.sectionsCache == nullptr || (hold != nullptr && profile.path.Equals(hold->path))) {
        ReadProfile(profile, read);
    } else {
        LoadThroughCache(profile, *profile.sectionsCache, names, count, lists, read);
    }
    for (int i = 0; i < count; ++i) {
        if (!lists[i].IsEmpty()) {
            return true;
        }
    }
    return false;
}

bool SaveSection(ProfileFile& profile, const RawParameterList& list, const RawString& name) {
    return RewriteLocked(profile, [&](HeldProfile& read, RewriteBytes& content) {
        return ComposeRewrite(ImageOf(read), name, list, {}, content) ? Edited::Done
                                                                      : Edited::Unencodable;
    });
}

RawString ReadValue(ProfileFile& profile, const RawString& section, const RawString& key,
                    const RawString& fallback) {
    RawString value;
    bool found = false;
    ReadProfile(profile, [&](auto& lines) { found = FindEntry(lines, section, key, &value); });
    return found ? value : fallback;
}

ValueLookup LookUpValue(ProfileFile& profile, const RawString& section, const RawString& key,
                        RawString* value) {
    profile.failure = ProfileFailure::None;
    profile.systemError.clear();
    Platform::ClearSystemError();
    RawString found;
    bool present = false;
    LineFileState ended = LineFileState::Closed;
    if (!ReadProfile(
            profile, [&](auto& lines) { present = FindEntry(lines, section, key, &found); },
            &ended)) {
        const std::string words = Platform::LastSystemErrorText();
        return MissingAfterOpen(profile, profile.path, words) ? ValueLookup::NoFile
                                                             : ValueLookup::Unreadable;
    }
    if (present) {
        *value = found;
        return ValueLookup::Found;
    }
    return StoppedEarly(profile, ended) ? ValueLookup::Unreadable : ValueLookup::NoKey;
}

bool WriteValue(ProfileFile& profile, const RawString& section, const RawString& key,
                const RawString& value) {
    return ExchangeValue(profile, section, key, value, nullptr);
}

bool ExchangeValue(ProfileFile& profile, const RawString& section, const RawString& key,
                   const RawString& value, RawString* previous) {
    // The section is read under the lock too: read before it, a store that
    // lands meanwhile would be missing from the list written back.
    RawString before;
    const bool written = RewriteLocked(profile, [&](HeldProfile& read, RewriteBytes& content) {
        ProfileImage* image = ImageOf(read);
        EntryPlace place;
        before = RawString::Empty();
        if (image != nullptr && !FindImageEntry(*image, section, key, &place, &before)) {
            return Edited::Unreadable;
        }
        return ComposeExchange(image, section, key, value, place, content) ? Edited::Done
                                                                          : Edited::Unencodable;
    });
    if (written && previous != nullptr) {
        *previous = before;
    }
    return written;
}

}  // namespace RawLayer
