// Helper threads: made as the worker pool makes its own.
#include "compress/helper_thread.h"

#include <exception>
#include <utility>

#include "platform/dos.h"

namespace lampo::compress {

std::thread startHelperThread(WorkerPool::StartThread start, std::function<void()> body) {
  std::thread thread;
  // Break signals are held while it starts, so that they stay away from it.
  dos::holdBreaks(true);
  try {
    thread = start([body = std::move(body)] {
      dos::keepBreaksFromThisThread();
      body();
    });
  } catch (const std::exception&) {  // system_error, or bad_alloc for its state
  }
  dos::holdBreaks(false);
  return thread;
}

}  // namespace lampo::compress
