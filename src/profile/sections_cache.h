#pragma once

#include <cstdint>

#include "foundation/raw_list.h"
#include "foundation/raw_string.h"
#include "platform/file_system.h"

namespace RawLayer {

// Profiles from this size on have what a scan found in the sections a run
// reads kept in the cache: reading a large profile's every byte costs a run
// more than all else it does, while a small one costs less than the cache.
constexpr std::uint64_t kCachedProfileBytes = 1u << 20;

// An entry is made only for a profile last changed this long before its scan
// began: a change within the file system's timestamp granularity of the
// one the scan saw could keep the same times, but none after this margin can.
constexpr int kSettledSeconds = 2;

// The profile file an entry was made from: a hit needs every field equal.
struct CachedProfile {
    RawString path;
    Platform::FileIdentity identity;
};

// What a scan gave for the sections asked for, and how it read the file.
struct CachedSections {
    RawParameterList* lists = nullptr;  // one list for each name, in order
    RawEncoding encoding = RawEncoding::Ansi;
    RawEncoding bomKind = RawEncoding::Ansi;
};

// One small file for each profile in a folder of the user's cache, named by
// a hash of the profile's path. A file that is torn, garbled, another
// user's, a link or made for another file counts as no entry. Nothing here
// fails a run: a folder or file that cannot be made or read costs a scan.
class SectionsCache {
public:
    // The folder `name` in the user's cache folder (none where the system
    // names none), looked up when first needed.
    static SectionsCache InUserCache(const RawString& name);
    // The folder as it is.
    explicit SectionsCache(const RawString& folder);

    // Fills sections.lists (count of them) from the entry made for profile
    // and these names; false, the lists untouched, when there is none.
    bool Find(const CachedProfile& profile, const RawString* names, int count,
              CachedSections& sections);
    // Makes the entry for profile from what the scan gave. Its file takes the
    // old one's place in one rename; it need not be durable.
    void Keep(const CachedProfile& profile, const RawString* names, int count,
              const CachedSections& sections);
    // The file an entry for the profile at path goes into; empty without a folder.
    RawString EntryFile(const RawString& path);

    // The time now in FileIdentity's units; a test may set its own clock.
    std::int64_t (*now)() = &Platform::FileTimeNow;
    // Whether a profile of this identity, scanned from startTime on, may be cached.
    bool Settled(const Platform::FileIdentity& identity, std::int64_t startTime) const;

private:
    SectionsCache() = default;

    RawString folder_;
    RawString name_;  // the folder in the user's cache, while not yet looked up
};

}  // namespace RawLayer
