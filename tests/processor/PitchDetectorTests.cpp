#include "BassSignals.h"
#include "PitchDetector.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tamsel::test;

namespace
{
constexpr int lowestNote = 23;  // B0, 30.87 Hz
constexpr int highestNote = 55; // G3, 196 Hz

// The estimates shown at each analysis, one every tenth of a second, as the processor runs
// them: the first once the window is full and an interval has passed.
std::vector<float> readings (tamsel::PitchDetector& detector, const std::vector<float>& signal, double sampleRate)
{
    const auto interval = (size_t) (sampleRate * 0.1);
    std::vector<float> shown;

    for (size_t start = 0; start + interval <= signal.size(); start += interval)
    {
        detector.write (signal.data() + start, (int) interval);

        if (detector.hasFullWindow())
            shown.push_back (detector.analyse());
    }

    return shown;
}

std::vector<float> readings (const std::vector<float>& signal, double sampleRate)
{
    tamsel::PitchDetector detector;
    detector.prepare (sampleRate);
    return readings (detector, signal, sampleRate);
}

int samplesFor (int analyses, double sampleRate)
{
    return analyses * (int) (sampleRate * 0.1);
}

struct SteadyCase
{
    Waveform waveform;
    double sampleRate;
};

void PrintTo (const SteadyCase& c, std::ostream* os)
{
    *os << waveformName (c.waveform) << " at " << c.sampleRate << " Hz";
}

std::string caseName (const testing::TestParamInfo<SteadyCase>& info)
{
    return std::string (waveformName (info.param.waveform)) + "_" + std::to_string ((int) info.param.sampleRate);
}

class EverySemitone : public testing::TestWithParam<SteadyCase>
{
};
} // namespace

TEST_P (EverySemitone, IsNamedRightAndReadWithinACent)
{
    const auto [waveform, sampleRate] = GetParam();
    const double firstTolerance = waveform == Waveform::pluck ? 3.0 : 1.0;

    for (int note = lowestNote; note <= highestNote; ++note)
    {
        const auto hz = noteHz (note);
        const auto shown = readings (bassNote (waveform, hz, sampleRate, samplesFor (2, sampleRate)), sampleRate);
        ASSERT_EQ (shown.size(), 2u);

        for (size_t a = 0; a < shown.size(); ++a)
        {
            ASSERT_GT (shown[a], 0.0f) << noteName (note) << ", analysis " << a;
            EXPECT_EQ (nearestNote (shown[a]), note) << noteName (note) << " read " << shown[a] << " Hz, analysis " << a;

            EXPECT_NEAR (centsFrom (shown[a], hz), 0.0, a == 0 ? firstTolerance : 1.0) << noteName (note) << ", analysis " << a;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (PitchDetector, EverySemitone,
                          testing::Values (SteadyCase { Waveform::sine, 44100.0 }, SteadyCase { Waveform::sine, 48000.0 },
                                           SteadyCase { Waveform::sine, 96000.0 }, SteadyCase { Waveform::sine, 192000.0 },
                                           SteadyCase { Waveform::sawtooth, 44100.0 }, SteadyCase { Waveform::sawtooth, 48000.0 },
                                           SteadyCase { Waveform::sawtooth, 96000.0 }, SteadyCase { Waveform::sawtooth, 192000.0 },
                                           SteadyCase { Waveform::pluck, 44100.0 }, SteadyCase { Waveform::pluck, 48000.0 },
                                           SteadyCase { Waveform::pluck, 96000.0 }, SteadyCase { Waveform::pluck, 192000.0 }),
                          caseName);

namespace
{
// A sample rate, and whether the notes change downwards or upwards.
class NoteChange : public testing::TestWithParam<std::tuple<double, bool>>
{
};

std::string changeName (const testing::TestParamInfo<std::tuple<double, bool>>& info)
{
    return std::to_string ((int) std::get<0> (info.param)) + (std::get<1> (info.param) ? "_upwards" : "_downwards");
}
} // namespace

TEST_P (NoteChange, ShowsTheNewNoteOnceHeardAloneAndNothingUnplayedBefore)
{
    const double sampleRate = std::get<0> (GetParam());
    const bool upwards = std::get<1> (GetParam());
    const auto interval = (int) (sampleRate * 0.1);

    tamsel::PitchDetector probe;
    probe.prepare (sampleRate);
    const int window = probe.getWindowSamples();

    std::vector<std::vector<float>> plucks ((size_t) highestNote + 1);
    const auto pluck = [&] (int note) -> const std::vector<float>&
    {
        auto& p = plucks[(size_t) note];
        if (p.empty())
            p = bassNote (Waveform::pluck, noteHz (note), sampleRate, 4 * interval);
        return p;
    };

    for (int step = 1; step <= 12; ++step)
    {
        const int semitones = upwards ? step : -step;
        const int lowestFirst = std::max (lowestNote, lowestNote - semitones);
        const int highestFirst = std::min (highestNote, highestNote - semitones);

        for (const int first : { lowestFirst, (lowestFirst + highestFirst) / 2, highestFirst })
        {
            const int second = first + semitones;

            // The third analysis hears the second note over this part of its window, the
            // fourth hears nothing else.
            for (const double heard : { 0.1, 0.3, 0.5, 0.7, 0.9 })
            {
                const auto change = 3 * interval - (int) (heard * window);
                std::vector<float> signal (pluck (first).begin(), pluck (first).begin() + change);
                signal.insert (signal.end(), pluck (second).begin(), pluck (second).begin() + (4 * interval - change));

                const auto shown = readings (signal, sampleRate);
                ASSERT_EQ (shown.size(), 4u);
                const auto what = noteName (first) + " to " + noteName (second) + ", " + std::to_string (heard) + " heard";

                for (size_t a = 0; a < shown.size(); ++a)
                {
                    if (shown[a] != 0.0f)
                    {
                        EXPECT_TRUE (nearestNote (shown[a]) == first || nearestNote (shown[a]) == second)
                            << what << ": analysis " << a << " shows " << shown[a] << " Hz";
                    }
                }

                EXPECT_NEAR (centsFrom (shown[3], noteHz (second)), 0.0, 3.0) << what;
            }
        }
    }
}

// The window and its analysis are the same at every rate once decimated, which the table of
// every semitone shows; the changes are played at the most common rate.
INSTANTIATE_TEST_SUITE_P (PitchDetector, NoteChange, testing::Combine (testing::Values (48000.0), testing::Bool()), changeName);

TEST (PitchDetector, ReadsTheDetuningWithinACent)
{
    // The open strings of a six-string bass, each tuned a little off.
    const int openStrings[] = { 23, 28, 33, 38, 43, 48 };
    const double detunings[] = { -30.0, -10.0, -3.0, 3.0, 10.0, 30.0 };
    constexpr double sampleRate = 48000.0;

    for (const auto waveform : { Waveform::sawtooth, Waveform::pluck })
        for (const int note : openStrings)
            for (const double cents : detunings)
            {
                const auto hz = noteHz (note, cents);
                const auto shown = readings (bassNote (waveform, hz, sampleRate, samplesFor (2, sampleRate)), sampleRate);
                ASSERT_EQ (shown.size(), 2u);

                for (size_t a = 0; a < shown.size(); ++a)
                {
                    const auto what = std::string (waveformName (waveform)) + " " + noteName (note) + " "
                                      + std::to_string (cents) + " ct, analysis " + std::to_string (a);
                    ASSERT_GT (shown[a], 0.0f) << what;
                    EXPECT_EQ (nearestNote (shown[a]), note) << what;
                    EXPECT_NEAR (centsFrom (shown[a], noteHz (note)), cents, a == 0 && waveform == Waveform::pluck ? 3.0 : 1.0) << what;
                }
            }
}

TEST (PitchDetector, ShowsNothingWithoutANote)
{
    constexpr double sampleRate = 48000.0;
    const int length = samplesFor (4, sampleRate);

    auto step = std::vector<float> ((size_t) length, 0.0f);
    std::fill (step.begin() + length / 2, step.end(), 0.6f);

    const struct
    {
        const char* name;
        std::vector<float> signal;
    } cases[] = {
        { "silence", std::vector<float> ((size_t) length, 0.0f) },
        { "DC", std::vector<float> ((size_t) length, 0.6f) },
        { "a step of DC", step },
        { "a note below the silence threshold", bassNote (Waveform::sine, noteHz (33), sampleRate, length, 0.0003f) },
        { "white noise", whiteNoise (length, 0.5f, 1) },
        { "other white noise", whiteNoise (length, 0.5f, 2) },
        { "quiet white noise", whiteNoise (length, 0.01f, 3) },
        // Decimation alone would fold it onto 100 Hz.
        { "a whistle far above the band", bassNote (Waveform::sine, 11900.0, sampleRate, length, 0.5f) },
        { "rumble", brownNoise (length, 0.5f, 4) },
        { "other rumble", brownNoise (length, 0.5f, 5) },
    };

    for (const auto& c : cases)
        for (const auto hz : readings (c.signal, sampleRate))
            EXPECT_EQ (hz, 0.0f) << c.name;
}

TEST (PitchDetector, ShowsOnlyAPlayedNoteForADoubleStop)
{
    constexpr double sampleRate = 48000.0;
    const int length = samplesFor (4, sampleRate);

    // Octave, fifths, fourths, thirds and a second, as a bassist plays two strings at once.
    const std::pair<int, int> stops[] = { { 28, 40 }, { 28, 35 }, { 40, 47 }, { 33, 38 }, { 23, 28 },
                                          { 38, 42 }, { 43, 46 }, { 33, 34 }, { 28, 52 }, { 35, 55 } };

    for (const auto& [low, high] : stops)
    {
        for (const auto waveform : { Waveform::sawtooth, Waveform::pluck })
        {
            const auto signal = mix (bassNote (waveform, noteHz (low), sampleRate, length, 0.4f),
                                     bassNote (waveform, noteHz (high), sampleRate, length, 0.4f));

            // The tuner names notes without their octave.
            for (const auto hz : readings (signal, sampleRate))
            {
                if (hz != 0.0f)
                {
                    EXPECT_TRUE ((nearestNote (hz) - low) % 12 == 0 || (nearestNote (hz) - high) % 12 == 0)
                        << waveformName (waveform) << " " << noteName (low) << " + " << noteName (high) << " shows " << hz << " Hz";
                }
            }
        }
    }
}

TEST (PitchDetector, ReadsTheNoteThroughOffsetAndNoiseAndRecoversFromBadSamples)
{
    constexpr double sampleRate = 48000.0;
    const int length = samplesFor (6, sampleRate);
    const auto hz = noteHz (33);
    const auto note = bassNote (Waveform::pluck, hz, sampleRate, length);

    auto offset = note;
    for (auto& s : offset)
        s += 0.3f;

    // Not a number and infinities in the second tenth of a second, out of the window from the third analysis on.
    auto broken = note;
    for (int i = 6000; i < 9000; i += 7)
        broken[(size_t) i] = i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : (i % 3 == 1 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();

    const struct
    {
        const char* name;
        std::vector<float> signal;
        size_t firstClean;
    } cases[] = {
        { "DC offset", offset, 0 },
        { "noise 26 dB down", mix (note, whiteNoise (length, 0.05f, 7)), 0 },
        { "loud hiss above the band", mix (note, hiss (length, 0.5f, 8)), 0 },
        { "non-finite samples", broken, 2 },
    };

    for (const auto& c : cases)
    {
        const auto shown = readings (c.signal, sampleRate);
        ASSERT_EQ (shown.size(), 6u);

        for (size_t a = 0; a < shown.size(); ++a)
        {
            if (a >= c.firstClean)
            {
                EXPECT_NEAR (centsFrom (shown[a], hz), 0.0, a == 0 ? 3.0 : 1.0) << c.name << ", analysis " << a;
            }
            else if (shown[a] != 0.0f)
            {
                EXPECT_EQ (nearestNote (shown[a]), 33) << c.name << ", analysis " << a;
            }
        }
    }
}

TEST (PitchDetector, HearsAboutTheSameSpanAtEveryRate)
{
    // The first analysis waits for a whole window after the low-pass has settled (32
    // decimated samples), and never hears the low-pass start up.
    const struct
    {
        double sampleRate;
        int decimation, windowSamples, samplesToFill;
    } cases[] = {
        { 22050.0, 2, 2048, 2112 },     { 32000.0, 4, 4096, 4224 },     { 44100.0, 4, 4096, 4224 },
        { 48000.0, 4, 4096, 4224 },     { 88200.0, 8, 8192, 8448 },     { 96000.0, 8, 8192, 8448 },
        { 176400.0, 16, 16384, 16896 }, { 192000.0, 16, 16384, 16896 },
    };

    for (const auto& c : cases)
    {
        tamsel::PitchDetector detector;
        detector.prepare (c.sampleRate);
        EXPECT_EQ (detector.getDecimation(), c.decimation) << c.sampleRate;
        EXPECT_EQ (detector.getWindowSamples(), c.windowSamples) << c.sampleRate;

        for (int round = 0; round < 2; ++round)
        {
            // A hard-edged note that starts with the detector, the second time after a reset.
            const auto note = bassNote (Waveform::sawtooth, noteHz (23), c.sampleRate, c.samplesToFill);
            detector.write (note.data(), c.samplesToFill - 1);
            EXPECT_FALSE (detector.hasFullWindow()) << c.sampleRate;
            EXPECT_EQ (detector.analyse(), 0.0f) << c.sampleRate;

            detector.write (note.data() + c.samplesToFill - 1, 1);
            ASSERT_TRUE (detector.hasFullWindow()) << c.sampleRate;
            EXPECT_NEAR (centsFrom (detector.analyse(), noteHz (23)), 0.0, 1.0) << c.sampleRate << ", round " << round;

            detector.reset();
            EXPECT_FALSE (detector.hasFullWindow()) << c.sampleRate;
        }
    }
}

TEST (PitchDetector, NeverAnalysesAtARateItCannotWorkWith)
{
    const auto note = bassNote (Waveform::sine, 55.0, 48000.0, 48000);

    for (const double rate : { 0.0, -48000.0, 300.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        tamsel::PitchDetector detector;
        detector.prepare (rate);
        detector.write (note.data(), (int) note.size());
        EXPECT_FALSE (detector.hasFullWindow()) << rate;
        EXPECT_EQ (detector.analyse(), 0.0f) << rate;
    }
}

TEST (PitchDetector, BlendsOnlyReadingsWithinFiftyCentsOfTheLastOne)
{
    constexpr double sampleRate = 48000.0;
    const int analyses = 3;
    const auto before = noteHz (40);

    const struct
    {
        double change; // cents
        bool blended;
    } cases[] = { { 20.0, true }, { -45.0, true }, { 55.0, false }, { -60.0, false }, { 100.0, false }, { -1200.0, false } };

    for (const auto& c : cases)
    {
        const auto after = noteHz (40, c.change);
        tamsel::PitchDetector detector;
        detector.prepare (sampleRate);

        auto shown = readings (detector, bassNote (Waveform::sawtooth, before, sampleRate, samplesFor (analyses, sampleRate)), sampleRate);
        ASSERT_EQ (shown.size(), (size_t) analyses);

        // The window of the next analysis hears only the new pitch.
        shown = readings (detector, bassNote (Waveform::sawtooth, after, sampleRate, samplesFor (2, sampleRate)), sampleRate);
        ASSERT_EQ (shown.size(), 2u);

        const auto expected = c.blended ? 0.7 * before + 0.3 * after : after;
        EXPECT_NEAR (centsFrom (shown[0], expected), 0.0, 0.5) << c.change << " ct";

        const auto next = c.blended ? 0.7 * expected + 0.3 * after : 0.7 * after + 0.3 * after;
        EXPECT_NEAR (centsFrom (shown[1], next), 0.0, 0.5) << c.change << " ct";
    }
}
