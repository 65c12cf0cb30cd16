// GoogleTest entry point of the application tests: JUCE's GUI support, in mount namespace
// of their own where the machine allows one.
#include "support/PrivateMounts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    tamsel::test::enterPrivateMounts (argv);

    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
