#include "StateLoader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace velquist
{

namespace
{
constexpr juce::uint32 stateBlobMagic = 0x21324356; // copyXmlToBinary's header word
constexpr size_t stateBlobHeaderBytes = 8;          // the magic word, then the text length

// The parameter tree's own names for its per-parameter records.
const char* const parameterTag = "PARAM";
const juce::Identifier parameterIdProperty{ "id" };
const juce::Identifier parameterValueProperty{ "value" };

const juce::String tooLarge = "it is larger than any Velquist state (over " +
                              juce::String (StateLoader::maxDocumentBytes / (1 << 20)) + " MB)";

/** The text's length up to its first null byte, at most numBytes. */
size_t lengthUpToNull (const char* text, size_t numBytes)
{
    const auto* nul = static_cast<const char*> (std::memchr (text, 0, numBytes));
    return nul == nullptr ? numBytes : (size_t) (nul - text);
}

bool isXmlSpace (char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

// The characters JUCE's parser takes into tag and attribute names, ASCII only: a name with any
// other character is refused rather than guessed at.
bool isNameChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':';
}

/** Walks XML text the way JUCE's XmlDocument does, building nothing and keeping count of the
    nesting, so that the parser is only handed documents whose recursion is bounded. Every
    path on which the parser would report an error is refused here, so the two cannot drift
    apart on text that is accepted. Linear in the text's length. */
class XmlShapeCheck
{
public:
    XmlShapeCheck (const char* text, size_t length)
        : p (text)
        , end (text + length)
    {
    }

    juce::String run()
    {
        if (!skipSpace())
            return failure;
        if (startsWith ("<!DOCTYPE") || startsWith ("<!doctype"))
            return "it has a document type declaration";
        if (at (0) != '<')
            return malformed();

        int depth = 0;
        for (;;)
        {
            // At the '<' of an element.
            ++p;
            if (!isNameChar (at (0)))
                return malformed();
            skipName();
            if (++depth > StateLoader::maxNestingDepth)
                return "it is nested deeper than " + juce::String (StateLoader::maxNestingDepth) + " levels";

            bool hasChildren = false;
            for (;;)
            {
                if (!skipSpace())
                    return failure;
                const char c = at (0);
                if (c == '/' && at (1) == '>')
                {
                    p += 2;
                    break;
                }
                if (c == '>')
                {
                    ++p;
                    hasChildren = true;
                    break;
                }
                if (!isNameChar (c))
                    return malformed();
                skipName();
                if (!skipSpace())
                    return failure;
                if (at (0) != '=')
                    return malformed();
                ++p;
                if (!skipSpace())
                    return failure;
                if (!skipQuotedString())
                    return failure;
            }

            if (!hasChildren)
                --depth;

            // Children of the innermost open element, until one opens or the element closes.
            bool opensChild = false;
            while (depth > 0 && !opensChild)
            {
                if (!skipSpace())
                    return failure;
                if (p == end)
                    return malformed();
                if (at (0) == '<')
                {
                    if (at (1) == '/')
                    {
                        // The parser takes any closing tag as the open element's.
                        const auto* close =
                            static_cast<const char*> (std::memchr (p, '>', (size_t) (end - p)));
                        if (close == nullptr)
                            return malformed();
                        p = close + 1;
                        --depth;
                    }
                    else if (startsWith ("<![CDATA["))
                    {
                        p += 9;
                        if (!skipPast ("]]>"))
                            return malformed();
                    }
                    else
                    {
                        opensChild = true;
                    }
                    continue;
                }
                if (!skipText())
                    return failure;
            }
            if (depth == 0)
                return {}; // the parser stops after the root element
        }
    }

private:
    char at (size_t k) const { return (size_t) (end - p) > k ? p[k] : 0; }

    bool startsWith (const char* prefix) const
    {
        const auto n = std::strlen (prefix);
        return (size_t) (end - p) >= n && std::memcmp (p, prefix, n) == 0;
    }

    bool startsWithIgnoringCase (const char* prefix) const
    {
        const auto n = std::strlen (prefix);
        if ((size_t) (end - p) < n)
            return false;
        for (size_t i = 0; i < n; ++i)
        {
            // Both sides as unsigned characters: juce_wchar is unsigned on some platforms.
            const auto wanted = (juce::juce_wchar) (unsigned char) prefix[i];
            if (juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) p[i]) != wanted)
                return false;
        }
        return true;
    }

    /** Moves past the next occurrence of the terminator; false if there is none. */
    bool skipPast (const char* terminator)
    {
        const auto n = std::strlen (terminator);
        for (auto* q = p; (size_t) (end - q) >= n; ++q)
            if (std::memcmp (q, terminator, n) == 0)
            {
                p = q + n;
                return true;
            }
        return false;
    }

    void skipName()
    {
        while (p < end && isNameChar (*p))
            ++p;
    }

    juce::String malformed()
    {
        failure = "it is not well-formed XML";
        return failure;
    }

    bool fail (const juce::String& why)
    {
        failure = why;
        return false;
    }

    /** White space, comments and (before the root) processing instructions, as the parser
        skips them between tokens. */
    bool skipSpace()
    {
        for (;;)
        {
            while (p < end && isXmlSpace (*p))
                ++p;
            if (at (0) != '<')
                return true;
            if (at (1) == '!' && at (2) == '-' && at (3) == '-')
            {
                p += 4;
                if (!skipPast ("-->"))
                    return fail ("it is not well-formed XML");
                continue;
            }
            if (at (1) == '?')
            {
                p += 2;
                if (!skipPast ("?>"))
                    return fail ("it is not well-formed XML");
                continue;
            }
            return true;
        }
    }

    /** An entity after its '&': XML's five and character references only. The parser would
        expand any other name it finds up to the next ';' into markup of its own. */
    bool skipEntity()
    {
        ++p;
        for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            if (startsWithIgnoringCase (name))
            {
                p += std::strlen (name);
                return true;
            }
        if (at (0) != '#')
            return fail ("it uses an entity that XML does not define");
        ++p;
        const bool hex = at (0) == 'x' || at (0) == 'X';
        if (hex)
            ++p;
        int digits = 0;
        for (; at (0) != ';'; ++p)
        {
            const char c = at (0);
            const bool isDigit =
                (c >= '0' && c <= '9') ||
                (hex && juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) c) >= 0);
            if (!isDigit || ++digits > (hex ? 8 : 12))
                return fail ("it is not well-formed XML");
        }
        if (digits == 0)
            return fail ("it is not well-formed XML");
        ++p;
        return true;
    }

    bool skipQuotedString()
    {
        const char quote = at (0);
        if (quote != '"' && quote != '\'')
            return fail ("it is not well-formed XML");
        ++p;
        for (;;)
        {
            if (p == end)
                return fail ("it is not well-formed XML");
            if (*p == quote)
            {
                ++p;
                return true;
            }
            if (*p == '&')
            {
                if (!skipEntity())
                    return false;
            }
            else
            {
                ++p;
            }
        }
    }

    /** Character data up to the next markup, comments inside it included. */
    bool skipText()
    {
        for (;;)
        {
            if (p == end)
                return fail ("it is not well-formed XML");
            if (*p == '<')
            {
                if (at (1) == '!' && at (2) == '-' && at (3) == '-')
                {
                    p += 4;
                    if (!skipPast ("-->"))
                        return fail ("it is not well-formed XML");
                    continue;
                }
                return true;
            }
            if (*p == '&')
            {
                if (!skipEntity())
                    return false;
            }
            else
            {
                ++p;
            }
        }
    }

    const char* p;
    const char* const end;
    juce::String failure;
};

/** Fuzzing found that the parser never returns from a processing instruction followed by text
    inside an element; nothing a JUCE writer produces has one after the root starts. */
bool hasInstructionAfterRootStart (const char* text, size_t length)
{
    bool insideRoot = false;
    for (size_t i = 0; i + 1 < length; ++i)
    {
        if (text[i] != '<')
            continue;
        const char next = text[i + 1];
        if (next == '?' && insideRoot)
            return true;
        if (next != '?' && next != '!')
            insideRoot = true;
    }
    return false;
}

/** A decimal number as the framework writes values ("95.0", "-9.300000190734863", "1.0e-06"),
    white space around it allowed. Anything else ("abc", "", "true", "0x10", "1,5") is not
    taken for a number: the framework would read it as 0 or as its first digits. */
bool isDecimalNumber (const juce::String& text)
{
    const auto t = text.trim();
    const auto* s = t.toRawUTF8();
    const auto digitsAt = [] (const char*& q)
    {
        const auto* start = q;
        while (*q >= '0' && *q <= '9')
            ++q;
        return q != start;
    };
    if (*s == '+' || *s == '-')
        ++s;
    bool mantissa = digitsAt (s);
    if (*s == '.')
    {
        ++s;
        mantissa = digitsAt (s) || mantissa;
    }
    if (!mantissa)
        return false;
    if (*s == 'e' || *s == 'E')
    {
        ++s;
        if (*s == '+' || *s == '-')
            ++s;
        if (!digitsAt (s))
            return false;
    }
    return *s == 0;
}

juce::String quoted (const juce::String& text, int maxLength = 40)
{
    return "\"" + (text.length() > maxLength ? text.substring (0, maxLength) + "..." : text) + "\"";
}
} // namespace

StateLoader::StateLoader (juce::AudioProcessorValueTreeState& parametersToLoad)
    : parameters (parametersToLoad)
{
}

juce::String StateLoader::checkXmlText (const char* text, size_t numBytes)
{
    const auto length = text == nullptr ? size_t{ 0 } : lengthUpToNull (text, numBytes);
    if (length > (size_t) maxDocumentBytes)
        return tooLarge;
    if (!juce::CharPointer_UTF8::isValidString (text, (int) length))
        return "it is not UTF-8 text";
    if (hasInstructionAfterRootStart (text, length))
        return "it has a processing instruction inside the document";
    return XmlShapeCheck (text, length).run();
}

LoadedState StateLoader::fromStateBlob (const void* data, size_t numBytes) const
{
    LoadedState refused;
    if (data == nullptr || numBytes <= stateBlobHeaderBytes ||
        juce::ByteOrder::littleEndianInt (data) != stateBlobMagic)
    {
        refused.refusal = "it is not a Velquist plug-in state";
        return refused;
    }

    // The text as the framework reads it back: the stored length, cut at the blob's end.
    const auto* text = static_cast<const char*> (data) + stateBlobHeaderBytes;
    const auto storedLength = juce::ByteOrder::littleEndianInt (text - 4);
    const auto length = std::min ((size_t) storedLength, numBytes - stateBlobHeaderBytes);
    if (storedLength == 0 || (storedLength & 0x80000000u) != 0)
    {
        refused.refusal = "it is not a Velquist plug-in state";
        return refused;
    }
    if (const auto why = checkXmlText (text, length); why.isNotEmpty())
    {
        refused.refusal = why;
        return refused;
    }
    return fromXmlText (juce::String::fromUTF8 (text, (int) lengthUpToNull (text, length)));
}

LoadedState StateLoader::fromBytes (const void* data, size_t numBytes) const
{
    if (numBytes > stateBlobHeaderBytes && juce::ByteOrder::littleEndianInt (data) == stateBlobMagic)
        return fromStateBlob (data, numBytes);

    LoadedState refused;
    if (numBytes > (size_t) maxDocumentBytes)
    {
        refused.refusal = tooLarge;
        return refused;
    }
    const auto* bytes = static_cast<const char*> (data);
    if (numBytes >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes) ||
                          juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes)))
    {
        // Decoded first, then checked as the UTF-8 that the parser will see.
        const auto text = juce::String::createStringFromData (bytes, (int) numBytes);
        const auto* utf8 = text.toRawUTF8();
        if (const auto why = checkXmlText (utf8, std::strlen (utf8)); why.isNotEmpty())
        {
            refused.refusal = why;
            return refused;
        }
        return fromXmlText (text);
    }

    if (numBytes >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes))
    {
        bytes += 3;
        numBytes -= 3;
    }
    if (const auto why = checkXmlText (bytes, numBytes); why.isNotEmpty())
    {
        refused.refusal = why;
        return refused;
    }
    return fromXmlText (juce::String::fromUTF8 (bytes, (int) lengthUpToNull (bytes, numBytes)));
}

LoadedState StateLoader::fromFile (const juce::File& file) const
{
    LoadedState refused;
    if (file.getFullPathName().isEmpty() || !file.exists())
        refused.refusal = "no such file";
    else if (file.isDirectory())
        refused.refusal = "it is a folder";
    else if (file.getSize() == 0)
        // Devices and pipes report no size either: never opened, so a pipe cannot block and a
        // device cannot be read without end.
        refused.refusal = "it is empty or not a regular file";
    else if (file.getSize() > maxDocumentBytes)
        refused.refusal = tooLarge;
    refused.wasRead = false;
    if (refused.refusal.isNotEmpty())
        return refused;

    // Read no further than the limit, should the file grow meanwhile.
    juce::FileInputStream stream (file);
    juce::MemoryBlock bytes;
    if (!stream.openedOk() || stream.readIntoMemoryBlock (bytes, maxDocumentBytes + 1) == 0)
    {
        refused.refusal = "it cannot be read";
        return refused;
    }
    return fromBytes (bytes.getData(), bytes.getSize());
}

juce::String StateLoader::loadPresetFile (const juce::File& file) const
{
    const auto loaded = fromFile (file);
    if (loaded.isValid())
        parameters.replaceState (loaded.tree);
    return loaded.refusal;
}

LoadedState StateLoader::fromXmlText (const juce::String& text) const
{
    LoadedState refused;
    const auto xml = juce::parseXML (text);
    if (xml == nullptr)
    {
        refused.refusal = "it is not well-formed XML";
        return refused;
    }
    return fromElement (*xml);
}

LoadedState StateLoader::fromElement (const juce::XmlElement& root) const
{
    LoadedState loaded;
    const auto stateType = parameters.state.getType().toString();
    if (!root.getTagName().equalsIgnoreCase (stateType))
    {
        loaded.refusal =
            "its root element is <" + root.getTagName().substring (0, 40) + ">, not <" + stateType + ">";
        return loaded;
    }

    // A root in other letter case is accepted, but the tree keeps its exact type: A/B compares
    // it and every later save is named after it. The root's attributes go through the
    // framework's own reading (a "base64:" value becomes binary data, as it always has).
    juce::XmlElement rootAttributes (stateType);
    for (int i = 0; i < root.getNumAttributes(); ++i)
    {
        const auto& name = root.getAttributeName (i);
        const auto& value = root.getAttributeValue (i);
        if (i >= maxRootAttributes)
            loaded.leftOut.add ("the root attribute " + name.substring (0, 40) + ": more than " +
                                juce::String (maxRootAttributes) + " attributes");
        else if (value.length() > maxRootAttributeLength || name.length() > maxRootAttributeLength)
            loaded.leftOut.add ("the root attribute " + name.substring (0, 40) + ": longer than " +
                                juce::String (maxRootAttributeLength) + " characters");
        else
            rootAttributes.setAttribute (name, value);
    }
    juce::ValueTree restored = juce::ValueTree::fromXml (rootAttributes);

    // The first record of each parameter, in document order.
    std::map<juce::String, const juce::XmlElement*> records;
    for (const auto* child : root.getChildIterator())
    {
        if (child->isTextElement())
            continue;
        const auto id = child->getStringAttribute (parameterIdProperty);
        if (!child->getTagName().equalsIgnoreCase (parameterTag))
            loaded.leftOut.add ("<" + child->getTagName().substring (0, 40) + ">: not a parameter");
        else if (id.isEmpty() || parameters.getParameter (id) == nullptr)
            loaded.leftOut.add ("<" + child->getTagName() + " id=" + quoted (id) + ">: no such parameter");
        else if (!records.emplace (id, child).second)
            loaded.leftOut.add (id + ": a second record");
    }

    for (const auto& liveRecord : parameters.copyState())
    {
        auto record = liveRecord.createCopy();
        const auto id = liveRecord.getProperty (parameterIdProperty).toString();
        auto* parameter = parameters.getParameter (id);
        const auto found = records.find (id);
        if (parameter != nullptr && found != records.end())
        {
            const auto* stored = found->second;
            const auto text = stored->getStringAttribute (parameterValueProperty);
            const auto value = text.getFloatValue();
            if (!stored->hasAttribute (parameterValueProperty.toString()))
                loaded.leftOut.add (id + ": no value");
            else if (!isDecimalNumber (text) || !std::isfinite (value))
                loaded.leftOut.add (id + ": " + quoted (text) + " is not a number");
            else
                record.setProperty (parameterValueProperty,
                                    parameter->convertFrom0to1 (parameter->convertTo0to1 (value)), nullptr);
        }
        restored.appendChild (record, nullptr);
    }
    loaded.tree = restored;
    return loaded;
}

} // namespace velquist
