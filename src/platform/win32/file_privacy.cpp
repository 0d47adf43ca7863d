#include "platform/win32/file_privacy.h"

#include <aclapi.h>
#include <windows.h>

#include <memory>
#include <string>

#include "platform/win32/system_library.h"

namespace Platform {
namespace Win32 {

namespace {

constexpr const wchar_t* kAdvapi = L"advapi32.dll";

// The security descriptors' own calls come from kernelbase, which every
// process has loaded, where it has them (Windows 8 on, and Wine): advapi32
// would add three libraries' start-up to a store's run.
#define SECURITY_BASE(name) QUILLORY_LATE_BOUND_OR(L"kernelbase.dll", kAdvapi, name)

// Wine keeps no descriptor of a file's own. It shows the Unix permission bits
// as one (the user's bits on an ACE for the user, the others' on one for
// Everyone, the group's nowhere) and turns a descriptor given to a file back
// into bits: an ACE for Everyone gives all three classes its bits, one for a
// SID of the caller's token gives them to the user and the group, and only
// one for an owner outside the token reaches the user alone. A DACL copied
// from a 0600 file therefore came out 0770 there.
bool PermissionBitsOnly() {
    return IsWine();
}

// Who may read and write a file, as permission bits show it; no execute, as
// neither a profile nor an output is a program.
struct Bits {
    DWORD user = 0;    // FILE_GENERIC_READ and FILE_GENERIC_WRITE, or less
    DWORD others = 0;  // the group's bits are taken as the others'
};

DWORD ReadWriteOf(DWORD mask) {
    return ((mask & FILE_READ_DATA) != 0 ? FILE_GENERIC_READ : 0) |
           ((mask & FILE_WRITE_DATA) != 0 ? FILE_GENERIC_WRITE : 0);
}

// A descriptor that the permission-bits mapping turns into exactly bits: the
// user's ACE is for an owner outside the caller's token (Local System), so
// that it reaches the user's bits alone.
class BitsDescriptor {
public:
    explicit BitsDescriptor(const Bits& bits) {
        DWORD size = sizeof system_;
        DWORD worldSize = sizeof world_;
        auto* const createSid = SECURITY_BASE(CreateWellKnownSid);
        auto* const addAce = SECURITY_BASE(AddAccessAllowedAce);
        valid_ =
            createSid(WinLocalSystemSid, nullptr, system_, &size) &&
            createSid(WinWorldSid, nullptr, world_, &worldSize) &&
            SECURITY_BASE(InitializeAcl)(reinterpret_cast<PACL>(acl_), sizeof acl_, ACL_REVISION) &&
            (bits.user == 0 ||
             addAce(reinterpret_cast<PACL>(acl_), ACL_REVISION, bits.user, system_)) &&
            (bits.others == 0 ||
             addAce(reinterpret_cast<PACL>(acl_), ACL_REVISION, bits.others, world_)) &&
            SECURITY_BASE(InitializeSecurityDescriptor)(&descriptor_,
                                                        SECURITY_DESCRIPTOR_REVISION) &&
            SECURITY_BASE(SetSecurityDescriptorOwner)(&descriptor_, system_, FALSE) &&
            SECURITY_BASE(SetSecurityDescriptorDacl)(&descriptor_, TRUE,
                                                     reinterpret_cast<PACL>(acl_), FALSE);
    }
    BitsDescriptor(const BitsDescriptor&) = delete;
    BitsDescriptor& operator=(const BitsDescriptor&) = delete;

    bool Valid() const { return valid_; }
    SECURITY_DESCRIPTOR* Get() { return &descriptor_; }
    bool GiveTo(HANDLE file) {
        return valid_ &&
               SECURITY_BASE(SetKernelObjectSecurity)(
                   file, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &descriptor_);
    }

private:
    alignas(DWORD) BYTE system_[SECURITY_MAX_SID_SIZE] = {};
    alignas(DWORD) BYTE world_[SECURITY_MAX_SID_SIZE] = {};
    alignas(DWORD) BYTE acl_[256] = {};
    SECURITY_DESCRIPTOR descriptor_ = {};
    bool valid_ = false;
};

// The bits the descriptor of the file at path shows; false where it has none.
bool BitsOf(const wchar_t* path, Bits& bits) {
    constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    // Wine's descriptor of a file is an owner and a few entries.
    alignas(DWORD) BYTE small[512];
    std::unique_ptr<DWORD[]> large;
    PSECURITY_DESCRIPTOR descriptor = small;
    DWORD needed = 0;
    if (!SECURITY_BASE(GetFileSecurityW)(path, kWhat, descriptor, sizeof small, &needed)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return false;
        }
        large.reset(new DWORD[needed / sizeof(DWORD) + 1]);
        descriptor = large.get();
        if (!SECURITY_BASE(GetFileSecurityW)(path, kWhat, descriptor, needed, &needed)) {
            return false;
        }
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    if (!SECURITY_BASE(GetSecurityDescriptorOwner)(descriptor, &owner, &defaulted) ||
        !SECURITY_BASE(GetSecurityDescriptorDacl)(descriptor, &present, &dacl, &defaulted)) {
        return false;
    }
    if (!present) {
        dacl = nullptr;
    }
    alignas(DWORD) BYTE world[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof world;
    const bool found = dacl != nullptr && owner != nullptr &&
                       SECURITY_BASE(CreateWellKnownSid)(WinWorldSid, nullptr, world, &size);
    for (DWORD i = 0; found && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!SECURITY_BASE(GetAce)(dacl, i, &entry) ||
            static_cast<ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            continue;
        }
        auto* const allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = &allowed->SidStart;
        if (SECURITY_BASE(EqualSid)(sid, owner)) {
            bits.user |= ReadWriteOf(allowed->Mask);
        } else if (SECURITY_BASE(EqualSid)(sid, world)) {
            bits.others |= ReadWriteOf(allowed->Mask);
        }
    }
    return found;
}

// What a new file of the user's gets: the bits of a file made without a descriptor.
bool DefaultBits(const wchar_t* beside, Bits& bits) {
    const std::wstring probe = std::wstring(beside) + L".mode";
    const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool read = BitsOf(probe.c_str(), bits);
    CloseHandle(file);
    return read;
}

}  // namespace

bool IsWine() {
    static const bool wine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

std::wstring FinalPathOf(void* handle) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, &name[0], static_cast<DWORD>(name.size()), 0);
        if (length == 0) {
            return std::wstring();
        }
        const bool fits = length < name.size();
        name.resize(length);
        if (fits) {
            return name;
        }
    }
}

SECURITY_ATTRIBUTES* PrivateCreation() {
    if (!PermissionBitsOnly()) {
        // Windows' default DACL of a new file is the folder's inheritable one.
        return nullptr;
    }
    static BitsDescriptor descriptor(Bits{FILE_GENERIC_READ | FILE_GENERIC_WRITE, 0});
    static SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.Get(), FALSE};
    return descriptor.Valid() ? &attributes : nullptr;
}

unsigned long AccessForGivingAccess() {
    return READ_CONTROL | WRITE_DAC | (PermissionBitsOnly() ? WRITE_OWNER : 0);
}

bool GiveAccessOf(void* file, const wchar_t* model, bool privateFile) {
    if (PermissionBitsOnly()) {
        Bits bits;
        if (model != nullptr) {
            if (!BitsOf(model, bits)) {
                return true;
            }
        } else if (privateFile) {
            return true;  // created private
        } else {
            const std::wstring self = FinalPathOf(file);
            if (self.empty() || !DefaultBits(self.c_str(), bits)) {
                return true;
            }
        }
        BitsDescriptor descriptor(bits);
        return descriptor.GiveTo(file);
    }
    if (model == nullptr) {
        return true;  // the folder's inheritable DACL, as any new file there
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = QUILLORY_LATE_BOUND(kAdvapi, GetNamedSecurityInfoW)(
        model, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
        &descriptor);
    if (read != ERROR_SUCCESS || dacl == nullptr) {
        if (descriptor != nullptr) {
            LocalFree(descriptor);
        }
        return true;  // no security to carry (FAT), or a DACL that lets everyone in
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    SECURITY_BASE(GetSecurityDescriptorControl)(descriptor, &control, &revision);
    // Unprotected, the inherited entries come from the folder again, as they
    // came to the replaced file: the replacement lives in the same folder.
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD set = QUILLORY_LATE_BOUND(kAdvapi, SetSecurityInfo)(
        file, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    if (set != ERROR_SUCCESS) {
        SetLastError(set);
        return false;
    }
    return true;
}

}  // namespace Win32
}  // namespace Platform
