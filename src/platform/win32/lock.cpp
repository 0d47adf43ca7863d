#include "platform/lock.h"

#include <windows.h>

#include <new>

namespace Platform {

namespace {
CRITICAL_SECTION* Native(unsigned char* storage) {
    return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}
}  // namespace

static_assert(sizeof(CRITICAL_SECTION) <= 64, "CRITICAL_SECTION must fit the inline storage");

Lock::Lock() { InitializeCriticalSection(new (storage_) CRITICAL_SECTION); }
Lock::~Lock() { DeleteCriticalSection(Native(storage_)); }
void Lock::Enter() { EnterCriticalSection(Native(storage_)); }
void Lock::Leave() { LeaveCriticalSection(Native(storage_)); }

}  // namespace Platform
