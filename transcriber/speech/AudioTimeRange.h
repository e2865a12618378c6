#pragma once

// Where a piece of recognised text lies in the audio, in seconds from the
// start of the file.
struct AudioTimeRange
{
    double start = 0.0;
    double duration = 0.0;

    double end() const { return start + duration; }
};
