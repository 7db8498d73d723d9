#pragma once

#include "standalone/AudioDeviceWatcher.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
// The framework's stand-alone window; this file is built into the stand-alone app only.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <memory>

namespace velquist
{

/** The stand-alone app's main window: the framework's own, which also reopens at the size the
    user left it at, rescans the audio devices when the settings dialog opens, and shows in its
    title bar when the chosen audio device is not running. Message thread only. */
class VelquistStandaloneWindow : public juce::StandaloneFilterWindow
{
public:
    VelquistStandaloneWindow (const juce::String& title, juce::PropertySet* settings);
    ~VelquistStandaloneWindow() override;

    void resized() override;

private:
    /** The title bar's strip that says why there is no audio; hidden while the device runs. */
    class DeviceNotice : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        void paint (juce::Graphics&) override;
        juce::String text;
    };

    void buttonClicked (juce::Button*) override; // the Options menu
    void restoreEditorSize();
    void showNotice();

    std::unique_ptr<AudioDeviceWatcher> watcher;
    DeviceNotice notice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelquistStandaloneWindow)
};

} // namespace velquist
