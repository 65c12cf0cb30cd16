// libFuzzer entry: every input is offered to a processor as saved processing state.
#include "StateRestoreCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The parameter store runs a message-thread timer, so the processor needs JUCE's
    // message manager. It is never shut down: libFuzzer leaves through exit(), after the
    // framework's own statics are gone, so a shutdown then would free them twice.
    juce::initialiseJuce_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto failure = tamsel::fuzz::checkStateRestore (data, size);

    if (! failure.empty())
    {
        std::fprintf (stderr, "state restore check failed: %s\n", failure.c_str());
        std::abort();
    }

    return 0;
}
