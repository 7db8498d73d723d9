/*
 * Hosts one LV2 plugin through lilv and measures the CPU time of each block it runs. UridMap hands
 * out the numeric ids that host and plugin share, and has to outlive the instance because the
 * plugin may call back into it. The constructor offers the features, gives the ports their memory,
 * connects them and activates the plugin. From then on setControl writes into the memory that a
 * control port reads, while queueProperty collects messages that the next runBlock forges into the
 * first atom input before running the plugin.
 */
#include "Lv2Instance.h"

// The LV2 headers that JUCE bundles (found first on the include path) warn under our flags.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#endif
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <cmath>
#include <cstring>
#include <ctime>

namespace velquist::bench
{

// Fills the two C structs that a plugin calls through. Both carry this object's address as their
// handle, so the map must stay where it was built while a plugin uses it.
UridMap::UridMap()
{
    mapData.handle = this;
    mapData.map = [] (LV2_URID_Map_Handle handle, const char* uri)
    { return static_cast<UridMap*> (handle)->map (uri); };
    unmapData.handle = this;
    unmapData.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID urid) -> const char*
    {
        auto* self = static_cast<UridMap*> (handle);
        // Ids start at 1 and the list at 0, hence the shift. Id 0 and ids never handed out give
        // null.
        return urid >= 1 && urid <= self->uris.size() ? self->uris[urid - 1].c_str() : nullptr;
    };
}

// Returns the same id for the same URI. A new one gets the list's length after the append, so the
// first URI is 1 and 0 stays LV2's "no id".
LV2_URID UridMap::map (const std::string& uri)
{
    if (auto found = ids.find (uri); found != ids.end())
        return found->second;
    uris.push_back (uri);
    return ids[uri] = (LV2_URID) uris.size();
}

namespace
{
// Bytes of each atom port's buffer: far more than a block's patch:Set messages take.
constexpr size_t atomBufferBytes = 64 * 1024;

// CPU time of the calling thread only: waiting and being preempted do not count, and neither does
// work the plugin does on other threads.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}
} // namespace

Lv2Instance::Lv2Instance (LilvWorld* world, const LilvPlugin* plugin, UridMap& uridMap, double sampleRate,
                          int maxBlockIn)
    : urids (uridMap)
    , maxBlock (maxBlockIn)
{
    // The options below hold pointers to these locals, which therefore have to live until the
    // instantiation returns.
    const int32_t minBlock = 1, maxBlock32 = maxBlock, nominal = maxBlock;
    const float rate = (float) sampleRate;
    const LV2_URID intType = urids.map (LV2_ATOM__Int), floatType = urids.map (LV2_ATOM__Float);
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType,
          &minBlock },
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType,
          &maxBlock32 },
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType,
          &nominal },
        { LV2_OPTIONS_INSTANCE, 0, urids.map ("http://lv2plug.in/ns/ext/parameters#sampleRate"),
          sizeof (float), floatType, &rate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    LV2_Feature mapFeature{ LV2_URID__map, urids.mapFeature() };
    LV2_Feature unmapFeature{ LV2_URID__unmap, urids.unmapFeature() };
    LV2_Feature optionsFeature{ LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    LV2_Feature boundedFeature{ LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // LV2 feature lists end with a null pointer, as the options array above ends with a zeroed
    // entry.
    const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    // On failure the instance stays null and no port is set up; runBlock must not be called then,
    // and the destructor does nothing.
    instance = lilv_plugin_instantiate (plugin, sampleRate, features);
    if (instance == nullptr)
        return;

    LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);

    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
    controls.assign (numPorts, 0.0f);
    // One zeroed buffer serves each port of an unknown kind: 8192 words plus one for each sample
    // of a block.
    silentPort.assign (atomBufferBytes / sizeof (uint64_t) + (size_t) maxBlock, 0);
    std::vector<float> defaults (numPorts, 0.0f);
    lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

    // Every buffer is sized before any port is connected, so no pointer moves afterwards.
    std::vector<std::pair<uint32_t, bool>> audioPorts;
    // Sorts the ports by class. Audio ports are only noted here with their direction and get their
    // buffers in the next loop; atom buffers are made of 64-bit words to give atoms their 8-byte
    // alignment.
    for (uint32_t p = 0; p < numPorts; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
        const bool isInput = lilv_port_is_a (plugin, port, inputClass);
        if (lilv_port_is_a (plugin, port, audioClass))
            audioPorts.emplace_back (p, isInput);
        else if (lilv_port_is_a (plugin, port, atomClass))
            (isInput ? atomInputs : atomOutputs)
                .emplace_back (p, std::vector<uint64_t> (atomBufferBytes / 8, 0));
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            // lilv reports NaN for a port without a default; such a port starts at 0.
            controls[p] = std::isnan (defaults[p]) ? 0.0f : defaults[p];
            controlIndexBySymbol[lilv_node_as_string (lilv_port_get_symbol (plugin, port))] = p;
        }
    }
    for (auto [index, isInput] : audioPorts)
        (isInput ? audioInputs : audioOutputs).emplace_back ((size_t) maxBlock, 0.0f);

    // The buffers were added in the order of audioPorts, so counting inputs and outputs separately
    // finds each port's own buffer. Ports in, out, in take input 0, output 0 and input 1.
    size_t in = 0, out = 0;
    for (auto [index, isInput] : audioPorts)
        lilv_instance_connect_port (instance, index,
                                    isInput ? audioInputs[in++].data() : audioOutputs[out++].data());
    for (auto& [index, buffer] : atomInputs)
        lilv_instance_connect_port (instance, index, buffer.data());
    for (auto& [index, buffer] : atomOutputs)
        lilv_instance_connect_port (instance, index, buffer.data());
    // Connects the port to its element of controls. That vector must never be resized afterwards,
    // or the plugin would use freed memory.
    for (auto& [symbol, index] : controlIndexBySymbol)
        lilv_instance_connect_port (instance, index, &controls[index]);
    // LV2 wants ports connected before the plugin runs, so the kinds not handled above get the
    // silent buffer.
    for (uint32_t p = 0; p < numPorts; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
        const bool known = lilv_port_is_a (plugin, port, audioClass) ||
                           lilv_port_is_a (plugin, port, atomClass) ||
                           lilv_port_is_a (plugin, port, controlClass);
        if (!known) // CV or other ports: a silent buffer
            lilv_instance_connect_port (instance, p, silentPort.data());
    }

    lilv_node_free (audioClass);
    lilv_node_free (controlClass);
    lilv_node_free (atomClass);
    lilv_node_free (inputClass);

    // Comes after the connections and before the first run; the destructor undoes it before
    // freeing the instance.
    lilv_instance_activate (instance);
}

Lv2Instance::~Lv2Instance()
{
    if (instance != nullptr)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
}

// Takes effect at the next run, when the plugin reads the connected value. The value is not
// clamped to the port's range, and an unknown symbol returns false and changes nothing.
bool Lv2Instance::setControl (const std::string& symbol, float value)
{
    auto found = controlIndexBySymbol.find (symbol);
    if (found == controlIndexBySymbol.end())
        return false;
    controls[found->second] = value;
    return true;
}

// An unknown symbol gives 0, which looks the same as a port whose value is 0. For an output port
// this is what the plugin last wrote.
float Lv2Instance::getControl (const std::string& symbol) const
{
    const auto found = controlIndexBySymbol.find (symbol);
    return found == controlIndexBySymbol.end() ? 0.0f : controls[found->second];
}

// Sends nothing yet. Queuing one property twice keeps both messages in order, so the later value
// arrives last.
void Lv2Instance::queueProperty (const std::string& propertyUri, float value)
{
    pendingProperties.emplace_back (urids.map (propertyUri), value);
}

// Rewrites the atom ports before each run. An input without messages still gets an empty sequence,
// as the last block's messages would otherwise be delivered again.
void Lv2Instance::forgePendingProperties()
{
    const LV2_URID sequenceType = urids.map (LV2_ATOM__Sequence);
    const LV2_URID chunkType = urids.map (LV2_ATOM__Chunk);
    for (size_t i = 0; i < atomInputs.size(); ++i)
    {
        auto& buffer = atomInputs[i].second;
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, urids.mapFeature());
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (buffer.data()), buffer.size() * 8);
        LV2_Atom_Forge_Frame sequenceFrame;
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
        // Properties go to the first (control) atom input only.
        if (i == 0)
        {
            for (auto [property, value] : pendingProperties)
            {
                LV2_Atom_Forge_Frame objectFrame;
                // Each message is stamped with frame 0, so the changes apply from the start of the
                // block.
                lv2_atom_forge_frame_time (&forge, 0);
                lv2_atom_forge_object (&forge, &objectFrame, 0, urids.map (LV2_PATCH__Set));
                lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, property);
                lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
                lv2_atom_forge_float (&forge, value);
                // Closes the object before the next event begins; the sequence itself is closed
                // after the last one.
                lv2_atom_forge_pop (&forge, &objectFrame);
            }
        }
        lv2_atom_forge_pop (&forge, &sequenceFrame);
        reinterpret_cast<LV2_Atom*> (buffer.data())->type = sequenceType;
    }
    pendingProperties.clear();
    // An LV2 host announces an output's capacity as a chunk of that size: 65536 bytes less the
    // 8-byte atom header is 65528. The plugin overwrites this header with its result, so it is
    // restored for each block.
    for (auto& [index, buffer] : atomOutputs)
    {
        auto* atom = reinterpret_cast<LV2_Atom*> (buffer.data());
        atom->type = chunkType;
        atom->size = (uint32_t) (buffer.size() * 8 - sizeof (LV2_Atom));
    }
}

// Copies the mono input to each audio input and returns the CPU seconds of the run alone.
// numSamples must not exceed the maxBlock given to the constructor, which is the length of the
// audio buffers.
double Lv2Instance::runBlock (const float* input, int numSamples)
{
    forgePendingProperties();
    for (auto& channel : audioInputs)
        std::memcpy (channel.data(), input, sizeof (float) * (size_t) numSamples);

    const double start = threadCpuSeconds();
    lilv_instance_run (instance, (uint32_t) numSamples);
    return threadCpuSeconds() - start;
}

} // namespace velquist::bench
