/*
 * Runs the stand-alone program from start to quit: the constructor says where the settings live,
 * initialise opens the main window on them, and shutdown closes it and saves. A request to quit
 * first stores the plugin's state, then repeats itself while modal components are still being
 * cancelled. The window works on settings that appProperties owns, so it has to go before they do.
 */
#include "VelquistStandaloneApp.h"

namespace velquist
{

VelquistStandaloneApp::VelquistStandaloneApp()
{
    // Where and how the framework's own stand-alone app keeps its settings, so that existing
    // settings files stay valid.
    juce::PropertiesFile::Options options;
    options.applicationName = getApplicationName();
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
#else
    options.folderName = "";
#endif
    appProperties.setStorageParameters (options);
}

const juce::String VelquistStandaloneApp::getApplicationName()
{
    return juce::CharPointer_UTF8 (JucePlugin_Name);
}

const juce::String VelquistStandaloneApp::getApplicationVersion()
{
    return JucePlugin_VersionString;
}

void VelquistStandaloneApp::initialise (const juce::String&)
{
    mainWindow =
        std::make_unique<VelquistStandaloneWindow> (getApplicationName(), appProperties.getUserSettings());
    mainWindow->setVisible (true);
}

void VelquistStandaloneApp::shutdown()
{
    // The window goes first because its destructor writes the editor's width and height into the
    // settings, which the next line saves.
    mainWindow = nullptr;
    appProperties.saveIfNeeded();
}

void VelquistStandaloneApp::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        mainWindow->pluginHolder->savePluginState();

    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        juce::Timer::callAfterDelay (100,
                                     []
                                     {
                                         // Looks the application up again, as it may have ended
                                         // within the 100 ms.
                                         if (auto* app = juce::JUCEApplicationBase::getInstance())
                                             app->systemRequestedQuit();
                                     });
    }
    else
    {
        quit();
    }
}

} // namespace velquist

// The framework's stand-alone wrapper asks for the application through this.
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new velquist::VelquistStandaloneApp();
}
