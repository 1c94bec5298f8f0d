#include "platform/tonesink.h"

#include "platform/naming.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>

#include <alsa/asoundlib.h>

namespace platform {

namespace {

void SleepMs(unsigned ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

// One PCM opened on first use and kept open; a tone is written whole and drained, so the
// call returns once it has been heard, as the beep call did.
class AlsaToneSink : public ToneSink {
public:
    static constexpr unsigned Rate = 48000;

    static AlsaToneSink* Open()
    {
        snd_lib_error_set_handler(&QuietAlsaError);
        snd_pcm_t* pcm = nullptr;
        // Non-blocking open: a device held by someone else must not stall the program.
        if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
            return nullptr;
        if (snd_pcm_nonblock(pcm, 0) < 0 ||
            snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, Rate, 1, 50000) < 0) {
            snd_pcm_close(pcm);
            return nullptr;
        }
        return new AlsaToneSink(pcm);
    }

    void Tone(unsigned hz, unsigned ms) override
    {
        if (ms == 0)
            return;
        if (hz == 0) {
            SleepMs(ms);
            return;
        }
        std::lock_guard<std::mutex> hold(lock_);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        const size_t frames = static_cast<size_t>(Rate) * ms / 1000;
        samples_.resize(frames);
        const double step = 2.0 * std::numbers::pi * hz / Rate;
        for (size_t i = 0; i < frames; ++i)
            samples_[i] = static_cast<int16_t>(9000.0 * std::sin(step * static_cast<double>(i)));
        size_t done = 0;
        while (done < frames) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples_.data() + done, frames - done);
            if (n < 0) {
                if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) {
                    SleepMs(ms);  // keep the timing even when the device fails
                    return;
                }
                continue;
            }
            done += static_cast<size_t>(n);
        }
        snd_pcm_drain(pcm_);
        snd_pcm_prepare(pcm_);
        // A device that swallows samples faster than it plays them must not shorten the
        // sound's time: the callers' timing (a warning costs 100 ms) is part of the contract.
        std::this_thread::sleep_until(end);
    }

    void Pause(unsigned ms) override { SleepMs(ms); }

    ~AlsaToneSink() override { snd_pcm_close(pcm_); }

private:
    explicit AlsaToneSink(snd_pcm_t* pcm) : pcm_(pcm) {}
    snd_pcm_t* pcm_;
    std::mutex lock_;
    std::vector<int16_t> samples_;
};

constinit std::atomic<ToneSink*> SystemSink{nullptr};
constinit std::atomic<ToneSink*> SetSink{nullptr};

}  // namespace

void SilentToneSink::Tone(unsigned, unsigned ms)
{
    SleepMs(ms);
}

void SilentToneSink::Pause(unsigned ms)
{
    SleepMs(ms);
}

void RecordingToneSink::Tone(unsigned hz, unsigned ms)
{
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back({false, hz, ms});
}

void RecordingToneSink::Pause(unsigned ms)
{
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back({true, 0, ms});
}

std::vector<RecordingToneSink::Event> RecordingToneSink::Events() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
}

void RecordingToneSink::Clear()
{
    std::lock_guard<std::mutex> hold(lock_);
    events_.clear();
}

ToneSink* MakeSystemToneSink()
{
    if (!BoxesDisabled()) {
        if (ToneSink* alsa = AlsaToneSink::Open())
            return alsa;
    }
    return new SilentToneSink;
}

ToneSink& CurrentToneSink()
{
    if (ToneSink* set = SetSink.load(std::memory_order_acquire))
        return *set;
    ToneSink* sink = SystemSink.load(std::memory_order_acquire);
    if (sink == nullptr) {
        ToneSink* fresh = MakeSystemToneSink();
        if (SystemSink.compare_exchange_strong(sink, fresh, std::memory_order_acq_rel))
            sink = fresh;
        else
            delete fresh;  // another thread was first; ours was never used
    }
    return *sink;
}

void SetCurrentToneSink(ToneSink* sink)
{
    SetSink.store(sink, std::memory_order_release);
}

}  // namespace platform
