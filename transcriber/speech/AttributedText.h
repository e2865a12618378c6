#pragma once

#include "speech/AudioTimeRange.h"

#include <optional>
#include <string>
#include <vector>

// One run of a result's text: its characters (UTF-8) and, when the
// transcriber was asked for it, the audio time range they were heard in.
struct TextRun
{
    std::string characters;
    std::optional<AudioTimeRange> audioTimeRange;
};

// A result's text as the runs it is made of, in order.
struct AttributedText
{
    std::vector<TextRun> runs;
};
