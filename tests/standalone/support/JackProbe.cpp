#include "JackProbe.h"

#include "TestProcess.h"

#include <cmath>

namespace tamsel::test
{
JackProbe::JackProbe (const std::string& serverName, const std::string& application, std::array<Tone, numChannels> toneSettings)
    : applicationClient (application), tones (toneSettings)
{
    jack_status_t status {};
    client = jack_client_open ("tamsel_probe",
                               (jack_options_t) (JackNoStartServer | JackServerName | JackUseExactName),
                               &status, serverName.c_str());

    if (client == nullptr)
        return;

    sampleRate = (double) jack_get_sample_rate (client);

    for (auto& channel : ring)
        channel.assign (ringSize, 0.0f);

    for (int i = 0; i < numChannels; ++i)
    {
        const auto n = std::to_string (i + 1);
        playPorts[(size_t) i] = jack_port_register (client, ("play_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        recordPorts[(size_t) i] = jack_port_register (client, ("record_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }

    jack_set_process_callback (client, processCallback, this);

    if (jack_activate (client) != 0)
    {
        jack_client_close (client);
        client = nullptr;
        return;
    }

    patcher = std::thread ([this] { keepPatched(); });
}

JackProbe::~JackProbe()
{
    patching = false;

    if (patcher.joinable())
        patcher.join();

    if (client != nullptr)
    {
        jack_deactivate (client);
        jack_client_close (client);
    }
}

int JackProbe::processCallback (jack_nframes_t numFrames, void* probe)
{
    static_cast<JackProbe*> (probe)->process (numFrames);
    return 0;
}

void JackProbe::process (jack_nframes_t numFrames)
{
    for (size_t c = 0; c < (size_t) numChannels; ++c)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (playPorts[c], numFrames));
        const auto increment = 2.0 * M_PI * (double) tones[c].frequencyHz / sampleRate;

        for (jack_nframes_t i = 0; i < numFrames; ++i)
        {
            out[i] = tones[c].amplitude * (float) std::sin (phases[c]);
            phases[c] = std::fmod (phases[c] + increment, 2.0 * M_PI);
        }
    }

    const auto start = framesWritten.load (std::memory_order_relaxed);

    for (size_t c = 0; c < (size_t) numChannels; ++c)
    {
        const auto* in = static_cast<const float*> (jack_port_get_buffer (recordPorts[c], numFrames));

        for (jack_nframes_t i = 0; i < numFrames; ++i)
            ring[c][(start + i) % ringSize] = in[i];
    }

    if (! heardSound.load (std::memory_order_relaxed))
    {
        const auto* in = static_cast<const float*> (jack_port_get_buffer (recordPorts[0], numFrames));

        for (jack_nframes_t i = 0; i < numFrames; ++i)
        {
            if (std::abs (in[i]) > soundThreshold)
            {
                firstSoundTicks.store (std::chrono::steady_clock::now().time_since_epoch().count());
                heardSound.store (true);
                break;
            }
        }
    }

    framesWritten.store (start + numFrames, std::memory_order_release);
}

void JackProbe::keepPatched()
{
    const auto ownName = std::string (jack_get_client_name (client));

    while (patching)
    {
        for (int i = 0; i < numChannels; ++i)
        {
            const auto n = std::to_string (i + 1);
            const auto input = applicationClient + ":in_" + n;
            const auto output = applicationClient + ":out_" + n;

            // Looking a port up is local; only a missing connection asks the server.
            if (jack_port_by_name (client, input.c_str()) != nullptr
                && ! jack_port_connected_to (playPorts[(size_t) i], input.c_str()))
                jack_connect (client, (ownName + ":play_" + n).c_str(), input.c_str());

            if (jack_port_by_name (client, output.c_str()) != nullptr
                && ! jack_port_connected_to (recordPorts[(size_t) i], output.c_str()))
                jack_connect (client, output.c_str(), (ownName + ":record_" + n).c_str());
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

std::optional<std::chrono::steady_clock::time_point> JackProbe::getFirstSoundTime() const
{
    if (! heardSound.load())
        return std::nullopt;

    return std::chrono::steady_clock::time_point (std::chrono::steady_clock::duration (firstSoundTicks.load()));
}

bool JackProbe::waitForSound (std::chrono::milliseconds timeout) const
{
    return waitUntil ([this] { return heardSound.load(); }, timeout, std::chrono::milliseconds (2));
}

std::array<std::vector<float>, JackProbe::numChannels> JackProbe::record (int numSamples, std::chrono::milliseconds timeout)
{
    std::array<std::vector<float>, numChannels> result;

    if (client == nullptr || numSamples <= 0 || (size_t) numSamples > ringSize / 2)
        return result;

    const auto start = framesWritten.load (std::memory_order_acquire);
    const auto end = start + (size_t) numSamples;

    if (! waitUntil ([&] { return framesWritten.load (std::memory_order_acquire) >= end; }, timeout))
        return result;

    for (size_t c = 0; c < (size_t) numChannels; ++c)
    {
        result[c].resize ((size_t) numSamples);

        for (size_t i = 0; i < (size_t) numSamples; ++i)
            result[c][i] = ring[c][(start + i) % ringSize];
    }

    return result;
}

} // namespace tamsel::test
