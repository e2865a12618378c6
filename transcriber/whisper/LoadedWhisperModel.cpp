/*
 * Loads a model folder's tokens and weights as one object and refuses a pair that does not belong
 * together. The members read the folder first, then the constructor's body compares what they
 * report, so the checks work on parts already loaded. A failed check throws out of the
 * constructor, so the caller gets no object at all.
 */
#include "whisper/LoadedWhisperModel.h"

#include "speech/SpeechError.h"

LoadedWhisperModel::LoadedWhisperModel(const std::filesystem::path &folder)
    : LoadedWhisperModel(folder, WhisperModel::Options::fromEnvironment())
{
}

LoadedWhisperModel::LoadedWhisperModel(const std::filesystem::path &folder, WhisperModel::Options options)
    : tokenizer(folder)
    , model(folder, options)
{
    const WhisperModel::Dimensions &dimensions = model.dimensions();
    // A window's decoding reads up to 223 tokens of the text before as its
    // prompt and then writes up to 224: every Whisper has room for 448.
    if (dimensions.textContext < minimumTextContext)
        throw SpeechError("il modello in " + folder.string() + " è danneggiato: ha posto per "
                          + std::to_string(dimensions.textContext) + " simboli di testo (max_target_positions), ne servono "
                          + std::to_string(minimumTextContext));
    // Tokens count from zero, so the largest must stay below the vocabulary: with 100 rows, 99
    // passes and 100 is refused.
    if (std::size_t(tokenizer.largestToken()) >= dimensions.vocabulary)
        throw SpeechError("il vocabolario del modello in " + folder.string() + " non corrisponde ai suoi pesi: nomina il simbolo "
                          + std::to_string(tokenizer.largestToken()) + ", i pesi ne hanno "
                          + std::to_string(dimensions.vocabulary));
    // Both are indices from zero, so one equal to the count is already outside: with 4 layers,
    // layer 4 throws.
    for (const auto &[layer, head] : tokenizer.alignmentHeads)
        if (layer >= dimensions.decoderLayers || head >= dimensions.decoderHeads)
            throw SpeechError("il modello in " + folder.string() + " è danneggiato: la testa di allineamento "
                              + std::to_string(head) + " dello strato " + std::to_string(layer) + " non esiste (il decodificatore ha "
                              + std::to_string(dimensions.decoderLayers) + " strati di "
                              + std::to_string(dimensions.decoderHeads) + " teste)");
}
