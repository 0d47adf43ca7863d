#pragma once

// Who may open a file that takes another's place: the security descriptor a
// replacement carries over from the file it replaces; and the final name of
// an open file. Handles are HANDLEs, access masks DWORDs.

#include <string>

struct _SECURITY_ATTRIBUTES;

namespace Platform {
namespace Win32 {

// A descriptor for a new file that only its creator may open, where the system
// gives new files wider access by default; nullptr where the default is kept.
_SECURITY_ATTRIBUTES* PrivateCreation();
// The access a handle needs for GiveAccessOf to work on it.
unsigned long AccessForGivingAccess();

// Gives file (opened with AccessForGivingAccess) the access model grants:
// model's DACL, protected or inherited as it was. A model of nullptr means the
// access a new file of the user's gets (privateFile: the user's alone). A
// model on a file system without security (FAT) has nothing to give. False
// with the last error set on failure.
bool GiveAccessOf(void* file, const wchar_t* model, bool privateFile);

// The system's final name of an open file or folder (links resolved); empty
// where it has none.
std::wstring FinalPathOf(void* handle);

// Whether the system is Wine, whose files are Unix files seen through it.
bool IsWine();

}  // namespace Win32
}  // namespace Platform
