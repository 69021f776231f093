// A recursive mutex private to one BagFile object.
#pragma once

#include "platform/Platform.h"

class MutexSemaphore {
  public:
    explicit MutexSemaphore(bool initiallyOwned = false);
    ~MutexSemaphore();
    MutexSemaphore(const MutexSemaphore&) = delete;
    MutexSemaphore& operator=(const MutexSemaphore&) = delete;

    bool Acquire();
    void Release();

  private:
    platform::Mutex* mutex_;
};
