#pragma once

// A fuzz target's seed corpus replayed through its harness: the seeds as made now, then every
// file kept in the corpus folder (crash inputs added there stay tested).

#include "support/CraftedAudioFiles.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace velquist::test
{

/** With VELQUIST_WRITE_FUZZ_CORPUS set, first writes the seeds (named files) into the folder.
    Each seed and each file in the folder must pass the harness's checks (its run returns no
    message), and the folder must hold at least as many files as there are seeds. */
template <typename Harness>
void replayFuzzCorpus (const std::vector<CraftedFile>& seeds, const juce::File& folder)
{
    if (juce::SystemStats::getEnvironmentVariable ("VELQUIST_WRITE_FUZZ_CORPUS", {}).isNotEmpty())
    {
        ASSERT_TRUE (folder.createDirectory());
        for (const auto& seed : seeds)
            ASSERT_TRUE (
                folder.getChildFile (seed.name).replaceWithData (seed.bytes.getData(), seed.bytes.getSize()));
    }

    Harness harness;
    for (const auto& seed : seeds)
        EXPECT_EQ (harness.run (seed.bytes.getData(), seed.bytes.getSize()), juce::String()) << seed.name;

    const auto files = folder.findChildFiles (juce::File::findFiles, false);
    EXPECT_GE (files.size(), (int) seeds.size()) << "the corpus in " << folder.getFullPathName();
    for (const auto& file : files)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        EXPECT_EQ (harness.run (bytes.getData(), bytes.getSize()), juce::String()) << file.getFileName();
    }
}

} // namespace velquist::test
