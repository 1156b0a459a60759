// The one-unit semaphore shared by both clocks: a mutex and a condition
// variable, with the wait's deadline measured on the monotonic clock.
#pragma once

#include <condition_variable>
#include <mutex>

struct os_semaphore {
    std::mutex mutex;
    std::condition_variable cv;
    bool available = true;  // count 1 at creation, maximum 1
};
