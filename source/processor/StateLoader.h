#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace velquist
{

/** What a stored state or preset file gives the parameter tree: the tree to adopt, or why the
    document was refused. */
struct LoadedState
{
    /** Root of the tree's type with one record per parameter, in the live order, each at the
        value the parameter will hold once loaded; invalid when the document was refused. */
    juce::ValueTree tree;
    /** Why the document was refused, as a phrase ("it is nested deeper than 64 levels"); empty
        when the tree is valid. */
    juce::String refusal;
    /** False when a file was refused before it was read (missing, a folder, too large, not a
        regular file): the refusal is then about the file, not its content. */
    bool wasRead = true;
    /** The records and root attributes that were left out, one phrase each. */
    juce::StringArray leftOut;

    bool isValid() const { return tree.isValid(); }
};

/** The one reader of saved plug-in states (the framework's binary wrapping of the XML) and user
    preset files (the bare XML), for the processor, the editor and the renderer.

    A document is refused whole when it cannot be read safely or is not ours: larger than
    maxDocumentBytes, not UTF-8 (UTF-16 with a byte order mark aside), a processing instruction
    after the root element starts, a document type declaration, an entity other than XML's own
    and character references, nesting deeper than maxNestingDepth, malformed XML, or a root
    other than the tree's type (letter case aside). JUCE's parser only sees text that passed
    these checks: it recurses once per nesting level, loops for good on an instruction inside
    an element and reads past invalid UTF-8.

    Inside a readable document, a record that cannot be read is left out and its parameter keeps
    its live value, as does every parameter the document does not list: an element that is not
    a PARAM, an unknown, missing or repeated id (the first record of an id counts), a value that
    is missing, not a decimal number or not finite. Root attributes are kept (a saved state's
    presetIndex, notes in a preset file) unless longer than maxRootAttributeLength or beyond the
    first maxRootAttributes. Values are limited to each parameter's range and snapped.

    Message thread, or the caller's thread for a host's state call (reads the live state under
    the tree's lock). */
class StateLoader
{
public:
    static constexpr int maxDocumentBytes = 1 << 20;
    static constexpr int maxNestingDepth = 64;
    static constexpr int maxRootAttributes = 64;
    static constexpr int maxRootAttributeLength = 4096;

    explicit StateLoader (juce::AudioProcessorValueTreeState& parameters);

    /** A blob as getStateInformation writes it. */
    LoadedState fromStateBlob (const void* data, size_t numBytes) const;

    /** A file's bytes: a state blob or the XML text of a preset. */
    LoadedState fromBytes (const void* data, size_t numBytes) const;

    /** A file holding either kind. Folders, missing and empty files, devices and pipes (which
        report no size) and files over maxDocumentBytes are refused without being opened. */
    LoadedState fromFile (const juce::File& file) const;

    /** Loads a user preset file (or a saved state file) into the parameter tree: its parameters
        only, the program index untouched (a presetIndex attribute merely stays on the live
        root). Returns why it was refused, empty when it loaded; a refused file changes
        nothing. Message thread. */
    juce::String loadPresetFile (const juce::File& file) const;

    /** Why JUCE's XML parser must not be handed this text (numBytes bytes, or up to a null byte),
        empty if it may. Any thread. */
    static juce::String checkXmlText (const char* text, size_t numBytes);

private:
    LoadedState fromXmlText (const juce::String& text) const;
    LoadedState fromElement (const juce::XmlElement& root) const;

    juce::AudioProcessorValueTreeState& parameters;
};

} // namespace velquist
