#include "profile/profile_file.h"

#include <string>
#include <vector>

#include "files/file_operations.h"
#include "files/line_file.h"
#include "files/replacing_file.h"
#include "profile/profile_lines.h"

namespace RawLayer {

namespace {

// How long a store waits for another run's store into the same profile; a
// store takes milliseconds, so only a hung run holds it this long.
constexpr int kLockWaitMilliseconds = 10000;

const RawString& LockSuffix() {
    static const RawString suffix = RawString::FromProgramText(".lock");
    return suffix;
}

class ReaderLines final : public ProfileLineSource {
public:
    explicit ReaderLines(RawLineFile& reader) : reader_(reader) {}
    bool NextLine(RawString& line) override {
        const LineRecord& record = reader_.ReadLine();
        if (!record.valid) {
            return false;
        }
        // The line lives in the reader's buffer until the next read, as the
        // steps expect; sharing it saves a copy of every line.
        line.AssignShared(record.text);
        return true;
    }

private:
    RawLineFile& reader_;
};

// The lines of a profile read whole before it is rewritten: the section is
// taken from them and then they are copied, one read of the file for both.
class HeldLines final : public ProfileLineSource {
public:
    bool NextLine(RawString& line) override {
        if (next_ >= lines_.size()) {
            return false;
        }
        line = lines_[next_++];
        return true;
    }
    void Add(const RawString& line) { lines_.push_back(line); }
    void Rewind() { next_ = 0; }

private:
    std::vector<RawString> lines_;
    std::size_t next_ = 0;
};

// The temporary file as the line writer sees it: lines gathered into large
// writes, since a write per line and per line end costs a system call each.
class BufferedFile final : public RawByteSink {
public:
    explicit BufferedFile(FileHandle& handle) : handle_(handle) {}
    bool Write(const void* bytes, std::int32_t size, std::int32_t* done) override {
        *done = 0;
        const std::size_t count = static_cast<std::size_t>(size);
        if (buffer_.size() + count > kBufferBytes && !Drain()) {
            return false;
        }
        if (count >= kBufferBytes) {
            failed_ = failed_ || !handle_.Write(bytes, count);
        } else {
            buffer_.append(static_cast<const char*>(bytes), count);
        }
        *done = failed_ ? 0 : size;
        return !failed_;
    }
    bool Flush() override { return Drain(); }
    bool Failed() const { return failed_; }

private:
    static constexpr std::size_t kBufferBytes = 256 * 1024;

    bool Drain() {
        if (!failed_ && !buffer_.empty()) {
            failed_ = !handle_.Write(buffer_.data(), buffer_.size());
        }
        buffer_.clear();
        return !failed_;
    }

    FileHandle& handle_;
    std::string buffer_;
    bool failed_ = false;
};

class WriterLines final : public ProfileLineSink {
public:
    WriterLines(RawLineFile& writer, const BufferedFile& file) : writer_(writer), file_(file) {}
    void WriteLine(const RawString& line) override {
        if (writer_.State() != LineFileState::Open) {
            return;
        }
        // The writer refuses a line its encoding cannot hold before any of
        // it reaches the file, which then records no failure.
        if (!writer_.WriteLine(line) && !file_.Failed()) {
            unencodable_ = true;
        }
    }
    bool Unencodable() const { return unencodable_; }

private:
    RawLineFile& writer_;
    const BufferedFile& file_;
    bool unencodable_ = false;
};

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

// A new file is UTF-8. A file that is no text in any encoding was read as
// its bytes: they are written back as they were, not converted.
RawEncoding WritingEncoding(RawEncoding found) {
    switch (found) {
        case RawEncoding::Ansi:
            return RawEncoding::Utf8;
        case RawEncoding::Binary:
            return RawEncoding::Ansi;
        default:
            return found;
    }
}

enum class Held { Missing, Whole, Unreadable };

// Reads the file to rewrite into held, recording its encoding and mark.
Held ReadWhole(ProfileFile& profile, const RawString& target, HeldLines& held) {
    RawLineFile reader(target, profile.blockSize);
    if (!reader.OpenRead()) {
        profile.cause = reader.Handle().LastError();
        if (PathAttributes(target) != Platform::kAttributesInvalid) {
            return Held::Unreadable;
        }
        profile.encoding = RawEncoding::Ansi;
        profile.bomKind = RawEncoding::Ansi;
        return Held::Missing;
    }
    RecordEncoding(profile, reader);
    for (;;) {
        const LineRecord& record = reader.ReadLine();
        if (!record.valid) {
            break;
        }
        held.Add(RawString::FromRange(record.text.Encoding(), record.text, record.text.Whole()));
    }
    // A profile whose reading stopped part-way would lose its other lines.
    return reader.Close() ? Held::Whole : Held::Unreadable;
}

bool Rewrite(ProfileFile& profile, const RawString& target, Held held, HeldLines& lines,
             const RawParameterList& list, const RawString& name) {
    if (held == Held::Unreadable) {
        return Fail(profile,
                    profile.cause == Platform::FileError::NotAFile ? ProfileFailure::NotAFile
                                                                   : ProfileFailure::Unreadable,
                    profile.cause);
    }
    ReplacingFile replacing;
    if (!replacing.Begin(target, TemporaryName::Fixed, NewFileAccess::Private)) {
        return Fail(profile, BeginFailure(replacing.Error()), replacing.Error());
    }
    BufferedFile file(replacing.Handle());
    RawLineFile writer(replacing.Temporary(), RawLineFile::kDefaultBlockSize);
    writer.SetLineEncoding(WritingEncoding(profile.encoding));
    writer.SetOptions(profile.bomKind != RawEncoding::Ansi ? kOptionWriteBom : 0);
    writer.OpenWrite(file);
    WriterLines sink(writer, file);
    lines.Rewind();
    RewriteSection(held == Held::Whole ? &lines : nullptr, sink, name, list);
    if (!writer.Close()) {
        return Fail(profile,
                    sink.Unencodable() ? ProfileFailure::Unencodable : ProfileFailure::WriteFailed,
                    replacing.Handle().LastError());
    }
    if (!replacing.Commit()) {
        return Fail(profile,
                    replacing.RenameFailed() ? ProfileFailure::ReplaceFailed
                                             : ProfileFailure::WriteFailed,
                    replacing.Error());
    }
    return true;
}

// Finds the file to rewrite and takes its lock. A profile kept elsewhere and
// linked into place stays linked: the file the link points to is rewritten.
// Runs that store at once would each rewrite the file as they read it, the
// later dropping the earlier's change: the lock spans read to replace.
bool LockTarget(ProfileFile& profile, FileLock& lock, RawString& target) {
    profile.failure = ProfileFailure::None;
    profile.cause = Platform::FileError::None;
    if (profile.path.IsEmpty()) {
        // Its temporary and lock files would be ".tmp" and ".lock" wherever the run is.
        return Fail(profile, ProfileFailure::NoPath);
    }
    target = profile.path;
    if (ResolveLinkPath(profile.path, target) == Platform::LinkResolution::Dangling) {
        return Fail(profile, ProfileFailure::DanglingLink);
    }
    RawString lockPath;
    lockPath.Concat(target, LockSuffix().AsEncoding(target.Encoding()));
    if (!lock.Acquire(lockPath, kLockWaitMilliseconds)) {
        return Fail(profile, ProfileFailure::Locked, lock.Error());
    }
    // A store whose temporary file could not be moved where no profile was
    // leaves the clips only there: they go into place before anything else.
    RecoverLeftover(target);
    return true;
}

// Opens the profile for reading. A profile missing beside its temporary file
// is put back in place under the lock (a store may be moving it there right
// now), and opened again.
bool OpenProfile(ProfileFile& profile, RawLineFile& reader) {
    profile.cause = Platform::FileError::None;
    if (reader.OpenRead()) {
        return true;
    }
    profile.cause = reader.Handle().LastError();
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
    if (reader.OpenRead()) {
        return true;
    }
    profile.cause = reader.Handle().LastError();
    return false;
}

}  // namespace

bool LoadSection(ProfileFile& profile, RawParameterList& list, const RawString& name) {
    return LoadSections(profile, &name, &list, 1);
}

bool LoadSections(ProfileFile& profile, const RawString* names, RawParameterList* lists,
                  int count) {
    for (int i = 0; i < count; ++i) {
        lists[i].Reset();
    }
    RawLineFile reader(profile.path, profile.blockSize);
    if (OpenProfile(profile, reader)) {
        RecordEncoding(profile, reader);
        ReaderLines source(reader);
        ScanSections(source, names, lists, count);
    }
    for (int i = 0; i < count; ++i) {
        if (!lists[i].IsEmpty()) {
            return true;
        }
    }
    return false;
}

bool SaveSection(ProfileFile& profile, const RawParameterList& list, const RawString& name) {
    FileLock lock;
    RawString target;
    if (!LockTarget(profile, lock, target)) {
        return false;
    }
    HeldLines lines;
    const Held held = ReadWhole(profile, target, lines);
    return Rewrite(profile, target, held, lines, list, name);
}

RawString ReadValue(ProfileFile& profile, const RawString& section, const RawString& key,
                    const RawString& fallback) {
    RawLineFile reader(profile.path, profile.blockSize);
    if (!OpenProfile(profile, reader)) {
        return fallback;
    }
    RecordEncoding(profile, reader);
    ReaderLines source(reader);
    RawString value;
    return FindEntry(source, section, key, &value) ? value : fallback;
}

bool WriteValue(ProfileFile& profile, const RawString& section, const RawString& key,
                const RawString& value) {
    // The section is read under the lock too: read before it, a store that
    // lands meanwhile would be missing from the list written back.
    FileLock lock;
    RawString target;
    if (!LockTarget(profile, lock, target)) {
        return false;
    }
    HeldLines lines;
    const Held held = ReadWhole(profile, target, lines);
    RawParameterList list;
    ScanSection(lines, section, list);
    list.SetValue(key, value);
    return Rewrite(profile, target, held, lines, list, section);
}

}  // namespace RawLayer
