#pragma once

#include "whisper/LinearLayer.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

class SafetensorsFile;

// The model's 8-bit form, the one file of weights an installed model keeps
// ("pesi-int8.safetensors"): every linear layer as the int8 kernels read
// it (packed bytes, a scale and a sum a row, its biases) and every tensor
// the network reads as floats besides (convolutions, norms, positions), so
// that a load maps 250 MB (whisper-small) instead of reading 970 MB of
// hub floats and quantising them again. It is a safetensors file of its
// own tensors, each on a 64-byte boundary, so the header checks that the
// hub's weights get hold for it too; its metadata names its layout, and a
// file of another layout is refused as one that does not fit, never read.
//
// Read: the layers come from a file that SafetensorsFile has mapped, and
// live as long as it. Made: the layers are quantised from the hub's floats
// and, with the floats the network keeps, written as that file.
class QuantisedWeights
{
public:
    static constexpr const char *fileName = "pesi-int8.safetensors";

    // Over the 8-bit form `file` holds. Throws SpeechError when its
    // metadata names another layout.
    explicit QuantisedWeights(const SafetensorsFile &file);
    // Made from floats, to be written.
    QuantisedWeights();

    QuantisedWeights(const QuantisedWeights &) = delete;
    QuantisedWeights &operator=(const QuantisedWeights &) = delete;

    bool reading() const { return file != nullptr; }

    // The layer named `name` of `rows` outputs over `inputs`, from the
    // file. Throws SpeechError when it is not there or not of that shape.
    LinearLayer layer(const std::string &name, std::size_t rows, std::size_t inputs) const;

    // Made: `layer` (8-bit) is written under `name`. Its bytes must stay
    // until write(); the layer itself may move (its storage stays put).
    void add(const std::string &name, const LinearLayer &layer);
    // Made: floats the network reads as they are, copied.
    void keep(const std::string &name, std::span<const float> values, const std::vector<std::size_t> &shape);

    // Made: writes the file to `target`, whole under another name first
    // and renamed into place, synced to the disk. Throws SpeechError,
    // leaving nothing behind, when it cannot.
    void write(const std::filesystem::path &target) const;

    // The name of a layer made of these tensors side by side
    // ("….self_attn.q_proj+k_proj+v_proj").
    static std::string layerName(const std::vector<std::string> &parts);

private:
    struct Made
    {
        std::string name;
        std::size_t rows = 0, columns = 0;
        const std::int8_t *packed = nullptr;
        const float *scales = nullptr;
        const std::int32_t *sums = nullptr;
        std::vector<float> bias;
    };
    struct Kept
    {
        std::string name;
        std::vector<float> values;
        std::vector<std::size_t> shape;
    };

    const SafetensorsFile *file = nullptr;
    std::vector<Made> made;
    std::vector<Kept> kept;
};
