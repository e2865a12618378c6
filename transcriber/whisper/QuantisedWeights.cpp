/*
 * Caches quantised layers in a file that is mapped at the next load. The constructor notes the
 * weights' size and time and tries to map a file that carries the same; layer() then hands out
 * layers one by one, borrowed from the mapping or made on the spot, and records where the bytes of
 * each are. finish() uses that record to write the whole file again when it did not serve every
 * layer. A file holds a header, a table of entries and the layers' bytes, with Sizes giving the
 * same layout to reader and writer.
 */
#include "whisper/QuantisedWeights.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {

// The layout this version writes: bump it whenever packing, scales or
// the order of the layers change.
constexpr std::uint32_t version = 1;
// Fifteen characters and the closing zero fill the sixteen bytes exactly, so the whole array can
// be compared.
constexpr char magic[16] = "trascrivi int8\n";

struct Header
{
    char magic[16];
    std::uint32_t version;
    std::uint32_t layers;
    std::uint64_t sourceSize;
    std::int64_t sourceTime;
    std::uint64_t fileSize;
};

std::uint64_t aligned(std::uint64_t bytes)
{
    return (bytes + 63) / 64 * 64;
}

// The bytes of one layer's parts, each on a 64-byte boundary: packed
// weights, scales, sums, biases.
struct Sizes
{
    std::uint64_t packed, scales, sums, bias;
    explicit Sizes(std::uint64_t rows, std::uint64_t columns)
    {
        // Rows are padded to a multiple of 8 and columns to 4, but biases keep the true row count.
        // A 10 x 5 layer becomes 16 x 8: 128 bytes packed, 64 of scales, 64 of sums and 40 of
        // biases rounded up to 64, 320 in all.
        const std::uint64_t padded = (rows + 7) / 8 * 8, depth = (columns + 3) / 4 * 4;
        packed = aligned(padded * depth);
        scales = aligned(padded * sizeof(float));
        sums = aligned(padded * sizeof(std::int32_t));
        bias = aligned(rows * sizeof(float));
    }
    std::uint64_t total() const { return packed + scales + sums + bias; }
};

bool writeAll(int descriptor, const void *data, std::size_t bytes, std::uint64_t at)
{
    const auto *p = static_cast<const char *>(data);
    while (bytes > 0) {
        // pwrite may take fewer bytes than it was given, so the loop goes on from where it
        // stopped.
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

QuantisedWeights::QuantisedWeights(const std::filesystem::path &folder, const std::filesystem::path &weights)
    : path(folder / fileName)
{
    struct stat source{};
    if (::stat(weights.c_str(), &source) != 0) {
        path.clear(); // nothing to tie a file to: quantise and keep nothing
        return;
    }
    sourceSize = std::uint64_t(source.st_size);
    sourceTime = std::int64_t(source.st_mtim.tv_sec) * 1000000000 + source.st_mtim.tv_nsec;
    // Must come after the size and time are set, as open() compares them with the header's.
    fromFile = open();
}

QuantisedWeights::~QuantisedWeights()
{
    if (mapping)
        ::munmap(mapping, mappedSize);
}

bool QuantisedWeights::open()
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat status{};
    if (::fstat(descriptor, &status) != 0 || std::uint64_t(status.st_size) < sizeof(Header)) {
        ::close(descriptor);
        return false;
    }
    mappedSize = std::size_t(status.st_size);
    mapping = ::mmap(nullptr, mappedSize, PROT_READ, MAP_PRIVATE, descriptor, 0);
    ::close(descriptor);
    if (mapping == MAP_FAILED) {
        mapping = nullptr;
        return false;
    }
    Header header;
    std::memcpy(&header, mapping, sizeof header);
    const std::uint64_t entryBytes = std::uint64_t(header.layers) * sizeof(Entry);
    // The table is read only if all of this holds, so empty entries stand for a refused file
    // further down.
    const bool fits = std::memcmp(header.magic, magic, sizeof magic) == 0 && header.version == version
                      && header.sourceSize == sourceSize && header.sourceTime == sourceTime
                      && header.fileSize == mappedSize && sizeof(Header) + entryBytes <= mappedSize;
    if (fits) {
        entries.resize(header.layers);
        std::memcpy(entries.data(), static_cast<const char *>(mapping) + sizeof(Header), entryBytes);
        // Rows and columns far below 2^32 keep the sizes' products inside 64 bits.
        constexpr std::uint64_t mostRows = std::uint64_t(1) << 24;
        // The offset is compared with the file's size before the subtraction, which would
        // otherwise wrap round. Its being a multiple of 64 keeps the floats and sums aligned, as a
        // mapping starts on a page boundary. One bad entry refuses the whole file.
        for (const Entry &entry : entries)
            if (entry.rows > mostRows || entry.columns > mostRows || entry.offset % 64 != 0 || entry.offset > mappedSize
                || Sizes(entry.rows, entry.columns).total() > mappedSize - entry.offset) {
                entries.clear();
                break;
            }
    }
    if (entries.empty()) {
        ::munmap(mapping, mappedSize);
        mapping = nullptr;
        return false;
    }
    return true;
}

LinearLayer QuantisedWeights::layer(std::size_t rows, std::size_t inputs,
                                    const std::function<std::vector<LinearLayer::Part>()> &parts)
{
    // Layers are matched by position and shape, so each load must ask for them in the same order.
    // A mismatch leaves next where it is, and the following request is compared with the same
    // entry.
    if (fromFile && next < entries.size() && entries[next].rows == rows && entries[next].columns == inputs) {
        const Entry &entry = entries[next++];
        const Sizes sizes(rows, inputs);
        const char *at = static_cast<const char *>(mapping) + entry.offset;
        const auto *packed = reinterpret_cast<const std::int8_t *>(at);
        const auto *scales = reinterpret_cast<const float *>(at + sizes.packed);
        const auto *sums = reinterpret_cast<const std::int32_t *>(at + sizes.packed + sizes.scales);
        const auto *bias = reinterpret_cast<const float *>(at + sizes.packed + sizes.scales + sizes.sums);
        LinearLayer layer(Int8Matrix::borrowing(rows, inputs, packed, scales, sums), std::span(bias, rows));
        handed.push_back({rows, inputs, packed, scales, sums, std::vector<float>(bias, bias + rows)});
        return layer;
    }
    // Not in the file: made here, and the file made again at the end.
    stale = true;
    LinearLayer layer(parts(), inputs, LinearLayer::Precision::int8);
    if (layer.outputs() != rows)
        throw std::logic_error("a quantised layer's parts do not give the rows it was asked for");
    const Int8Matrix &matrix = *layer.int8();
    // Only the biases are copied; the rest are pointers into the layer's storage, so the layer
    // must still be alive when finish() writes it.
    handed.push_back({rows, inputs, matrix.packed(), matrix.scales(), matrix.sums(),
                      std::vector<float>(layer.biases().begin(), layer.biases().end())});
    return layer;
}

void QuantisedWeights::finish()
{
    // When next stops short of the end, the file holds layers this load did not take, and it is
    // written again without them.
    if (path.empty() || (fromFile && !stale && next == entries.size()))
        return;
    write();
}

void QuantisedWeights::write() const
{
    // The process number keeps two processes that load the model at once from writing into the
    // same partial file. Layers may be copied here out of the old file's mapping, which stays
    // readable after the rename because only the name changes hands.
    const std::filesystem::path partial = path.string() + "." + std::to_string(::getpid());
    const int descriptor = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return;
    Header header{};
    std::memcpy(header.magic, magic, sizeof magic);
    header.version = version;
    header.layers = std::uint32_t(handed.size());
    header.sourceSize = sourceSize;
    header.sourceTime = sourceTime;
    std::vector<Entry> table(handed.size());
    std::uint64_t at = aligned(sizeof(Header) + table.size() * sizeof(Entry));
    bool good = true;
    for (std::size_t i = 0; i < handed.size() && good; ++i) {
        const Handed &layer = handed[i];
        const Sizes sizes(layer.rows, layer.columns);
        const std::uint64_t padded = (layer.rows + 7) / 8 * 8, depth = (layer.columns + 3) / 4 * 4;
        table[i] = {layer.rows, layer.columns, at};
        good = writeAll(descriptor, layer.packed, padded * depth, at)
               && writeAll(descriptor, layer.scales, padded * sizeof(float), at + sizes.packed)
               && writeAll(descriptor, layer.sums, padded * sizeof(std::int32_t), at + sizes.packed + sizes.scales)
               && writeAll(descriptor, layer.bias.data(), layer.rows * sizeof(float),
                           at + sizes.packed + sizes.scales + sizes.sums);
        at += sizes.total();
    }
    header.fileSize = at;
    // The last biases may end short of their 64-byte boundary. Stretching the file to the full
    // length makes its real size equal fileSize, which open() demands.
    good = good && ::ftruncate(descriptor, off_t(at)) == 0 && writeAll(descriptor, &header, sizeof header, 0)
           && writeAll(descriptor, table.data(), table.size() * sizeof(Entry), sizeof header);
    // close comes first in the expression so that the descriptor is closed even when a write has
    // failed.
    good = ::close(descriptor) == 0 && good;
    std::error_code error;
    if (good)
        std::filesystem::rename(partial, path, error);
    if (!good || error)
        std::filesystem::remove(partial, error);
}
