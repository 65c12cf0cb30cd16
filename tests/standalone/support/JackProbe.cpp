#include "JackProbe.h"

#include "TestProcess.h"

#include <cmath>

namespace tamsel::test
{
JackProbe::JackProbe (const std::string& serverName, const std::string& application, const std::vector<Player>& playerSettings)
    : applicationClient (application)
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

    for (size_t i = 0; i < playerSettings.size(); ++i)
    {
        auto player = std::make_unique<PlayerState>();
        player->destination = playerSettings[i].destination;
        player->frequencyHz = playerSettings[i].tone.frequencyHz;
        player->amplitude = playerSettings[i].tone.amplitude;
        player->port = jack_port_register (client, playerSettings[i].port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        players.push_back (std::move (player));
    }

    for (size_t i = 0; i < recordPorts.size(); ++i)
        recordPorts[i] = jack_port_register (client, ("record_" + std::to_string (i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);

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
    for (auto& player : players)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (player->port, numFrames));
        const auto amplitude = player->amplitude.load (std::memory_order_relaxed);
        const auto increment = 2.0 * M_PI * (double) player->frequencyHz.load (std::memory_order_relaxed) / sampleRate;

        for (jack_nframes_t i = 0; i < numFrames; ++i)
        {
            out[i] = amplitude * (float) std::sin (player->phase);
            player->phase = std::fmod (player->phase + increment, 2.0 * M_PI);
        }
    }

    const auto start = framesWritten.load (std::memory_order_relaxed);

    for (size_t c = 0; c < recordPorts.size(); ++c)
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
    while (patching)
    {
        // Looking a port up is local; only a missing connection asks the server.
        for (auto& player : players)
            if (! player->destination.empty() && jack_port_by_name (client, player->destination.c_str()) != nullptr
                && ! jack_port_connected_to (player->port, player->destination.c_str()))
                jack_connect (client, jack_port_name (player->port), player->destination.c_str());

        for (size_t i = 0; i < recordPorts.size(); ++i)
        {
            const auto output = applicationClient + ":out_" + std::to_string (i + 1);

            if (jack_port_by_name (client, output.c_str()) != nullptr
                && ! jack_port_connected_to (recordPorts[i], output.c_str()))
                jack_connect (client, output.c_str(), jack_port_name (recordPorts[i]));
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

void JackProbe::setTone (size_t player, Tone tone)
{
    players.at (player)->frequencyHz.store (tone.frequencyHz, std::memory_order_relaxed);
    players.at (player)->amplitude.store (tone.amplitude, std::memory_order_relaxed);
}

bool JackProbe::areConnected (const std::string& source, const std::string& destination) const
{
    auto* port = jack_port_by_name (client, source.c_str());
    return port != nullptr && jack_port_connected_to (port, destination.c_str()) != 0;
}

std::optional<std::chrono::steady_clock::time_point> JackProbe::getFirstSoundTime() const
{
    if (! heardSound.load())
        return std::nullopt;

    return std::chrono::steady_clock::time_point (std::chrono::steady_clock::duration (firstSoundTicks.load()));
}

std::array<std::vector<float>, JackProbe::numRecorded> JackProbe::record (int numSamples, std::chrono::milliseconds timeout)
{
    std::array<std::vector<float>, numRecorded> result;

    if (client == nullptr || numSamples <= 0 || (size_t) numSamples > ringSize / 2)
        return result;

    const auto start = framesWritten.load (std::memory_order_acquire);
    const auto end = start + (size_t) numSamples;

    if (! waitUntil ([&] { return framesWritten.load (std::memory_order_acquire) >= end; }, timeout))
        return result;

    for (size_t c = 0; c < result.size(); ++c)
    {
        result[c].resize ((size_t) numSamples);

        for (size_t i = 0; i < (size_t) numSamples; ++i)
            result[c][i] = ring[c][(start + i) % ringSize];
    }

    return result;
}

} // namespace tamsel::test
