#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tamsel::test
{
// The tests' own JACK client: plays sines from ports of its own, each connected to a port of
// the test's choice or left for the application to connect, and records the application's
// first two outputs. A patch thread keeps those connections made, because the application
// opens and closes its client several times while it starts.
class JackProbe
{
public:
    static constexpr int numRecorded = 2;

    struct Tone
    {
        float frequencyHz = 0.0f;
        float amplitude = 0.0f;
    };

    // One sine player: its port's short name, and the port (full name) it plays into, if any.
    struct Player
    {
        std::string port;
        std::string destination;
        Tone tone;
    };

    JackProbe (const std::string& serverName, const std::string& applicationClient, const std::vector<Player>& players);
    ~JackProbe();

    JackProbe (const JackProbe&) = delete;
    JackProbe& operator= (const JackProbe&) = delete;

    bool isOpen() const noexcept { return client != nullptr; }
    double getSampleRate() const noexcept { return sampleRate; }

    // Changes what a player plays, from its next block on.
    void setTone (size_t player, Tone tone);

    // Whether the two ports, given by full name, are connected on the server.
    bool areConnected (const std::string& source, const std::string& destination) const;

    // When output 1 first carried a sample above the threshold, on the steady clock.
    std::optional<std::chrono::steady_clock::time_point> getFirstSoundTime() const;

    // Records both outputs for the given number of samples from now on; empty channels
    // when the recording did not complete within the timeout.
    std::array<std::vector<float>, numRecorded> record (int numSamples,
                                                         std::chrono::milliseconds timeout = std::chrono::milliseconds (10000));

    static constexpr float soundThreshold = 1.0e-4f;

private:
    struct PlayerState
    {
        std::string destination;
        jack_port_t* port = nullptr;
        std::atomic<float> frequencyHz { 0.0f };
        std::atomic<float> amplitude { 0.0f };
        double phase = 0.0;
    };

    static int processCallback (jack_nframes_t numFrames, void* probe);
    void process (jack_nframes_t numFrames);
    void keepPatched();

    jack_client_t* client = nullptr;
    std::vector<std::unique_ptr<PlayerState>> players;
    std::array<jack_port_t*, numRecorded> recordPorts {};
    std::string applicationClient;
    double sampleRate = 0.0;

    // Recording ring, written by the process callback only.
    static constexpr size_t ringSize = 1 << 20;
    std::array<std::vector<float>, numRecorded> ring;
    std::atomic<size_t> framesWritten { 0 };

    std::atomic<bool> heardSound { false };
    std::atomic<std::chrono::steady_clock::rep> firstSoundTicks { 0 };

    std::atomic<bool> patching { true };
    std::thread patcher;
};

} // namespace tamsel::test
