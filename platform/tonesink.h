// Tone output in place of the PC speaker's blocking beep call. Every sink blocks the caller
// for the tone's duration, except the recording one that tests use.
#pragma once

#include <mutex>
#include <vector>

namespace platform {

class ToneSink {
public:
    virtual ~ToneSink() = default;
    // Plays hz for ms milliseconds and returns when it has been played.
    virtual void Tone(unsigned hz, unsigned ms) = 0;
    // Silence of ms milliseconds (the calling thread sleeps).
    virtual void Pause(unsigned ms) = 0;
};

// No sound device: keeps the timing of the sounds, plays nothing.
class SilentToneSink : public ToneSink {
public:
    void Tone(unsigned hz, unsigned ms) override;
    void Pause(unsigned ms) override;
};

// Records what was asked and returns at once.
class RecordingToneSink : public ToneSink {
public:
    struct Event {
        bool pause;  // a Pause, else a Tone
        unsigned hz;  // 0 for a pause
        unsigned ms;
        bool operator==(const Event&) const = default;
    };
    void Tone(unsigned hz, unsigned ms) override;
    void Pause(unsigned ms) override;
    std::vector<Event> Events() const;
    void Clear();

private:
    mutable std::mutex lock_;
    std::vector<Event> events_;
};

// The sound device when one opens ("default" PCM), else a silent sink. Under QM48_NO_BOXES=1
// always the silent sink, so automated runs never touch a sound device.
ToneSink* MakeSystemToneSink();

// The process-wide sink: the one set last, else the system sink, created on first use and
// kept for the process's life. SetCurrentToneSink(nullptr) goes back to the system sink; the
// caller keeps ownership of a sink it sets and must keep it alive while it is current.
ToneSink& CurrentToneSink();
void SetCurrentToneSink(ToneSink* sink);

}  // namespace platform
