// A thread that helps the encoding thread with one member (its reads or its
// writes), never with the console or the break handler.
#pragma once

#include <functional>
#include <thread>

#include "common/worker_pool.h"

namespace lampo::compress {

// Runs `body` on a thread made by `start` with break signals kept away from
// it; a thread that cannot be made gives an empty std::thread.
std::thread startHelperThread(WorkerPool::StartThread start, std::function<void()> body);

}  // namespace lampo::compress
