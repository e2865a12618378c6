#pragma once

#include "AttributedText.h"

// One piece of final text delivered by a transcriber.
struct TranscriptionResult
{
    AttributedText text;
};
