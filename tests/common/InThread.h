// Runs a test's action in a thread started like the server's own
// connection and worker threads, and waits for it.
#pragma once

#include "foundation/Thread.h"

#include <functional>
#include <future>
#include <memory>

namespace qlntest {

inline void inThread(std::function<void()> action) {
    class ActionThread : public Thread {
    public:
        ActionThread(std::function<void()> action, std::promise<void>& finished)
            : action(std::move(action)), finished(finished) {}
        void run() override {
            action();
            finished.set_value();
        }

    private:
        std::function<void()> action;
        std::promise<void>& finished;
    };
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    Thread::start(std::make_unique<ActionThread>(std::move(action), finished));
    done.wait();
}

}  // namespace qlntest
