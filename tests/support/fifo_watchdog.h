// Opens a FIFO for writing when a reader is still stuck opening it after a
// generous bound, so a read that waits on a FIFO fails its test instead of
// hanging it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace nv::testing {

class FifoWatchdog {
public:
    explicit FifoWatchdog(std::filesystem::path fifo) : FFifo(std::move(fifo)), FThread([this] { Watch(); }) {}
    ~FifoWatchdog()
    {
        {
            std::lock_guard guard(FLock);
            FDone = true;
        }
        FWake.notify_one();
        FThread.join();
    }
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    // Whether it had to release a reader.
    bool Fired() const
    {
        std::lock_guard guard(FLock);
        return FFired;
    }

private:
    void Watch()
    {
        std::unique_lock guard(FLock);
        if (FWake.wait_for(guard, std::chrono::seconds(20), [this] { return FDone; })) return;
        FFired = true;
        const int fd = ::open(FFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }

    std::filesystem::path FFifo;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    bool FDone = false;
    bool FFired = false;
    std::thread FThread;
};

}  // namespace nv::testing
