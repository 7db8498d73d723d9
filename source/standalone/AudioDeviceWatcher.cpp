#include "AudioDeviceWatcher.h"

namespace velquist
{

namespace
{
// Asking a server that is not there costs a failed connection attempt: every few seconds is
// enough for a reconnect that the user does not have to wait for.
constexpr int checkPeriodMs = 2000;

/** The device set-up that the user chose last (the framework keeps it even when it fell back
    to another device at start), as its type and device names. */
struct Choice
{
    juce::String type, input, output;
    bool isEmpty() const { return type.isEmpty() || (input.isEmpty() && output.isEmpty()); }
};

Choice chosenSetup (juce::AudioDeviceManager& manager)
{
    const auto xml = manager.createStateXml();
    if (xml == nullptr)
        return {};
    const auto both = xml->getStringAttribute ("audioDeviceName");
    return { xml->getStringAttribute ("deviceType"),
             both.isNotEmpty() ? both : xml->getStringAttribute ("audioInputDeviceName"),
             both.isNotEmpty() ? both : xml->getStringAttribute ("audioOutputDeviceName") };
}

juce::AudioIODeviceType* findType (juce::AudioDeviceManager& manager, const juce::String& name)
{
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == name)
            return type;
    return nullptr;
}

bool lists (const juce::AudioIODeviceType& type, const Choice& choice)
{
    return (choice.input.isNotEmpty() && type.getDeviceNames (true).contains (choice.input)) ||
           (choice.output.isNotEmpty() && type.getDeviceNames (false).contains (choice.output));
}
} // namespace

AudioDeviceWatcher::AudioDeviceWatcher (juce::AudioDeviceManager& managerToWatch, int numInputs,
                                        int numOutputs)
    : manager (managerToWatch)
    , inputChannels (numInputs)
    , outputChannels (numOutputs)
    , lastTypeSeen (managerToWatch.getCurrentAudioDeviceType())
{
    manager.addChangeListener (this);
    startTimer (checkPeriodMs);
}

AudioDeviceWatcher::~AudioDeviceWatcher()
{
    stopTimer();
    manager.removeChangeListener (this);
}

bool AudioDeviceWatcher::isRunning() const
{
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr && device->isOpen() && device->isPlaying();
}

void AudioDeviceWatcher::check()
{
    const auto choice = chosenSetup (manager);
    const bool onChosenType = manager.getCurrentAudioDeviceType() == choice.type;
    if (choice.isEmpty() || (isRunning() && onChosenType))
    {
        setNotice ({});
        return;
    }

    // The chosen device is not running: when its type lists it again, it is back.
    if (auto* type = findType (manager, choice.type))
    {
        type->scanForDevices();
        if (lists (*type, choice))
        {
            if (const auto xml = manager.createStateXml())
            {
                manager.closeAudioDevice();
                manager.initialise (inputChannels, outputChannels, xml.get(), false);
            }
            if (isRunning())
            {
                setNotice ({});
                return;
            }
        }
    }

    const auto device = choice.output.isNotEmpty() ? choice.output : choice.input;
    const auto missing = choice.type == "JACK" ? juce::String ("the JACK server is not running")
                                               : "\"" + device + "\" (" + choice.type + ") is not there";
    if (isRunning())
        setNotice ("Playing through " + manager.getCurrentAudioDeviceType() + ": " + missing +
                   ". Velquist switches back when it is.");
    else
        setNotice ("No audio: " + missing +
                   ". Velquist reconnects by itself when it is back, or choose "
                   "another device under Options.");
}

void AudioDeviceWatcher::rescanNow()
{
    for (auto* type : manager.getAvailableDeviceTypes())
        type->scanForDevices();
    openDefaultDeviceIfIdle();
}

void AudioDeviceWatcher::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Once per type chosen: a device that fails to open sends a change of its own.
    const auto typeName = manager.getCurrentAudioDeviceType();
    if (typeName == lastTypeSeen)
        return;
    lastTypeSeen = typeName;
    openDefaultDeviceIfIdle();
}

void AudioDeviceWatcher::openDefaultDeviceIfIdle()
{
    if (manager.getCurrentAudioDevice() != nullptr)
        return;
    auto* type = manager.getCurrentDeviceTypeObject();
    if (type == nullptr)
        return;

    // A type chosen in the dialog starts from the list read at start, which may have been
    // empty (a JACK server started after the app): read it again and take its defaults.
    type->scanForDevices();
    const auto inputs = type->getDeviceNames (true);
    const auto outputs = type->getDeviceNames (false);
    if (inputs.isEmpty() && outputs.isEmpty())
        return;

    auto setup = manager.getAudioDeviceSetup();
    if (setup.inputDeviceName.isEmpty() && inputChannels > 0)
        setup.inputDeviceName = inputs[juce::jmax (0, type->getDefaultDeviceIndex (true))];
    if (setup.outputDeviceName.isEmpty())
        setup.outputDeviceName = outputs[juce::jmax (0, type->getDefaultDeviceIndex (false))];
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;

    manager.setAudioDeviceSetup (setup, true);
    check();
}

void AudioDeviceWatcher::setNotice (const juce::String& text)
{
    if (text == notice)
        return;
    notice = text;
    if (onNoticeChanged)
        onNoticeChanged();
}

} // namespace velquist
