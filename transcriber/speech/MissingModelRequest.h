#pragma once

#include "speech/AssetInstallationRequest.h"

#include <string>

// A model that is not (fully) on disk. Nothing is downloaded here: the
// models come with the system's packages or are copied in by hand, so
// installing fails with a description of what to install.
class MissingModelRequest : public AssetInstallationRequest
{
public:
    explicit MissingModelRequest(std::string description);

    void downloadAndInstall() override;

private:
    std::string description;
};
