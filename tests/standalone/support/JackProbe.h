#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tamsel::test
{
// The tests' own JACK client: plays a sine into each of the application's first two
// inputs and records its first two outputs. A patch thread keeps those connections made,
// because the application opens and closes its client several times while it starts.
class JackProbe
{
public:
    static constexpr int numChannels = 2;

    struct Tone
    {
        float frequencyHz = 0.0f;
        float amplitude = 0.0f;
    };

    // tones[i] plays into the application's input i + 1.
    JackProbe (const std::string& serverName, const std::string& applicationClient, std::array<Tone, numChannels> tones);
    ~JackProbe();

    JackProbe (const JackProbe&) = delete;
    JackProbe& operator= (const JackProbe&) = delete;

    bool isOpen() const noexcept { return client != nullptr; }
    double getSampleRate() const noexcept { return sampleRate; }

    // When output 1 first carried a sample above the threshold, on the steady clock.
    std::optional<std::chrono::steady_clock::time_point> getFirstSoundTime() const;

    // Waits until output 1 carries sound; false on timeout.
    bool waitForSound (std::chrono::milliseconds timeout) const;

    // Records both outputs for the given number of samples from now on; empty channels
    // when the recording did not complete within the timeout.
    std::array<std::vector<float>, numChannels> record (int numSamples,
                                                         std::chrono::milliseconds timeout = std::chrono::milliseconds (10000));

    static constexpr float soundThreshold = 1.0e-4f;

private:
    static int processCallback (jack_nframes_t numFrames, void* probe);
    void process (jack_nframes_t numFrames);
    void keepPatched();

    jack_client_t* client = nullptr;
    std::array<jack_port_t*, numChannels> playPorts {};
    std::array<jack_port_t*, numChannels> recordPorts {};
    std::string applicationClient;
    std::array<Tone, numChannels> tones;
    std::array<double, numChannels> phases {};
    double sampleRate = 0.0;

    // Recording ring, written by the process callback only.
    static constexpr size_t ringSize = 1 << 20;
    std::array<std::vector<float>, numChannels> ring;
    std::atomic<size_t> framesWritten { 0 };

    std::atomic<bool> heardSound { false };
    std::atomic<std::chrono::steady_clock::rep> firstSoundTicks { 0 };

    std::atomic<bool> patching { true };
    std::thread patcher;
};

} // namespace tamsel::test
