#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velquist::bench
{

/** The URID map a host hands to its plug-ins; only used while instantiating and forging. */
class UridMap
{
public:
    UridMap();
    LV2_URID map (const std::string& uri);
    LV2_URID_Map* mapFeature() { return &mapData; }
    LV2_URID_Unmap* unmapFeature() { return &unmapData; }

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
    LV2_URID_Map mapData;
    LV2_URID_Unmap unmapData;
};

/** One running instance of an LV2 plug-in as a minimal host sees it: its audio inputs get the
    same mono signal, control inputs their defaults unless set, and patch:Set messages for its
    properties go out on the atom input with the first block. */
class Lv2Instance
{
public:
    Lv2Instance (LilvWorld* world, const LilvPlugin* plugin, UridMap& urids, double sampleRate, int maxBlock);
    ~Lv2Instance();

    Lv2Instance (const Lv2Instance&) = delete;
    Lv2Instance& operator= (const Lv2Instance&) = delete;

    bool isValid() const { return instance != nullptr; }

    /** Sets a control input port by its symbol; false if the plug-in has no such port. */
    bool setControl (const std::string& symbol, float value);

    /** A control port's value by its symbol (outputs too, such as a reported latency); 0 if none. */
    float getControl (const std::string& symbol) const;

    /** Queues a patch:Set of a property (a full URI) to a float value for the next block. */
    void queueProperty (const std::string& propertyUri, float value);

    /** Runs one block of the mono input; returns the thread CPU time of run() in seconds. */
    double runBlock (const float* input, int numSamples);

    /** The first audio output's last block. */
    const float* firstOutput() const { return audioOutputs.empty() ? nullptr : audioOutputs.front().data(); }

private:
    void forgePendingProperties();

    LilvInstance* instance = nullptr;
    UridMap& urids;
    int maxBlock;
    std::vector<std::vector<float>> audioInputs, audioOutputs;
    std::vector<float> controls;
    std::map<std::string, uint32_t> controlIndexBySymbol;
    std::vector<std::pair<uint32_t, std::vector<uint64_t>>> atomInputs, atomOutputs;
    std::vector<std::pair<LV2_URID, float>> pendingProperties;
    std::vector<uint64_t> silentPort;
};

} // namespace velquist::bench
