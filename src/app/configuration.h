#pragma once

#include "app/clip_settings.h"
#include "foundation/raw_list.h"
#include "foundation/raw_string.h"
#include "profile/sections_cache.h"

namespace Quillory {

// The default profile: the program file's path with its last four units
// replaced by ".ini" where the profile lives beside the program and exists
// or can be made there, else "Quillory.ini" in the program's own folder of
// the user's configuration (created when missing).
RawLayer::RawString LocateProfile();

// From here on the settings of a large profile may come from cache (none:
// from the file) instead of the file's every byte: for a run that neither
// reads nor writes the clip store, which would read the file anyway.
void CacheSettingsSections(RawLayer::SectionsCache* cache);
// The cache of the settings in the user's cache folder.
RawLayer::SectionsCache& UserSettingsCache();

// Creates a missing profile holding only [Common] Program=Quillory; shows
// "Bad format profile !!" and answers false (stop) for an existing file
// without a non-empty Program key in Common.
bool CheckProfile(const RawLayer::RawString& path);

// Fills settings from the profile in use: the default one, or the one its
// non-empty Common ConfigFile names. Ends with the steps that hold whether or
// not a profile was read (FinishSettings).
void LoadSettings(const RawLayer::RawString& defaultProfile,
                  const RawLayer::RawParameterList& commandLine, ClipSettings& settings);

// False, with the reason told to the user, when the profile in use or the
// clip file names a device rather than a file: the run then does nothing.
bool CheckSettingsFiles(const ClipSettings& settings);

// Reads a profile integer: sign, 0x or 0b base, digits up to the first other
// unit, modulo 2^32; nothing read gives 0.
std::int32_t ReadProfileInteger(const RawLayer::RawString& value);

}  // namespace Quillory
