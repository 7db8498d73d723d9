#include "processor/VelquistAudioProcessor.h"

#include <gtest/gtest.h>

TEST (Parameters, Count)
{
    velquist::VelquistAudioProcessor processor;
    EXPECT_EQ (processor.getParameters().size(), 35);
}
