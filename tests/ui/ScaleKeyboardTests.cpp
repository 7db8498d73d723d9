/*
 * Paints a one-octave piano keyboard component off screen, presses points on it, and checks key
 * geometry, hit testing, pixel colours and the parameters that a press writes. The keyboard and
 * the processor it edits live in one fixture, so each press shows up in the processor's raw
 * parameter values and active scale mask, and each change to the processor shows up in the next
 * rendered image. Key rectangles exist only after a paint, so tests that press keys or read their
 * bounds render the component first.
 */
#include "processor/ParameterIds.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/ComponentPixels.h"
#include "support/GestureRecorder.h"
#include "ui/ScaleKeyboardComponent.h"

#include <gtest/gtest.h>
#include <vector>

namespace velquist
{
namespace
{
namespace id = ParameterIds;

const juce::Colour behind (0xff000000); // opaque, and unlike any key colour

// The processor is declared before the keyboard because the keyboard is constructed from it;
// reverse destruction then removes the keyboard first. The constructor body runs after both exist,
// and its 712 by 52 size is what the hard-coded coordinates in the tests depend on.
class ScaleKeyboard : public testing::Test
{
protected:
    ScaleKeyboard() { keyboard.setSize (712, 52); }

    juce::Image paint() { return test::renderComponent (keyboard, behind); }

    // Calls mouseDown directly with a hand-built event, so no window or message loop is needed. No
    // mouseUp follows, which means the tests expect a press alone to do the work.
    void click (juce::Point<float> position)
    {
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent event (
            juce::Desktop::getInstance().getMainMouseSource(), position, {},
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
            juce::MouseInputSource::defaultTiltY, &keyboard, &keyboard, now, position, now, 1, false);
        keyboard.mouseDown (event);
    }

    // Needs an earlier paint, since the key bounds are empty before it. The centre of a white key
    // lies at y 26, above the black keys' lower edge at 29.84, but the black keys beside it do not
    // reach its middle.
    void clickKey (int pitchClass) { click (keyboard.getKeyBounds (pitchClass).getCentre()); }

    float raw (const juce::String& parameterId) const
    {
        return processor.parameters.getRawParameterValue (parameterId)->load();
    }

    // Switches are indexed by absolute pitch class, not by distance from the root.
    void setCustomScale (std::initializer_list<int> pitchClasses)
    {
        // All twelve are cleared first because some are on by default; otherwise those would
        // remain in the scale next to the requested notes.
        for (int k = 0; k < 12; ++k)
            processor.parameters.getParameter (id::customNote (k))->setValueNotifyingHost (0.0f);
        for (const int pc : pitchClasses)
            processor.parameters.getParameter (id::customNote (pc))->setValueNotifyingHost (1.0f);
        // setValueNotifyingHost takes a normalised value, so the choice index has to be converted.
        // The note switches need no conversion, as 0 and 1 are the same in both forms.
        auto* scale = processor.parameters.getParameter (id::scaleType);
        scale->setValueNotifyingHost (scale->convertTo0to1 (plainChoice (ScaleQuantizer::customScaleIndex)));
    }

    static int countNotes (const std::array<bool, 12>& mask)
    {
        return (int) std::count (mask.begin(), mask.end(), true);
    }

    VelquistAudioProcessor processor;
    ScaleKeyboardComponent keyboard{ processor };
};

TEST_F (ScaleKeyboard, KeyRectanglesAtTheEditorsDefaultSize)
{
    EXPECT_TRUE (keyboard.getKeyBounds (0).isEmpty()) << "no key exists before the first paint";
    paint();

    // The width of 712 less a 2-pixel margin on each side leaves 708 for seven white keys, about
    // 101.14 each. A white key gives up 2 of those to the gap on its right and is 99.14 wide. A
    // black key is 0.62 of the pitch wide, 62.71, and 27.84 high, which is 0.58 of 48.
    constexpr float keyW = 708.0f / 7.0f;
    struct Case
    {
        int pitchClass;
        float x, width, height;
    };
    const Case cases[] = {
        { 0, 2.0f, keyW - 2.0f, 48.0f },
        { 2, 2.0f + keyW, keyW - 2.0f, 48.0f },
        { 4, 2.0f + 2.0f * keyW, keyW - 2.0f, 48.0f },
        { 5, 2.0f + 3.0f * keyW, keyW - 2.0f, 48.0f },
        { 7, 2.0f + 4.0f * keyW, keyW - 2.0f, 48.0f },
        { 9, 2.0f + 5.0f * keyW, keyW - 2.0f, 48.0f },
        { 11, 2.0f + 6.0f * keyW, keyW - 2.0f, 48.0f },
        { 1, 2.0f + 0.68f * keyW, 0.62f * keyW, 27.84f },
        { 3, 2.0f + 1.68f * keyW, 0.62f * keyW, 27.84f },
        { 6, 2.0f + 3.68f * keyW, 0.62f * keyW, 27.84f },
        { 8, 2.0f + 4.68f * keyW, 0.62f * keyW, 27.84f },
        { 10, 2.0f + 5.68f * keyW, 0.62f * keyW, 27.84f },
    };
    for (const auto& c : cases)
    {
        const auto r = keyboard.getKeyBounds (c.pitchClass);
        EXPECT_NEAR (r.getX(), c.x, 1.0e-3f) << "pitch class " << c.pitchClass;
        EXPECT_FLOAT_EQ (r.getY(), 2.0f) << "pitch class " << c.pitchClass;
        EXPECT_NEAR (r.getWidth(), c.width, 1.0e-3f) << "pitch class " << c.pitchClass;
        EXPECT_NEAR (r.getHeight(), c.height, 1.0e-3f) << "pitch class " << c.pitchClass;
    }
    EXPECT_NEAR (keyboard.getKeyBounds (0).getWidth(), 99.14f, 0.01f);
    EXPECT_NEAR (keyboard.getKeyBounds (1).getWidth(), 62.71f, 0.01f);
}

TEST_F (ScaleKeyboard, HitTestingFindsBlackKeysFirstAndNothingInTheGaps)
{
    paint();
    struct Case
    {
        float x, y;
        int pitchClass;
    };
    // At x 180 both D (103.14 to 202.29) and D# (171.92 to 234.63) are candidates, so the height
    // decides: y 10 is above the black keys' lower edge at 29.84 and y 35 is below it.
    const Case cases[] = {
        { 180.0f, 10.0f, 3 },  // over D and D#: D# lies on top
        { 180.0f, 35.0f, 2 },  // D below the black keys
        { 102.0f, 40.0f, -1 }, // the gap between C and D
        { 1.0f, 20.0f, -1 },   // the margin
        { 50.0f, 51.0f, -1 },  // below the keys
        { 75.0f, 2.0f, 1 },    // C#'s top edge is inside C#
        { 705.0f, 40.0f, 11 }, // B
    };
    for (const auto& c : cases)
        EXPECT_EQ (keyboard.findKeyAt ({ c.x, c.y }), c.pitchClass) << "at (" << c.x << ", " << c.y << ")";

    // Rectangles are half-open: left and top edges belong to a key, right and bottom edges do not.
    const auto c = keyboard.getKeyBounds (0);
    EXPECT_EQ (keyboard.findKeyAt ({ c.getX(), 40.0f }), 0) << "left edge inside";
    EXPECT_EQ (keyboard.findKeyAt ({ c.getRight(), 40.0f }), -1) << "right edge outside";
    EXPECT_EQ (keyboard.findKeyAt ({ 50.0f, c.getBottom() }), -1) << "bottom edge outside";
}

TEST_F (ScaleKeyboard, ClickBeforeTheFirstPaintHitsNothing)
{
    click ({ 50.0f, 40.0f });
    // 2 is the default scale, minor. The same point would hit C after a paint, and that press
    // would have switched the scale to custom.
    EXPECT_FLOAT_EQ (raw (id::scaleType), 2.0f);
}

TEST_F (ScaleKeyboard, ClickingEOnTheDefaultScaleMakesACustomCMinorPlusE)
{
    paint();
    // Start from switches that differ from C minor, so the click must write all twelve.
    for (int k = 0; k < 12; ++k)
        processor.parameters.getParameter (id::customNote (k))->setValueNotifyingHost (k == 6 ? 1.0f : 0.0f);

    clickKey (4);

    // C minor is 0, 2, 3, 5, 7, 8 and 10; the press adds 4, giving eight notes. Switch 6, turned
    // on beforehand, must end up off, which shows that the old custom notes are replaced and not
    // merged.
    const std::array<bool, 12> expected{ true,  false, true, true,  true, true,
                                         false, true,  true, false, true, false };
    for (int k = 0; k < 12; ++k)
        EXPECT_FLOAT_EQ (raw (id::customNote (k)), expected[(size_t) k] ? 1.0f : 0.0f) << "customNote" << k;
    EXPECT_FLOAT_EQ (raw (id::scaleType), plainChoice (ScaleQuantizer::customScaleIndex));
    EXPECT_EQ (countNotes (processor.getActiveScaleMask()), 8);
}

TEST_F (ScaleKeyboard, ClickingABuiltInScaleOnAnotherRootKeepsItTransposed)
{
    auto* root = processor.parameters.getParameter (id::rootNote);
    root->setValueNotifyingHost (root->convertTo0to1 (9.0f)); // A minor: the white keys
    paint();

    clickKey (1); // adds C#

    // The A minor notes are written at their sounding pitch classes, so C is switch 0 even though
    // the root is 9. Had the pattern been copied untransposed, switches 3, 8 and 10 would be on
    // instead of 4, 9 and 11.
    for (int k = 0; k < 12; ++k)
    {
        const bool expected = k == 1 || k == 0 || k == 2 || k == 4 || k == 5 || k == 7 || k == 9 || k == 11;
        EXPECT_FLOAT_EQ (raw (id::customNote (k)), expected ? 1.0f : 0.0f) << "customNote" << k;
    }
    EXPECT_FLOAT_EQ (raw (id::rootNote), 9.0f) << "the root stays";
}

TEST_F (ScaleKeyboard, ClicksRemoveNotesButNeverTheLastOne)
{
    setCustomScale ({ 0, 7 });
    paint();

    clickKey (7);
    EXPECT_FLOAT_EQ (raw (id::customNote (7)), 0.0f);
    EXPECT_EQ (countNotes (processor.getActiveScaleMask()), 1);

    // An empty scale is never reached: pressing the only remaining note leaves its switch on and
    // the mask at one note.
    clickKey (0);
    EXPECT_FLOAT_EQ (raw (id::customNote (0)), 1.0f) << "the only note left stays";
    EXPECT_EQ (countNotes (processor.getActiveScaleMask()), 1);

    clickKey (0); // a double click is two presses: nothing either way here
    EXPECT_FLOAT_EQ (raw (id::customNote (0)), 1.0f);
}

TEST_F (ScaleKeyboard, PaintsScaleNotesRootAndTheSungNote)
{
    const juce::Colour panel (0xff121722), background (0xff0a0d14), cyan (0xff00e5ff), amber (0xffffb74d);

    auto image = paint();
    // y 31 lies below the black keys and above the labels.
    EXPECT_TRUE (test::pixelNear (image, 113, 31, test::over (behind, 0x3d00e5ff))) << "D, in C minor";
    EXPECT_TRUE (test::pixelNear (image, 214, 31, panel, 0)) << "E, not in C minor";
    EXPECT_TRUE (test::pixelNear (image, 220, 15, test::over (background, 0xa69e6bff)))
        << "D#, in C minor, over E: opaque";
    EXPECT_TRUE (test::pixelNear (image, 100, 15, background, 0)) << "C#, not in C minor";
    EXPECT_TRUE (test::pixelNear (image, 51, 31, amber, 0)) << "root dot on C";
    EXPECT_TRUE (test::pixelNear (image, 354, 31, test::over (behind, 0x3d00e5ff))) << "F: no root dot";

    // Note 61 is pitch class 1, since 61 = 5 * 12 + 1. The image has to be rendered again after
    // each change because it is a snapshot.
    processor.displayNoteNumber = 61;
    processor.displayVoiced = true;
    image = paint();
    EXPECT_TRUE (test::pixelNear (image, 100, 15, cyan, 0)) << "sung C# lit, though not in the scale";

    processor.displayNoteNumber = 52; // E3: the pitch class counts, not the octave
    image = paint();
    EXPECT_TRUE (test::pixelNear (image, 214, 31, test::over (behind, 0x8c00e5ff))) << "sung E lit";
    EXPECT_TRUE (test::pixelNear (image, 100, 15, background, 0)) << "C# dark again";

    processor.displayVoiced = false;
    image = paint();
    EXPECT_TRUE (test::pixelNear (image, 214, 31, panel, 0)) << "light out when singing stops";
}

TEST_F (ScaleKeyboard, BlackKeysAreOpaqueOverTheWhiteKeysAndTheGapBetweenThem)
{
    // A see-through black key shows the white keys' fills and the gap between them, and looks
    // split in two; drawn opaque it has one colour all over. Magenta behind makes any
    // see-through point plain.
    const juce::Colour background (0xff0a0d14);
    struct Case
    {
        const char* what;
        int sungNote; // -1: nothing sung
        int pitchClass;
        juce::Colour fill;
    };
    // The table covers the three fills a black key can have: in the scale, sung, and neither. The
    // sung C# is outside the default C minor scale, so its colour comes from the singing alone.
    const Case cases[] = {
        { "D#, in the scale", -1, 3, test::over (background, 0xa69e6bff) },
        { "G#, in the scale", -1, 8, test::over (background, 0xa69e6bff) },
        { "C#, sung", 61, 1, juce::Colour (0xff00e5ff) },
        { "F#, not in the scale", -1, 6, background },
    };
    for (const auto& c : cases)
    {
        processor.displayVoiced = c.sungNote >= 0;
        processor.displayNoteNumber = c.sungNote >= 0 ? c.sungNote : 60;
        const auto image = test::renderComponent (keyboard, juce::Colours::magenta);
        const auto key = keyboard.getKeyBounds (c.pitchClass);
        // Every black key lies over the 2-pixel gap that ends at the next white key's left edge.
        constexpr float keyW = 708.0f / 7.0f;
        // Rounds the key's left edge up to the next white key boundary and steps back one pixel to
        // the middle of the gap. For D#, (171.92 - 2) / 101.14 is 1.68, rounded up to 2, so the
        // gap is sampled at x 203.29, between D's end at 202.29 and E's start at 204.29.
        const float gapX = 2.0f + std::ceil ((key.getX() - 2.0f) / keyW) * keyW - 1.0f;
        const int y = (int) key.getCentreY();
        for (const float x : { key.getX() + 6.0f, gapX, key.getRight() - 6.0f })
            EXPECT_TRUE (test::pixelNear (image, (int) x, y, c.fill)) << c.what << " at x " << x;
    }
}

TEST_F (ScaleKeyboard, AClickWritesItsThirteenParametersInsideGestures)
{
    paint();
    test::GestureRecorder recorder;
    // Twelve note switches and the scale type make thirteen. A press writes them all, even those
    // whose value stays the same.
    std::vector<juce::RangedAudioParameter*> written;
    for (int k = 0; k < 12; ++k)
        written.push_back (processor.parameters.getParameter (id::customNote (k)));
    written.push_back (processor.parameters.getParameter (id::scaleType));
    for (auto* parameter : written)
        parameter->addListener (&recorder);

    clickKey (4);

    // The recorder is local to the test while the parameters belong to the fixture, so it must be
    // unregistered before it goes out of scope.
    for (auto* parameter : written)
        parameter->removeListener (&recorder);

    for (auto* parameter : written)
    {
        const int index = parameter->getParameterIndex();
        EXPECT_EQ (recorder.count (index, 'b'), 1) << parameter->getParameterID();
        EXPECT_EQ (recorder.count (index, 'e'), 1) << parameter->getParameterID();
        EXPECT_EQ (recorder.count (index, 'v'), 1) << parameter->getParameterID() << ": its value, inside the gesture";
        EXPECT_EQ (recorder.count (index, '!'), 0) << parameter->getParameterID() << ": no value outside a gesture";
    }
    EXPECT_TRUE (recorder.inGesture.empty()) << "every gesture ended";
}

} // namespace
} // namespace velquist
