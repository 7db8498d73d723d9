#pragma once

#include <juce_graphics/juce_graphics.h>

namespace velquist::Palette
{
// The interface draws with these colours only, plus shades derived from them where drawn.
inline const juce::Colour background{ 0xff0a0d14 };
inline const juce::Colour panel{ 0xff121722 };
inline const juce::Colour panelRaised{ 0xff181f2e };
inline const juce::Colour outline{ 0xff253047 };
inline const juce::Colour textDim{ 0xff8896b2 };
inline const juce::Colour textBright{ 0xffedf3ff };
inline const juce::Colour cyan{ 0xff00e5ff };
inline const juce::Colour violet{ 0xff9e6bff };
inline const juce::Colour amber{ 0xffffb74d };
inline const juce::Colour green{ 0xff2ef29b };
inline const juce::Colour red{ 0xffff5277 };
} // namespace velquist::Palette
