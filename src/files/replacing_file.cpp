#include "files/replacing_file.h"

#include <random>

#include "files/file_operations.h"

namespace RawLayer {

namespace {

using Platform::FileError;
using Platform::FileKind;

constexpr int kUniqueAttempts = 100;

// In the path's own encoding: a name kept as its bytes stays those bytes.
RawString WithSuffix(const RawString& path, const RawString& suffix) {
    const RawEncoding encoding = path.IsEmpty() ? RawEncoding::Utf8 : path.Encoding();
    RawString result(encoding);
    result.Concat(path, suffix.AsEncoding(encoding));
    return result;
}

// ".<eight hex digits>.tmp": a name no other run picks, found by trying.
RawString UniqueSuffix(std::mt19937& random) {
    static const char kHex[] = "0123456789abcdef";
    char text[] = ".00000000.tmp";
    std::uint32_t bits = random();
    for (int i = 8; i >= 1; --i, bits >>= 4) {
        text[i] = kHex[bits & 15];
    }
    return RawString::FromProgramText(text);
}

}  // namespace

RawString UniqueTemporaryOf(const RawString& target, std::mt19937& random) {
    return WithSuffix(target, UniqueSuffix(random));
}

RawString FixedTemporaryOf(const RawString& target) {
    static const RawString suffix = RawString::FromProgramText(".tmp");
    return WithSuffix(target, suffix);
}

bool RecoverLeftover(const RawString& target) {
    if (ExaminePath(target).kind != FileKind::Missing) {
        return false;
    }
    const RawString temporary = FixedTemporaryOf(target);
    const Platform::FileFacts facts = ExaminePath(temporary);
    // Another user's file planted at the name is not taken for the user's clips.
    return facts.kind == FileKind::Regular && facts.own && MovePath(temporary, target);
}

ReplacingFile::~ReplacingFile() { Abandon(); }

bool ReplacingFile::Fail(FileError error) {
    error_ = error;
    return false;
}

void ReplacingFile::Abandon() {
    if (created_) {
        Discard();
    }
}

void ReplacingFile::Discard() {
    handle_.Close();
    created_ = false;
    left_ = !RemovePath(temporary_) && ExaminePath(temporary_).kind != FileKind::Missing;
}

bool ReplacingFile::Begin(const RawString& target, TemporaryName naming, NewFileAccess access) {
    target_ = target;
    naming_ = naming;
    access_ = access;
    left_ = false;
    renameFailed_ = false;
    error_ = FileError::None;
    const Platform::FileFacts facts = ExaminePath(target);
    switch (facts.kind) {
        case FileKind::Missing:
            existed_ = false;
            break;
        case FileKind::Regular:
            if (facts.readOnly) {
                return Fail(FileError::ReadOnly);
            }
            existed_ = true;
            break;
        default:
            return Fail(FileError::NotAFile);
    }
    if (naming == TemporaryName::Fixed) {
        temporary_ = FixedTemporaryOf(target);
        // A file already of that name is a leftover: it goes, and the
        // temporary is made again. Removing a link removes the link, never
        // what it points to.
        bool made = handle_.CreateExclusive(temporary_);
        if (!made && handle_.LastError() == FileError::Exists) {
            RemovePath(temporary_);
            made = handle_.CreateExclusive(temporary_);
        }
        if (!made) {
            return Fail(handle_.LastError());
        }
    } else {
        std::random_device seed;
        std::mt19937 random(seed());
        for (int attempt = 0;; ++attempt) {
            temporary_ = UniqueTemporaryOf(target, random);
            if (handle_.CreateExclusive(temporary_)) {
                break;
            }
            if (handle_.LastError() != FileError::Exists || attempt + 1 == kUniqueAttempts) {
                return Fail(handle_.LastError());
            }
        }
    }
    created_ = true;
    return true;
}

bool ReplacingFile::Commit(const std::function<bool()>& stillWanted) {
    if (!created_) {
        return Fail(FileError::Other);
    }
    // The attributes go on before the flush, so that they are as durable as the bytes.
    const bool ready =
        handle_.TakeAttributesOf(existed_ ? target_ : RawString(),
                                 access_ == NewFileAccess::Private) &&
        handle_.Close();
    if (!ready) {
        error_ = handle_.LastError();
        Discard();
        return false;
    }
    if (stillWanted && !stillWanted()) {
        Discard();
        return false;
    }
    FileError why = FileError::None;
    bool placed = existed_ ? ReplacePath(target_, temporary_, RawString(), &why)
                           : MovePath(temporary_, target_, &why);
    // A writer without a lock meets another that made the file meanwhile:
    // the later of them wins, as with any two writes of one file.
    if (!placed && why == FileError::Exists && naming_ == TemporaryName::Unique) {
        placed = ReplacePath(target_, temporary_, RawString(), &why);
    }
    if (placed) {
        created_ = false;
        return true;
    }
    error_ = why;
    renameFailed_ = true;
    if (ExaminePath(target_).kind == FileKind::Missing) {
        created_ = false;
        left_ = true;
        return false;
    }
    Discard();
    return false;
}

}  // namespace RawLayer
