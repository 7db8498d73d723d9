/*
 * Checks which saved states and preset files are accepted, and what they do to the parameters.
 * Most of the documents are written by hand as text and reach the loader as bare bytes, inside a
 * host's blob or from a file. A document refused as a whole must leave every parameter as it was,
 * while a single unreadable record costs only that record. Processors are first given non-default
 * values from a numbered set, so that a lost, reset or wrongly applied value shows when the
 * snapshots are compared.
 */
#include "processor/StateLoader.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/ParameterSnapshot.h"

#include <functional>
#include <gtest/gtest.h>

namespace
{
using namespace velquist;

// The bytes are copied as they are, so broken text reaches the loader unchanged. The stored length
// counts the closing zero: the 8 characters of "amount=5" store 9 and make a blob of 4 + 4 + 9 =
// 17 bytes.
juce::MemoryBlock wrapText (const std::string& xmlText)
{
    // copyXmlToBinary's layout, built by hand so that text the framework would not write can
    // be wrapped too.
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) xmlText.size() + 1);
    out.write (xmlText.data(), xmlText.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** A root holding elements nested to this depth (the root counts as one level). */
std::string nested (int depth, const std::string& inner = {})
{
    // Both loops start at 1 because the root is the first level. A depth of 3 gives the root with
    // two nested <a> elements, and an element passed as inner then sits on level 4.
    std::string text = "<VelquistState>";
    for (int i = 1; i < depth; ++i)
        text += "<a>";
    text += inner;
    for (int i = 1; i < depth; ++i)
        text += "</a>";
    return text + "</VelquistState>";
}

/** Runs the job on a thread with a small stack, as some hosts call the state functions, and
    says whether it came back. */
bool runsOnSmallStack (std::function<void()> job)
{
    struct SmallStackThread : juce::Thread
    {
        explicit SmallStackThread (std::function<void()> j)
            : juce::Thread ("small stack", 512 * 1024)
            , job (std::move (j))
        {
        }
        void run() override
        {
            job();
            // Reached only if the job returns. The flag is atomic because this thread writes it
            // and the waiting thread reads it.
            finished = true;
        }
        std::function<void()> job;
        std::atomic<bool> finished{ false };
    } thread (std::move (job));
    thread.startThread();
    // The wait gives up after 20 seconds, so a job that hangs counts as a failure too. Because the
    // caller waits here, a job may refer to the caller's local variables.
    return thread.waitForThreadToExit (20000) && thread.finished;
}
} // namespace

TEST (StateLoader, DeepNestingIsRefusedBeforeParsingEvenOnASmallStack)
{
    // 100000 levels in 700 KB: the framework's parser recurses once per level and overflows a
    // 512 KB stack at about 5000.
    const auto deep = nested (100000, R"(<PARAM id="mix" value="3"/>)");
    // At about 700 KB the text stays under the 1 MB document limit, so it is the depth that gets
    // it refused and not the size.
    const auto blob = wrapText (deep);

    VelquistAudioProcessor processor;
    const auto before = test::setNonDefaultValues (processor, 7);
    ASSERT_TRUE (
        runsOnSmallStack ([&] { processor.setStateInformation (blob.getData(), (int) blob.getSize()); }));
    // setStateInformation returns nothing, so unchanged parameters are the visible sign that the
    // blob was refused. An empty text from describeDifferences means that the two sets agree.
    EXPECT_EQ (test::describeDifferences (before, test::snapshotParameters (processor)), "");

    const auto file = juce::File::createTempFile (".xml");
    ASSERT_TRUE (file.replaceWithData (deep.data(), deep.size()));
    juce::String refusal;
    // The preset path reports its refusal as text, and an empty text means the file was loaded.
    ASSERT_TRUE (
        runsOnSmallStack ([&] { refusal = StateLoader (processor.parameters).loadPresetFile (file); }));
    file.deleteFile();
    EXPECT_TRUE (refusal.contains ("nested deeper than 64 levels")) << refusal;
    EXPECT_EQ (test::describeDifferences (before, test::snapshotParameters (processor)), "");

    // At the limit a document still loads; its one extra level is refused.
    StateLoader loader (processor.parameters);
    const auto atLimit = nested (StateLoader::maxNestingDepth);
    EXPECT_TRUE (loader.fromBytes (atLimit.data(), atLimit.size()).isValid());
    // The added element sits inside the innermost <a>, one level past the limit. It closes itself,
    // so this also shows that such an element counts as a level.
    const auto overLimit = nested (StateLoader::maxNestingDepth, "<b/>");
    EXPECT_FALSE (loader.fromBytes (overLimit.data(), overLimit.size()).isValid());
}

TEST (StateLoader, RefusesWholeDocumentsItCannotReadSafely)
{
    const juce::String param = R"(<PARAM id="mix" value="3"/>)";
    // The first text is written in pieces because two question marks followed by > form a trigraph
    // in older C++ and would be read as a brace. In the UTF-8 case, C3 must be followed by a byte
    // from 80 to BF, which 28 is not. Two cases put "/>" inside a comment or quotes, where a
    // simple count of closings would take it for the end of an element.
    const struct
    {
        const char* name;
        std::string bytes;
        const char* refusal;
    } cases[] = {
        { "instruction inside an element",
          "<?"
          "?><e><?"
          "?>t",
          "processing instruction" },
        { "instruction after the root", ("<VelquistState>" + param + "</VelquistState><?x?>x").toStdString(),
          "processing instruction" },
        { "invalid UTF-8", std::string ("<VelquistState note=\"\xC3\x28\">") + "</VelquistState>",
          "not UTF-8" },
        { "a document type", "<!DOCTYPE v [<!ENTITY e \"<a><a>\">]><VelquistState>&e;</VelquistState>",
          "document type" },
        { "an entity of its own", "<VelquistState>&<a><a>;</VelquistState>", "entity" },
        { "a comment that hides no close", "<VelquistState><a <!-- /> -->>", "not well-formed" },
        { "quotes that hide no close", "<VelquistState><a x=\"/>\"></VelquistState>", "not well-formed" },
        { "an unterminated root", "<VelquistState>" + param.toStdString(), "not well-formed" },
        { "plain text", "amount=5", "not well-formed" },
        { "another root", "<OtherPlugin>" + param.toStdString() + "</OtherPlugin>",
          "root element is <OtherPlugin>" },
        { "over 1 MB", "<VelquistState note=\"" + std::string (StateLoader::maxDocumentBytes, 'x') + "\"/>",
          "larger" },
    };

    VelquistAudioProcessor processor;
    StateLoader loader (processor.parameters);
    for (const auto& c : cases)
    {
        const auto loaded = loader.fromBytes (c.bytes.data(), c.bytes.size());
        EXPECT_FALSE (loaded.isValid()) << c.name;
        // The wording is checked as well, so that a document refused for some other reason does
        // not pass. The oversized one, for example, also has a root attribute that is too long,
        // but must be refused as larger.
        EXPECT_TRUE (loaded.refusal.contains (c.refusal)) << c.name << ": " << loaded.refusal;

        // The same text in a host's blob is refused the same way.
        const auto blob = wrapText (c.bytes);
        // The invalid UTF-8 case is tried only as bare bytes. For the others the blob check asks
        // just for a refusal, not for its wording.
        if (juce::CharPointer_UTF8::isValidString (c.bytes.data(), (int) c.bytes.size()))
        {
            EXPECT_FALSE (loader.fromStateBlob (blob.getData(), blob.getSize()).isValid()) << c.name;
        }
    }
}

TEST (StateLoader, RecordsItCannotReadAreLeftOutAndTheirParametersKept)
{
    VelquistAudioProcessor processor;
    auto expected = test::setNonDefaultValues (processor, 9);
    // One character over the limit, so this attribute is dropped while the short note beside it is
    // kept.
    const juce::String longNote (juce::String::repeatedString ("x", StateLoader::maxRootAttributeLength + 1));
    const auto document = R"(<velquiststate presetIndex="4" note="second verse" huge=")" + longNote +
                          R"(">)" +
                          R"(<PARAM id="mix" value="abc"/>)"
                          R"(<PARAM id="reverb" value=""/>)"
                          R"(<PARAM id="bypass" value="true"/>)"
                          R"(<PARAM id="delay" value="0x10"/>)"
                          R"(<PARAM id="tone"/>)"
                          R"(<FOO id="amount" value="5"/>)"
                          R"(<PARAM id="humanize" value=" 61.5 "/>)"
                          R"(<PARAM id="humanize" value="10"/>)"
                          R"(<PARAM id="formant" value="-1.0e-06"/>)"
                          R"(<param id="transpose" value="+5"/>)"
                          R"(<PARAM id="retuneSpeed" value="inf"/>)"
                          R"(<PARAM id="compress" value="500"/>)"
                          R"(<PARAM id="wobble" value="3"/>)"
                          R"(</velquiststate>)";
    const auto blob = wrapText (document.toStdString());

    const auto loaded = StateLoader (processor.parameters).fromStateBlob (blob.getData(), blob.getSize());
    ASSERT_TRUE (loaded.isValid()) << loaded.refusal;
    // The loader hands back a tree, and the parameters are compared only after the processor has
    // adopted it.
    processor.adoptLoadedState (loaded.tree);

    // These four are the only parameters the document may change. 61.5 is accepted despite the
    // spaces around it and wins over the later record with 10, "+5" is read from a lower-case
    // element, and 500 is limited to the top of the range, 100.
    expected["humanize"] = 61.5f;
    expected["formant"] = 0.0f; // snapped to the knob's steps
    expected["transpose"] = 5.0f;
    expected["compress"] = 100.0f;
    EXPECT_EQ (test::describeDifferences (expected, test::snapshotParameters (processor)), "");
    EXPECT_EQ (processor.getCurrentProgram(), 4);
    // The document spells its root in lower case, but the adopted state carries the proper name.
    EXPECT_EQ (processor.parameters.state.getType().toString(), "VelquistState");
    EXPECT_EQ (processor.parameters.state.getProperty ("note").toString(), "second verse");
    EXPECT_FALSE (processor.parameters.state.hasProperty ("huge"));

    const auto leftOut = loaded.leftOut.joinIntoString ("\n");
    for (const auto* what :
         { "mix: \"abc\" is not a number", "reverb: \"\" is not a number", "bypass: \"true\" is not a number",
           "delay: \"0x10\" is not a number", "tone: no value", "<FOO>: not a parameter",
           "humanize: a second record", "retuneSpeed: \"inf\"", "id=\"wobble\">: no such parameter",
           "huge: longer than 4096" })
        EXPECT_TRUE (leftOut.contains (what)) << what << " missing in\n" << leftOut;
    // The exact count shows that nothing else is reported: values that were merely limited or
    // snapped, such as 500 or -1.0e-06, are not among those left out.
    EXPECT_EQ (loaded.leftOut.size(), 10) << leftOut;
}

TEST (StateLoader, SavedStatesAndPresetFilesLoadAsTheFrameworkReadsThem)
{
    // What a stored value came to before there was a loader of our own: the framework's
    // reading of the first record of each id, limited to the parameter's range.
    const auto frameworkReading = [] (const juce::XmlElement& xml, VelquistAudioProcessor& into)
    {
        const auto tree = juce::ValueTree::fromXml (xml);
        for (auto* parameter : into.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            // Finds the first child with this id. If there is none, the result is an invalid tree
            // without properties, and the parameter keeps its value.
            const auto record = tree.getChildWithProperty ("id", ranged->getParameterID());
            if (record.hasProperty ("value"))
                ranged->setValueNotifyingHost (ranged->convertTo0to1 ((float) record.getProperty ("value")));
        }
    };

    const juce::File corpus{ VELQUIST_FUZZ_CORPUS_DIR };
    int compared = 0;
    juce::Array<juce::File> documents;
    for (const auto* folder : { "state", "preset" })
        documents.addArray (corpus.getChildFile (folder).findChildFiles (juce::File::findFiles, true));
    for (const auto& file : documents)
    {
        // The fuzzer's finds are mangled documents; the other seeds are real shapes.
        if (file.getFileName().startsWith ("crash-") || file.getFileName().startsWith ("hang-"))
            continue;
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        // A seed may be a host's blob or plain XML. The blob reading gives null when the header is
        // absent, and the bytes are then parsed as text.
        auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
        if (xml == nullptr)
            xml = juce::parseXML (bytes.toString());
        ASSERT_NE (xml, nullptr) << file.getFileName();

        VelquistAudioProcessor viaLoader, viaFramework;
        // Both processors start from the same values, so a parameter that a document does not
        // mention must stay equal in both. If one path reset it, the comparison would show it.
        test::setNonDefaultValues (viaLoader, 13);
        test::setNonDefaultValues (viaFramework, 13);
        const auto loaded = StateLoader (viaLoader.parameters).fromFile (file);
        ASSERT_TRUE (loaded.isValid()) << file.getFileName() << ": " << loaded.refusal;
        viaLoader.adoptLoadedState (loaded.tree);
        frameworkReading (*xml, viaFramework);
        EXPECT_EQ (test::describeDifferences (test::snapshotParameters (viaFramework),
                                              test::snapshotParameters (viaLoader)),
                   "")
            << file.getFileName();
        // One seed is allowed to have records left out, though its parameters must still match the
        // framework's reading.
        EXPECT_TRUE (loaded.leftOut.isEmpty() || file.getFileName() == "hand-edited.xml")
            << file.getFileName() << ": " << loaded.leftOut.joinIntoString ("; ");
        ++compared;
    }
    // A missing or empty corpus folder would otherwise let the test pass without comparing
    // anything.
    EXPECT_GE (compared, 20);
}

TEST (StateLoader, EveryRootAttributeTheFrameworkWritesComesBackUnchanged)
{
    // Whatever a user's note holds, the framework escapes it; the loader must read all of that.
    const juce::String note = juce::CharPointer_UTF8 (
        "sung & \"loud\" <b> 'x' \xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\r\n\ttab ]]> ?> -->");
    VelquistAudioProcessor source;
    test::setNonDefaultValues (source, 17);
    source.parameters.state.setProperty ("note", note, nullptr);
    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    // This processor starts at its defaults and the source does not, so equal snapshots mean that
    // the values came through the blob.
    VelquistAudioProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (restored.parameters.state.getProperty ("note").toString(), note);
    EXPECT_EQ (
        test::describeDifferences (test::snapshotParameters (source), test::snapshotParameters (restored)),
        "");

    const auto file = juce::File::createTempFile (".xml");
    // The same state also goes through a text file, which has no blob header and takes the preset
    // path. copyState() brings the current parameter values into the tree before it is written.
    ASSERT_TRUE (source.parameters.copyState().createXml()->writeTo (file));
    VelquistAudioProcessor loaded;
    EXPECT_EQ (StateLoader (loaded.parameters).loadPresetFile (file), "");
    file.deleteFile();
    EXPECT_EQ (loaded.parameters.state.getProperty ("note").toString(), note);
}
