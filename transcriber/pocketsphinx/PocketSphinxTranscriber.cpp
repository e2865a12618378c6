/*
 * Takes over the locale and model folder by move; the results sequence starts out empty and open.
 */
#include "pocketsphinx/PocketSphinxTranscriber.h"

PocketSphinxTranscriber::PocketSphinxTranscriber(std::string locale, std::filesystem::path modelFolder, bool reportsTimeRanges)
    : localeIdentifier(std::move(locale))
    , folder(std::move(modelFolder))
    , timeRanges(reportsTimeRanges)
{
}
