#pragma once

#include "standalone/VelquistStandaloneWindow.h"

#include <memory>

namespace velquist
{

/** The stand-alone application: the framework's own, with Velquist's main window. Its name,
    version and settings file are the framework's ("Velquist.settings" in the user's settings
    folder). */
class VelquistStandaloneApp : public juce::JUCEApplication
{
public:
    VelquistStandaloneApp();

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override;
    void shutdown() override;
    void systemRequestedQuit() override;

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<VelquistStandaloneWindow> mainWindow;
};

} // namespace velquist
