#include "whisper/QuantisedWeights.h"

#include "speech/SpeechError.h"
#include "speech/SystemErrorText.h"
#include "whisper/SafetensorsFile.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The layout this version writes and reads: change it whenever packing,
// scales, sums or the names of the layers change, so that a file of the
// old layout is made again instead of read wrongly.
constexpr const char *layout = "trascrivi int8 2";
constexpr const char *layoutKey = "formato";

// Where the kernels read from: a cache line's boundary, which the file's
// mapping (at a page) keeps when every tensor starts at one in the file.
constexpr std::size_t boundary = 64;

std::uint64_t aligned(std::uint64_t bytes)
{
    return (bytes + boundary - 1) / boundary * boundary;
}

std::size_t paddedRows(std::size_t rows)
{
    return (rows + 7) / 8 * 8;
}

std::size_t paddedColumns(std::size_t columns)
{
    return (columns + 3) / 4 * 4;
}

// One tensor of the file to be: its header entry and where its bytes are.
struct Piece
{
    std::string name, type;
    std::vector<std::size_t> shape;
    const void *bytes = nullptr;
    std::size_t size = 0;
};

bool writeAll(int descriptor, const void *data, std::size_t bytes, std::uint64_t at)
{
    const auto *p = static_cast<const char *>(data);
    while (bytes > 0) {
        const ssize_t written = ::pwrite(descriptor, p, bytes, off_t(at));
        if (written <= 0)
            return false;
        p += written;
        at += std::uint64_t(written);
        bytes -= std::size_t(written);
    }
    return true;
}

} // namespace

QuantisedWeights::QuantisedWeights(const SafetensorsFile &file)
    : file(&file)
{
    const std::string found = file.metadata(layoutKey);
    if (found != layout)
        throw SpeechError("i pesi del modello " + file.location().string() + " sono di un altro formato («"
                          + found.substr(0, 40) + "» invece di «" + layout + "»)");
}

QuantisedWeights::QuantisedWeights() = default;

std::string QuantisedWeights::layerName(const std::vector<std::string> &parts)
{
    std::string name;
    for (const std::string &part : parts)
        name += name.empty() ? part : "+" + part.substr(part.rfind('.') + 1);
    return name;
}

LinearLayer QuantisedWeights::layer(const std::string &name, std::size_t rows, std::size_t inputs) const
{
    const std::size_t padded = paddedRows(rows), depth = paddedColumns(inputs);
    const auto packed = file->bytes(name + ".int8", "I8", {padded, depth}, boundary);
    const auto scales = file->bytes(name + ".scale", "F32", {padded}, boundary);
    const auto sums = file->bytes(name + ".sum", "I32", {padded}, boundary);
    const auto bias = file->bytes(name + ".bias", "F32", {rows}, alignof(float));
    return LinearLayer(Int8Matrix::borrowing(rows, inputs, reinterpret_cast<const std::int8_t *>(packed.data()),
                                             reinterpret_cast<const float *>(scales.data()),
                                             reinterpret_cast<const std::int32_t *>(sums.data())),
                       std::span(reinterpret_cast<const float *>(bias.data()), rows));
}

void QuantisedWeights::add(const std::string &name, const LinearLayer &layer)
{
    const Int8Matrix &matrix = *layer.int8();
    made.push_back({name, matrix.rows(), matrix.columns(), matrix.packed(), matrix.scales(), matrix.sums(),
                    std::vector<float>(layer.biases().begin(), layer.biases().end())});
}

void QuantisedWeights::keep(const std::string &name, std::span<const float> values, const std::vector<std::size_t> &shape)
{
    kept.push_back({name, std::vector<float>(values.begin(), values.end()), shape});
}

void QuantisedWeights::write(const std::filesystem::path &target) const
{
    std::vector<Piece> pieces;
    for (const Kept &tensor : kept)
        pieces.push_back({tensor.name, "F32", tensor.shape, tensor.values.data(), tensor.values.size() * sizeof(float)});
    for (const Made &layer : made) {
        const std::size_t padded = paddedRows(layer.rows), depth = paddedColumns(layer.columns);
        pieces.push_back({layer.name + ".int8", "I8", {padded, depth}, layer.packed, padded * depth});
        pieces.push_back({layer.name + ".scale", "F32", {padded}, layer.scales, padded * sizeof(float)});
        pieces.push_back({layer.name + ".sum", "I32", {padded}, layer.sums, padded * sizeof(std::int32_t)});
        pieces.push_back({layer.name + ".bias", "F32", {layer.rows}, layer.bias.data(), layer.rows * sizeof(float)});
    }
    nlohmann::json header = nlohmann::json::object();
    header["__metadata__"] = {{layoutKey, layout}};
    std::vector<std::uint64_t> offsets;
    std::uint64_t at = 0;
    for (const Piece &piece : pieces) {
        offsets.push_back(at);
        header[piece.name] = {{"dtype", piece.type}, {"shape", piece.shape}, {"data_offsets", {at, at + piece.size}}};
        at = aligned(at + piece.size);
    }
    // The data start on a boundary too: the header padded with blanks.
    std::string text = header.dump();
    text.append(std::size_t(aligned(8 + text.size()) - 8 - text.size()), ' ');
    const std::uint64_t start = 8 + text.size();

    const std::filesystem::path partial
        = target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()));
    const auto failed = [&](int error) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw SpeechError("impossibile scrivere la forma a 8 bit del modello in " + target.string() + ": "
                          + SystemErrorText::of(error));
    };
    const int descriptor = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
        failed(errno);
    unsigned char length[8];
    for (std::size_t i = 0; i < 8; ++i)
        length[i] = static_cast<unsigned char>((std::uint64_t(text.size()) >> (8 * i)) & 0xff);
    bool good = writeAll(descriptor, length, 8, 0) && writeAll(descriptor, text.data(), text.size(), 8);
    for (std::size_t i = 0; i < pieces.size() && good; ++i)
        good = writeAll(descriptor, pieces[i].bytes, pieces[i].size, start + offsets[i]);
    // The last tensor's padding is no part of the file.
    good = good && ::ftruncate(descriptor, off_t(start + (pieces.empty() ? 0 : offsets.back() + pieces.back().size))) == 0;
    good = good && ::fsync(descriptor) == 0;
    const int error = errno;
    if (::close(descriptor) != 0 || !good)
        failed(good ? errno : error);
    std::error_code renamed;
    std::filesystem::rename(partial, target, renamed);
    if (renamed)
        failed(renamed.value());
}
