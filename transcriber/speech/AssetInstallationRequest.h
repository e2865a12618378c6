#pragma once

// What a transcription module still needs installed before it can run.
class AssetInstallationRequest
{
public:
    virtual ~AssetInstallationRequest() = default;

    // Returns once the assets are installed; throws SpeechError otherwise.
    virtual void downloadAndInstall() = 0;
};
