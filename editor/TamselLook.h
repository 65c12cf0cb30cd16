#pragma once

#include <juce_graphics/juce_graphics.h>

// The look that the editor and the standalone's input strip share: one palette and one way
// of making type.
namespace tamsel::look
{
// The palette.
inline const juce::Colour backgroundColour { 0xff111317 };
inline const juce::Colour panelColour { 0xff1b1f24 };
inline const juce::Colour accentColour { 0xffe5a536 };
inline const juce::Colour brightTextColour { 0xfff0f1f2 };
inline const juce::Colour captionColour { 0xffd9dde3 };
inline const juce::Colour controlBodyColour { 0xff30343a };

// Colours that several of the editor's views share.
inline const juce::Colour dimTextColour { 0xff777f89 };
inline const juce::Colour secondaryTextColour { 0xffaeb4bc };
inline const juce::Colour inactiveTextColour { 0xff686e76 };
inline const juce::Colour inactiveMarkColour { 0xff454a51 };
inline const juce::Colour greenColour { 0xff45c95a };
inline const juce::Colour amberColour { 0xffffc247 };
inline const juce::Colour outlineColour { 0xff3c424a };
inline const juce::Colour secondAccentColour { 0xffd26b4f };

// JUCE's default sans-serif face at a height, in the legacy metrics that every measurement
// of the layout was made with: the font that juce::Font (height, styleFlags) makes.
inline juce::Font makeFont (float height, int styleFlags = juce::Font::bold)
{
    return juce::Font (juce::FontOptions (juce::Font::getDefaultSansSerifFontName(), height, styleFlags)
                           .withMetricsKind (juce::TypefaceMetricsKind::legacy));
}
} // namespace tamsel::look
