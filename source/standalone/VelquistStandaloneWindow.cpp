#include "VelquistStandaloneWindow.h"

#include "ui/Palette.h"

namespace velquist
{

namespace
{
const char* const editorWidthKey = "editorWidth";
const char* const editorHeightKey = "editorHeight";
// Right of the framework's Options button, which takes x 8 to 68 in the title bar.
constexpr int noticeLeft = 76;
constexpr int noticeRightMargin = 80;
} // namespace

VelquistStandaloneWindow::VelquistStandaloneWindow (const juce::String& title, juce::PropertySet* settings)
    : juce::StandaloneFilterWindow (
          title,
          juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          settings, false)
{
    restoreEditorSize();

    auto& holder = *getPluginHolder();
    watcher = std::make_unique<AudioDeviceWatcher> (holder.deviceManager, holder.getNumInputChannels(),
                                                    holder.getNumOutputChannels());
    watcher->onNoticeChanged = [this] { showNotice(); };
    juce::Component::addChildComponent (notice);
    // A start without the chosen device says so at once, not after the first check.
    watcher->check();
    showNotice();
}

VelquistStandaloneWindow::~VelquistStandaloneWindow()
{
    watcher = nullptr;
    // The framework keeps only the window's position; the size is the editor's.
    if (auto* settings = getPluginHolder()->settings.get())
        if (auto* processor = getAudioProcessor())
            if (auto* editor = processor->getActiveEditor())
            {
                settings->setValue (editorWidthKey, editor->getWidth());
                settings->setValue (editorHeightKey, editor->getHeight());
            }
}

void VelquistStandaloneWindow::restoreEditorSize()
{
    auto* settings = getPluginHolder()->settings.get();
    auto* processor = getAudioProcessor();
    auto* editor = processor != nullptr ? processor->getActiveEditor() : nullptr;
    if (settings == nullptr || editor == nullptr || !editor->isResizable())
        return;

    int width = settings->getIntValue (editorWidthKey, 0);
    int height = settings->getIntValue (editorHeightKey, 0);
    if (width <= 0 || height <= 0)
        return;
    if (auto* limits = editor->getConstrainer())
    {
        width = juce::jlimit (limits->getMinimumWidth(), limits->getMaximumWidth(), width);
        height = juce::jlimit (limits->getMinimumHeight(), limits->getMaximumHeight(), height);
    }
    // The window follows its content; then it is kept on the screen, where the framework put
    // it for the editor's first size.
    editor->setSize (width, height);
    setBoundsConstrained (getBounds());
}

void VelquistStandaloneWindow::buttonClicked (juce::Button*)
{
    // The framework's menu, with the settings dialog reading the device lists afresh first.
    juce::PopupMenu menu;
    menu.addItem (1, TRANS ("Audio/MIDI Settings..."));
    menu.addSeparator();
    menu.addItem (2, TRANS ("Save current state..."));
    menu.addItem (3, TRANS ("Load a saved state..."));
    menu.addSeparator();
    menu.addItem (4, TRANS ("Reset to default state"));

    menu.showMenuAsync (juce::PopupMenu::Options(),
                        [safe = juce::Component::SafePointer<VelquistStandaloneWindow> (this)] (int result)
                        {
                            if (safe == nullptr || result == 0)
                                return;
                            if (result == 1 && safe->watcher != nullptr)
                                safe->watcher->rescanNow();
                            safe->handleMenuResult (result);
                        });
}

void VelquistStandaloneWindow::resized()
{
    juce::StandaloneFilterWindow::resized();
    const int barHeight = getTitleBarHeight();
    // Over the title, which says less than the notice, and clear of the window's buttons.
    notice.setBounds (noticeLeft, 4, juce::jmax (0, getWidth() - noticeRightMargin - noticeLeft),
                      juce::jmax (0, barHeight - 8));
}

void VelquistStandaloneWindow::showNotice()
{
    const auto& text = watcher != nullptr ? watcher->getNotice() : juce::String();
    notice.text = text;
    notice.setTooltip (text);
    notice.setVisible (text.isNotEmpty());
    notice.repaint();
}

void VelquistStandaloneWindow::DeviceNotice::paint (juce::Graphics& g)
{
    g.setColour (Palette::amber);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (Palette::background);
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    g.drawText (text, getLocalBounds().reduced (8, 0), juce::Justification::centredLeft, true);
}

} // namespace velquist
