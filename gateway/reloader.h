#pragma once
// Rereads the configuration on a thread of its own, so that the thread taking
// signals never waits for a file: SIGTERM is taken at once even while a reload
// reads a file that stalls (a FIFO swapped in, a hung network mount).

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "gateway/config.h"

namespace gateway {

class Reloader {
public:
    // `load` reads the files by the deadline it is given; `apply` gets every
    // result, errors included, on the reload thread.
    using Load = std::function<ConfigResult(Deadline)>;
    using Apply = std::function<void(const ConfigResult&)>;

    Reloader(Load load, Apply apply, std::chrono::milliseconds timeLimit);
    ~Reloader();
    Reloader(const Reloader&) = delete;
    Reloader& operator=(const Reloader&) = delete;

    // Asks for a reload; never blocks. False when one is still under way: the
    // new one follows it (any number of requests meanwhile make one reload).
    bool Request();
    // Waits for an apply under way, never for a read: a read stuck in the
    // kernel is left to end on its own, and its result is dropped. `apply` is
    // not called after this returns.
    void Stop();

private:
    struct Shared;
    static void Run(const std::shared_ptr<Shared>& s);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace gateway
