#include "platform/lock.h"

#include <pthread.h>

#include <new>

namespace Platform {

namespace {
pthread_mutex_t* Native(unsigned char* storage) {
    return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}
}  // namespace

static_assert(sizeof(pthread_mutex_t) <= 64, "pthread_mutex_t must fit the inline storage");

Lock::Lock() { new (storage_) pthread_mutex_t(PTHREAD_MUTEX_INITIALIZER); }
Lock::~Lock() { pthread_mutex_destroy(Native(storage_)); }
void Lock::Enter() { pthread_mutex_lock(Native(storage_)); }
void Lock::Leave() { pthread_mutex_unlock(Native(storage_)); }

}  // namespace Platform
