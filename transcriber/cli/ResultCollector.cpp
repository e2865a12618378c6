/*
 * Pulls results one at a time until next() yields none and appends each finished line to a single
 * string, so collect() returns only once the sequence has ended.
 */
#include "cli/ResultCollector.h"

#include "cli/TranscriptFormat.h"

std::string ResultCollector::collect(ResultsSequence &results)
{
    std::string transcript;
    while (std::optional<TranscriptionResult> result = results.next()) {
        for (const TextRun &run : result->text.runs) {
            if (!run.audioTimeRange)
                continue;
            const std::string_view text = TranscriptFormat::trimmed(run.characters);
            if (text.empty())
                continue;
            // A run from 0.5 to 1.25 reading " ciao " gives "0.50 1.25 ciao".
            transcript += TranscriptFormat::timePrefix(run.audioTimeRange->start, run.audioTimeRange->end());
            transcript += text;
            transcript += '\n';
        }
    }
    return transcript;
}
