#include "whisper/SafetensorsFile.h"

#include "speech/SpeechError.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

float halfToFloat(std::uint16_t half)
{
    const std::uint32_t sign = std::uint32_t(half & 0x8000u) << 16;
    std::uint32_t exponent = (half >> 10) & 0x1fu;
    std::uint32_t mantissa = half & 0x3ffu;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else { // subnormal: normalise it
            exponent = 127 - 15 + 1;
            while (!(mantissa & 0x400u)) {
                mantissa <<= 1;
                --exponent;
            }
            bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
        }
    } else if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(bits);
}

std::string shapeText(const std::vector<std::size_t> &shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

} // namespace

SafetensorsFile::SafetensorsFile(const std::filesystem::path &file)
    : path(file)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw SpeechError("impossibile aprire i pesi del modello " + path.string() + ": " + std::strerror(errno));
    struct stat status{};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 8) {
        ::close(descriptor);
        throw SpeechError("i pesi del modello " + path.string() + " non sono un file valido");
    }
    mappedSize = static_cast<std::size_t>(status.st_size);
    mapping = ::mmap(nullptr, mappedSize, PROT_READ, MAP_PRIVATE, descriptor, 0);
    ::close(descriptor);
    if (mapping == MAP_FAILED) {
        mapping = nullptr;
        throw SpeechError("impossibile leggere i pesi del modello " + path.string());
    }
    const auto *bytes = static_cast<const unsigned char *>(mapping);
    std::uint64_t headerLength = 0;
    for (int i = 7; i >= 0; --i)
        headerLength = (headerLength << 8) | bytes[i];
    const auto broken = [&](const std::string &why) {
        ::munmap(mapping, mappedSize);
        mapping = nullptr;
        return SpeechError("i pesi del modello " + path.string() + " sono danneggiati (" + why + ")");
    };
    if (headerLength > mappedSize - 8)
        throw broken("intestazione troncata");
    data = bytes + 8 + headerLength;
    const std::size_t dataSize = mappedSize - 8 - headerLength;
    try {
        const nlohmann::json header = nlohmann::json::parse(bytes + 8, bytes + 8 + headerLength);
        for (const auto &[name, value] : header.items()) {
            if (name == "__metadata__")
                continue;
            Entry entry;
            entry.type = value.at("dtype").get<std::string>();
            entry.shape = value.at("shape").get<std::vector<std::size_t>>();
            const auto offsets = value.at("data_offsets").get<std::vector<std::size_t>>();
            if (offsets.size() != 2 || offsets[0] > offsets[1] || offsets[1] > dataSize)
                throw broken("il tensore " + name + " va oltre la fine del file");
            entry.begin = offsets[0];
            entry.end = offsets[1];
            tensors.emplace(name, std::move(entry));
        }
    } catch (const nlohmann::json::exception &error) {
        throw broken(error.what());
    }
}

SafetensorsFile::~SafetensorsFile()
{
    if (mapping)
        ::munmap(mapping, mappedSize);
}

void SafetensorsFile::release(const std::string &name)
{
    const auto found = tensors.find(name);
    if (found == tensors.end())
        return;
    const Entry &entry = found->second;
    const unsigned char *begin = data + entry.begin;
    if (const auto copy = widenedCopies.find(begin); copy != widenedCopies.end()) {
        widened[copy->second] = {};
        widenedCopies.erase(copy);
        return;
    }
    // Whole pages only: the ones at the ends may hold a neighbour.
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (std::uintptr_t(begin) + page - 1) / page * page;
    const std::uintptr_t last = (std::uintptr_t(data + entry.end)) / page * page;
    if (last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED);
}

std::span<const float> SafetensorsFile::floats(const std::string &name, const std::vector<std::size_t> &shape)
{
    const auto found = tensors.find(name);
    if (found == tensors.end())
        throw SpeechError("nei pesi del modello " + path.string() + " manca il tensore " + name);
    const Entry &entry = found->second;
    if (entry.shape != shape)
        throw SpeechError("il tensore " + name + " ha forma " + shapeText(entry.shape) + " invece di " + shapeText(shape));
    std::size_t count = 1;
    for (std::size_t size : shape)
        count *= size;
    const unsigned char *begin = data + entry.begin;
    const std::size_t bytes = entry.end - entry.begin;
    if (entry.type == "F32" && bytes == count * 4) {
        if (reinterpret_cast<std::uintptr_t>(begin) % alignof(float) == 0)
            return {reinterpret_cast<const float *>(begin), count};
        widenedCopies[begin] = widened.size();
        std::vector<float> &copy = widened.emplace_back(count);
        std::memcpy(copy.data(), begin, bytes);
        return copy;
    }
    if ((entry.type == "F16" || entry.type == "BF16") && bytes == count * 2) {
        widenedCopies[begin] = widened.size();
        std::vector<float> &copy = widened.emplace_back(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint16_t value = std::uint16_t(begin[2 * i] | (begin[2 * i + 1] << 8));
            copy[i] = entry.type == "F16" ? halfToFloat(value) : std::bit_cast<float>(std::uint32_t(value) << 16);
        }
        return copy;
    }
    throw SpeechError("il tensore " + name + " ha un tipo non gestito (" + entry.type + ")");
}
