#pragma once

#include "whisper/LinearLayer.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// A model's 8-bit layers as a first load quantised them, kept beside its
// weights (".trascrivi-int8" in the model's folder) so that later loads
// map 250 MB of bytes (whisper-small) instead of reading 970 MB of floats
// and quantising them again, which took most of the loading time. The
// file says which weights file it was made from (size and modification
// time) and by which layout; one that does not fit, or is damaged, is
// made again. Where the folder cannot be written the layers are simply
// quantised at every load. One file is written whole under another name
// and renamed into place, so a reader never sees half of one.
class QuantisedWeights
{
public:
    QuantisedWeights(const std::filesystem::path &folder, const std::filesystem::path &weights);
    ~QuantisedWeights();
    QuantisedWeights(const QuantisedWeights &) = delete;
    QuantisedWeights &operator=(const QuantisedWeights &) = delete;

    // The next 8-bit layer, `rows` x `inputs`: mapped from the file when it
    // holds one of this shape, else quantised from what `parts` gives,
    // which is asked only then (a model's F16 weights cost a widening to
    // 32 bits that a mapped layer does without). Layers read from the file
    // live as long as this object.
    LinearLayer layer(std::size_t rows, std::size_t inputs,
                      const std::function<std::vector<LinearLayer::Part>()> &parts);

    // After the last layer: writes the file if any layer had to be made.
    // Quietly leaves it when the folder cannot be written.
    void finish();

    // Whether the layers came from the file.
    bool mapped() const { return fromFile; }

    static constexpr const char *fileName = ".trascrivi-int8";

private:
    struct Entry
    {
        std::uint64_t rows = 0, columns = 0, offset = 0;
    };
    // A layer handed out: where its bytes are (the file's mapping or its
    // own storage, which moves with it but stays put), for writing.
    struct Handed
    {
        std::size_t rows = 0, columns = 0;
        const std::int8_t *packed = nullptr;
        const float *scales = nullptr;
        const std::int32_t *sums = nullptr;
        std::vector<float> bias;
    };

    bool open();
    void write() const;

    std::filesystem::path path;
    std::uint64_t sourceSize = 0;
    std::int64_t sourceTime = 0;
    void *mapping = nullptr;
    std::size_t mappedSize = 0;
    std::vector<Entry> entries;
    std::size_t next = 0;
    bool fromFile = false, stale = false;
    std::vector<Handed> handed;
};
