// velquist-screenshot: plays the demo phrase through the processor with its editor open,
// offscreen, and saves the editor at its default, minimum and maximum sizes as PNG files, and the
// key detection's proposal after it heard the demo.

#include "DemoPhrase.h"
#include "processor/VelquistAudioProcessor.h"
#include "ui/VelquistAudioProcessorEditor.h"

#include <iostream>

namespace
{
using namespace velquist;
using Editor = VelquistAudioProcessorEditor;

constexpr double sampleRate = 48000.0;
constexpr int samplesPerTick = 768; // one 16 ms editor refresh per block, as a live session would see
// Stops inside the scooped A4, so the graph shows the G4 before it and the rise into the note.
constexpr double stopSeconds = 2.3;

bool savePng (juce::Component& component, const juce::File& file)
{
    const auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    const auto temporary = file.getSiblingFile (file.getFileName() + ".part");
    temporary.deleteFile();
    {
        juce::FileOutputStream stream (temporary);
        juce::PNGImageFormat png;
        if (!stream.openedOk() || !png.writeImageToStream (image, stream))
            return false;
    }
    return temporary.moveFileTo (file);
}

/** Plays the demo's first stopSeconds through, or all of it and the given silence after it. */
void playDemo (VelquistAudioProcessor& processor, Editor& editor, double silenceAfterSeconds = -1.0)
{
    auto voice = DemoPhrase::render (sampleRate);
    if (silenceAfterSeconds >= 0.0)
        voice.resize (voice.size() + (size_t) (silenceAfterSeconds * sampleRate), 0.0f);
    const int total = silenceAfterSeconds >= 0.0
                          ? (int) voice.size()
                          : juce::jmin ((int) voice.size(), (int) (stopSeconds * sampleRate));

    processor.prepareToPlay (sampleRate, samplesPerTick);
    juce::AudioBuffer<float> buffer (2, samplesPerTick);
    juce::MidiBuffer midi;
    for (int start = 0; start + samplesPerTick <= total; start += samplesPerTick)
    {
        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom (channel, 0, voice.data() + start, samplesPerTick);
        processor.processBlock (buffer, midi);
        // No message loop runs here, so the editor's refresh is driven by hand.
        editor.timerCallback();
    }
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;

    const juce::File outputDirectory =
        juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : "docs/images");
    if (!outputDirectory.createDirectory())
    {
        std::cerr << "velquist-screenshot: cannot create " << outputDirectory.getFullPathName() << std::endl;
        return 1;
    }

    VelquistAudioProcessor processor;
    auto editor = std::make_unique<Editor> (processor);
    playDemo (processor, *editor);

    struct Shot
    {
        const char* name;
        int width, height;
    };
    const Shot shots[] = { { "editor-default.png", Editor::defaultWidth, Editor::defaultHeight },
                           { "editor-min.png", Editor::minimumWidth, Editor::minimumHeight },
                           { "editor-max.png", Editor::maximumWidth, Editor::maximumHeight } };

    for (const auto& shot : shots)
    {
        editor->setSize (shot.width, shot.height);
        const auto file = outputDirectory.getChildFile (shot.name);
        if (!savePng (*editor, file))
        {
            std::cerr << "velquist-screenshot: cannot write " << file.getFullPathName() << std::endl;
            return 1;
        }
        std::cout << file.getFullPathName() << std::endl;
    }

    editor.reset();
    processor.releaseResources();

    // The key detection's proposal after DETECT heard the whole demo and the pause after it,
    // with the demo's opening played again under it.
    {
        VelquistAudioProcessor detectingProcessor;
        Editor detectingEditor (detectingProcessor);
        auto* detect = dynamic_cast<juce::Button*> (detectingEditor.findChildWithID ("detectButton"));
        if (detect == nullptr || detect->onClick == nullptr)
        {
            std::cerr << "velquist-screenshot: the editor has no DETECT button" << std::endl;
            return 1;
        }
        detect->onClick();
        playDemo (detectingProcessor, detectingEditor, 0.8);
        playDemo (detectingProcessor, detectingEditor);
        const auto file = outputDirectory.getChildFile ("editor-key-detect.png");
        if (!savePng (detectingEditor, file))
        {
            std::cerr << "velquist-screenshot: cannot write " << file.getFullPathName() << std::endl;
            return 1;
        }
        std::cout << file.getFullPathName() << std::endl;
        detectingProcessor.releaseResources();
    }
    return 0;
}
