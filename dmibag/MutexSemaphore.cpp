#include "dmibag/MutexSemaphore.h"

// The mutex is unnamed, has default security and is never created owned: the one use passes
// false, and a recursive mutex that its creator holds from the start is taken here by a
// first Acquire of the same thread instead.
MutexSemaphore::MutexSemaphore(bool initiallyOwned) : mutex_(platform::createMutex()) {
    if (initiallyOwned && mutex_) platform::acquireMutex(mutex_);
}

MutexSemaphore::~MutexSemaphore() {
    if (mutex_) platform::destroyMutex(mutex_);
}

bool MutexSemaphore::Acquire() {
    if (!mutex_) return false;
    return platform::acquireMutex(mutex_);
}

void MutexSemaphore::Release() {
    if (mutex_) platform::releaseMutex(mutex_);
}
