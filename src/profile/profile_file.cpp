#include "profile/profile_file.h"

#include "files/file_operations.h"
#include "files/line_file.h"
#include "profile/profile_lines.h"

namespace RawLayer {

namespace {

// How long a store waits for another run's store into the same profile; a
// store takes milliseconds, so only a hung run holds it this long.
constexpr int kLockWaitMilliseconds = 10000;

const RawString& TemporarySuffix() {
    static const RawString suffix = RawString::FromProgramText(".tmp");
    return suffix;
}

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

class WriterLines final : public ProfileLineSink {
public:
    explicit WriterLines(RawLineFile& writer) : writer_(writer) {}
    void WriteLine(const RawString& line) override {
        if (writer_.State() != LineFileState::Open) {
            return;
        }
        // The writer refuses a line its encoding cannot hold before anything
        // reaches the file, so the handle then records no failure.
        if (!writer_.WriteLine(line) && writer_.Handle().LastError() == Platform::FileError::None) {
            unencodable_ = true;
        }
    }
    bool Unencodable() const { return unencodable_; }

private:
    RawLineFile& writer_;
    bool unencodable_ = false;
};

void RecordEncoding(ProfileFile& profile, const RawLineFile& reader) {
    profile.encoding = reader.PresetEncoding();
    profile.bomKind = reader.BomKind();
}

bool Fail(ProfileFile& profile, ProfileFailure failure) {
    profile.failure = failure;
    return false;
}

bool Rewrite(ProfileFile& profile, const RawString& target, const RawParameterList& list,
             const RawString& name) {
    RawString temporary;
    temporary.Concat(target, TemporarySuffix().AsEncoding(target.Encoding()));

    RawLineFile reader(target, profile.blockSize);
    const bool readable = reader.OpenRead();
    if (readable) {
        RecordEncoding(profile, reader);
    } else if (PathAttributes(target) != Platform::kAttributesInvalid) {
        return Fail(profile, ProfileFailure::Unreadable);
    } else {
        profile.encoding = RawEncoding::Ansi;
        profile.bomKind = RawEncoding::Ansi;
    }

    RawLineFile writer(temporary, RawLineFile::kDefaultBlockSize);
    writer.SetLineEncoding(profile.encoding == RawEncoding::Ansi ? RawEncoding::Utf8
                                                                 : profile.encoding);
    writer.SetOptions(profile.bomKind != RawEncoding::Ansi ? kOptionWriteBom : 0);
    if (!writer.Handle().CreateForWriting(temporary) || !writer.OpenWrite()) {
        return Fail(profile, ProfileFailure::CreateFailed);
    }
    WriterLines sink(writer);
    if (readable) {
        ReaderLines source(reader);
        RewriteSection(&source, sink, name, list);
    } else {
        RewriteSection(nullptr, sink, name, list);
    }
    const bool readToEnd = readable && reader.Close();
    if (!writer.Close()) {
        return Fail(profile, sink.Unencodable() ? ProfileFailure::Unencodable
                                                : ProfileFailure::WriteFailed);
    }
    if (readable && !readToEnd) {
        return Fail(profile, ProfileFailure::Unreadable);
    }
    const bool placed = readable ? ReplacePath(target, temporary) : MovePath(temporary, target);
    return placed ? true : Fail(profile, ProfileFailure::ReplaceFailed);
}

// Finds the file to rewrite and takes its lock. A profile kept elsewhere and
// linked into place stays linked: the file the link points to is rewritten.
// Runs that store at once would each rewrite the file as they read it, the
// later dropping the earlier's change: the lock spans read to replace.
bool LockTarget(ProfileFile& profile, FileLock& lock, RawString& target) {
    profile.failure = ProfileFailure::None;
    target = profile.path;
    if (ResolveLinkPath(profile.path, target) == Platform::LinkResolution::Dangling) {
        return Fail(profile, ProfileFailure::DanglingLink);
    }
    RawString lockPath;
    lockPath.Concat(target, LockSuffix().AsEncoding(target.Encoding()));
    if (!lock.Acquire(lockPath, kLockWaitMilliseconds)) {
        return Fail(profile, ProfileFailure::Locked);
    }
    return true;
}

}  // namespace

bool LoadSection(ProfileFile& profile, RawParameterList& list, const RawString& name) {
    list.Reset();
    RawLineFile reader(profile.path, profile.blockSize);
    if (reader.OpenRead()) {
        RecordEncoding(profile, reader);
        ReaderLines source(reader);
        ScanSection(source, name, list);
    }
    return !list.IsEmpty();
}

bool SaveSection(ProfileFile& profile, const RawParameterList& list, const RawString& name) {
    FileLock lock;
    RawString target;
    return LockTarget(profile, lock, target) && Rewrite(profile, target, list, name);
}

RawString ReadValue(ProfileFile& profile, const RawString& section, const RawString& key,
                    const RawString& fallback) {
    RawParameterList list;
    if (LoadSection(profile, list, section)) {
        if (const RawParameterUnit* found = list.Find(key)) {
            return found->value;
        }
    }
    return fallback;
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
    RawParameterList list;
    LoadSection(profile, list, section);
    list.SetValue(key, value);
    return Rewrite(profile, target, list, section);
}

}  // namespace RawLayer
