/*
 * Holds a description until installation is attempted, then throws it as a SpeechError.
 */
#include "speech/MissingModelRequest.h"

#include "speech/SpeechError.h"

MissingModelRequest::MissingModelRequest(std::string description)
    : description(std::move(description))
{
}

void MissingModelRequest::downloadAndInstall()
{
    throw SpeechError(description);
}
