#pragma once

#include "speech/AttributedText.h"

// One piece of final text delivered by a transcriber.
struct TranscriptionResult
{
    AttributedText text;
};
