#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

namespace velquist
{

/** Keeps the stand-alone app on the audio device the user chose. The device lists of the
    framework are read once, at start, so a JACK server started later, or one that went away and
    came back, would never be found: this rescans while the chosen device is not running,
    reconnects as soon as it is there again, and tells the app what to show meanwhile. It also
    opens the default device of a type chosen in the settings dialog whose list was stale.
    Message thread only. */
class AudioDeviceWatcher : private juce::Timer, private juce::ChangeListener
{
public:
    /** numInputs and numOutputs are the channels that the app asks of a device. */
    AudioDeviceWatcher (juce::AudioDeviceManager& managerToWatch, int numInputs, int numOutputs);
    ~AudioDeviceWatcher() override;

    /** Reads every device type's list afresh, then opens the current type's default device if
        none is open: for when the settings dialog is about to show the lists. */
    void rescanNow();

    /** Empty while the chosen device runs; otherwise what the user should know and do. */
    const juce::String& getNotice() const noexcept { return notice; }

    /** Called whenever the notice changes. */
    std::function<void()> onNoticeChanged;

    /** One check, as the timer makes it every few seconds. */
    void check();

private:
    void timerCallback() override { check(); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    bool isRunning() const;
    /** Opens the current type's default devices when its list was stale and nothing is open. */
    void openDefaultDeviceIfIdle();
    void setNotice (const juce::String& text);

    juce::AudioDeviceManager& manager;
    const int inputChannels, outputChannels;
    juce::String notice;
    juce::String lastTypeSeen;
};

} // namespace velquist
