#include "whisper/LoadedWhisperModel.h"

#include "speech/SpeechError.h"

LoadedWhisperModel::LoadedWhisperModel(const std::filesystem::path &folder)
    : tokenizer(folder)
    , model(folder, WhisperModel::Options::fromEnvironment())
{
    const WhisperModel::Dimensions &dimensions = model.dimensions();
    if (dimensions.vocabulary < std::size_t(tokenizer.timestampBegin))
        throw SpeechError("il vocabolario del modello in " + folder.string() + " non corrisponde ai suoi pesi");
    for (const auto &[layer, head] : tokenizer.alignmentHeads)
        if (layer >= dimensions.decoderLayers || head >= dimensions.decoderHeads)
            throw SpeechError("il modello in " + folder.string() + " è danneggiato: la testa di allineamento "
                              + std::to_string(head) + " dello strato " + std::to_string(layer) + " non esiste (il decodificatore ha "
                              + std::to_string(dimensions.decoderLayers) + " strati di "
                              + std::to_string(dimensions.decoderHeads) + " teste)");
}
