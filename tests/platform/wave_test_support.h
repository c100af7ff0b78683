// Helpers for the wave-device tests: PCM formats, a set of prepared-size
// buffers, and a log of the notices a device delivers.
#pragma once

#include "platform/messages.h"
#include "platform/wave_device.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nv::test {

inline win::WAVEFORMATEX PcmFormat(win::DWORD rate, win::WORD bits, win::WORD channels)
{
    win::WAVEFORMATEX format{};
    format.wFormatTag = win::WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<win::WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    return format;
}

// `count` headers over buffers of `size` bytes, filled with `fill`.
class WaveBuffers {
public:
    WaveBuffers(std::size_t count, std::size_t size, char fill = 0x55)
        : data_(count, std::vector<char>(size, fill)), headers_(count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            headers_[i].lpData = data_[i].data();
            headers_[i].dwBufferLength = static_cast<win::DWORD>(size);
        }
    }
    win::WAVEHDR& operator[](std::size_t i) { return headers_[i]; }
    std::size_t size() const { return headers_.size(); }
    std::size_t IndexOf(const win::WAVEHDR* header) const { return static_cast<std::size_t>(header - headers_.data()); }
    // The bytes a header holds as recorded.
    std::vector<std::byte> Recorded(std::size_t i) const
    {
        std::vector<std::byte> bytes(headers_[i].dwBytesRecorded);
        std::memcpy(bytes.data(), data_[i].data(), bytes.size());
        return bytes;
    }
    void Fill(std::size_t i, const std::vector<std::byte>& bytes)
    {
        data_[i].resize(bytes.size());
        std::memcpy(data_[i].data(), bytes.data(), bytes.size());
        headers_[i].lpData = data_[i].data();
        headers_[i].dwBufferLength = static_cast<win::DWORD>(bytes.size());
    }

private:
    std::vector<std::vector<char>> data_;
    std::vector<win::WAVEHDR> headers_;
};

// Dispatches the calling thread's messages until `done` holds, waking on
// each post; false after the time-out.
template <typename Done>
bool PumpMessagesUntil(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        win::MSG msg;
        while (win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessageA(&msg);
        if (done()) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, static_cast<win::DWORD>(left.count()), win::QS_ALLINPUT);
    }
}

// One delivered notice, with what its header held at that moment.
struct Notice {
    win::UINT message = 0;
    win::WAVEHDR* header = nullptr;
    win::DWORD bytesRecorded = 0;
    win::DWORD flags = 0;
    std::vector<std::byte> data;
    std::thread::id thread;  // the thread that delivered it
};

// Collects notices from any thread. As the instance of a callback function:
// waveInOpen(&h, id, &f, (DWORD_PTR)&NoticeLog::InProc, (DWORD_PTR)&log, CALLBACK_FUNCTION).
class NoticeLog {
public:
    // Runs on the delivering thread after the notice is logged (inside the
    // callback); set it before the device opens.
    std::function<void(const Notice&)> onNotice;

    static void InProc(win::HWAVEIN, win::UINT message, win::DWORD_PTR instance, win::DWORD_PTR param1, win::DWORD_PTR)
    {
        reinterpret_cast<NoticeLog*>(instance)->Add(message, reinterpret_cast<win::WAVEHDR*>(param1));
    }
    static void OutProc(win::HWAVEOUT, win::UINT message, win::DWORD_PTR instance, win::DWORD_PTR param1,
                        win::DWORD_PTR)
    {
        reinterpret_cast<NoticeLog*>(instance)->Add(message, reinterpret_cast<win::WAVEHDR*>(param1));
    }

    void Add(win::UINT message, win::WAVEHDR* header)
    {
        Notice notice;
        notice.message = message;
        notice.header = header;
        notice.thread = std::this_thread::get_id();
        if (header) {
            notice.bytesRecorded = header->dwBytesRecorded;
            notice.flags = std::atomic_ref<win::DWORD>(header->dwFlags).load();
            const auto* bytes = reinterpret_cast<const std::byte*>(header->lpData);
            notice.data.assign(bytes, bytes + header->dwBytesRecorded);
        }
        {
            std::lock_guard lock(mutex_);
            notices_.push_back(notice);
        }
        changed_.notify_all();
        if (onNotice) onNotice(notice);
    }

    // Waits until `count` notices have come; false after the time-out.
    bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return notices_.size() >= count; });
    }
    // Notices of one kind so far, and a wait until `count` of them have come.
    std::size_t Count(win::UINT message) const
    {
        std::lock_guard lock(mutex_);
        return CountLocked(message);
    }
    bool WaitForCount(win::UINT message, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return CountLocked(message) >= count; });
    }
    bool WaitFor(win::UINT message, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const Notice& n : notices_)
                if (n.message == message) return true;
            return false;
        });
    }
    std::vector<Notice> Notices() const
    {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    std::vector<win::UINT> Messages() const
    {
        std::vector<win::UINT> messages;
        for (const Notice& n : Notices()) messages.push_back(n.message);
        return messages;
    }
    // The data of every data notice, joined in delivery order.
    std::vector<std::byte> JoinedData() const
    {
        std::vector<std::byte> joined;
        for (const Notice& n : Notices()) joined.insert(joined.end(), n.data.begin(), n.data.end());
        return joined;
    }

private:
    std::size_t CountLocked(win::UINT message) const
    {
        std::size_t count = 0;
        for (const Notice& n : notices_) count += n.message == message;
        return count;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notice> notices_;
};

}  // namespace nv::test
