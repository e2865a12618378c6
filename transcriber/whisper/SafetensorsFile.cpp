#include "whisper/SafetensorsFile.h"

#include "speech/SpeechError.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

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

// The elements of a tensor of this shape, or nothing when they are more
// than a size can count.
std::optional<std::size_t> elementCount(const std::vector<std::size_t> &shape)
{
    std::size_t count = 1;
    for (const std::size_t size : shape)
        if (__builtin_mul_overflow(count, size, &count))
            return std::nullopt;
    return count;
}

// Bytes an element of a type floats() or bytes() reads; 0 for any other type.
std::size_t elementWidth(const std::string &type)
{
    if (type == "F32" || type == "I32")
        return 4;
    if (type == "F16" || type == "BF16")
        return 2;
    if (type == "I8")
        return 1;
    return 0;
}

// A JSON array of non-negative integers (a shape, a byte range) into
// `numbers`; false for anything else, as a negative or a fractional one
// would turn into some other size on the way.
bool unsignedList(const nlohmann::json &value, std::vector<std::size_t> &numbers)
{
    if (!value.is_array())
        return false;
    numbers.clear();
    for (const nlohmann::json &number : value) {
        if (!number.is_number_unsigned())
            return false;
        numbers.push_back(number.get<std::size_t>());
    }
    return true;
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
    try {
        readHeader();
    } catch (...) {
        ::munmap(mapping, mappedSize);
        mapping = nullptr;
        throw;
    }
}

// Every number of the header is the file's word against the file itself:
// a shape or a range that does not fit the bytes that are there is damage,
// found here, before anything reads a tensor.
void SafetensorsFile::readHeader()
{
    const auto *bytes = static_cast<const unsigned char *>(mapping);
    std::uint64_t headerLength = 0;
    for (int i = 7; i >= 0; --i)
        headerLength = (headerLength << 8) | bytes[i];
    const auto broken = [&](const std::string &why) {
        return SpeechError("i pesi del modello " + path.string() + " sono danneggiati (" + why + ")");
    };
    if (headerLength > mappedSize - 8)
        throw broken("l'intestazione di " + std::to_string(headerLength) + " byte va oltre la fine del file");
    data = bytes + 8 + headerLength;
    const std::size_t dataSize = mappedSize - 8 - headerLength;
    nlohmann::json header;
    try {
        header = nlohmann::json::parse(bytes + 8, bytes + 8 + headerLength);
    } catch (const nlohmann::json::parse_error &error) {
        throw broken("l'intestazione non è JSON, errore al byte " + std::to_string(error.byte));
    } catch (const nlohmann::json::exception &) { // a number beyond a double's range, say
        throw broken("l'intestazione non è JSON valido");
    }
    if (!header.is_object())
        throw broken("l'intestazione non è un oggetto JSON");
    for (const auto &item : header.items()) {
        const std::string &name = item.key();
        const nlohmann::json &value = item.value();
        if (name == "__metadata__") {
            // Text to text, as the format has it; anything else is not read.
            if (value.is_object())
                for (const auto &field : value.items())
                    if (field.value().is_string())
                        meta[field.key()] = field.value().get<std::string>();
            continue;
        }
        const auto wrong = [&](const std::string &what) { return broken("il tensore " + name + " " + what); };
        if (!value.is_object() || !value.contains("dtype") || !value["dtype"].is_string())
            throw wrong("non ha un tipo");
        Entry entry;
        entry.type = value["dtype"].get<std::string>();
        std::vector<std::size_t> offsets;
        if (!value.contains("shape") || !unsignedList(value["shape"], entry.shape))
            throw wrong("non ha una forma fatta di numeri interi non negativi");
        if (!value.contains("data_offsets") || !unsignedList(value["data_offsets"], offsets) || offsets.size() != 2)
            throw wrong("non ha un intervallo di byte");
        if (offsets[0] > offsets[1])
            throw wrong("ha un intervallo di byte che finisce prima di cominciare");
        if (offsets[1] > dataSize)
            throw wrong("va oltre la fine del file");
        entry.begin = offsets[0];
        entry.end = offsets[1];
        const std::optional<std::size_t> count = elementCount(entry.shape);
        if (!count)
            throw wrong("ha forma " + shapeText(entry.shape) + ", più elementi di quanti se ne possano contare");
        entry.elements = *count;
        // Types this reader does not widen are left for floats() to refuse,
        // should anything ask for them; their bytes are in the file all the same.
        if (const std::size_t width = elementWidth(entry.type); width != 0) {
            std::size_t expected = 0;
            if (__builtin_mul_overflow(entry.elements, width, &expected) || expected != entry.end - entry.begin)
                throw wrong("ha forma " + shapeText(entry.shape) + " ma " + std::to_string(entry.end - entry.begin)
                            + " byte");
        }
        tensors.emplace(name, std::move(entry));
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
    // By name: two tensors may start at the same byte, and one's release
    // must not take the copy that the other is still read through.
    if (const auto copy = widenedCopies.find(name); copy != widenedCopies.end()) {
        std::vector<float>().swap(widened[copy->second]); // its memory goes, not only its floats
        widenedCopies.erase(copy);
    }
    // The file's pages go too: those a widening read stay in the process
    // as much as those a 32-bit tensor is read through (whisper-large-v3-
    // turbo's F16 weights would keep 1.6 GB there). Whole pages only: the
    // ones at the ends may hold a neighbour.
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (std::uintptr_t(data + entry.begin) + page - 1) / page * page;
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
    // The header's reading has matched the element count to the bytes.
    const std::size_t count = entry.elements;
    const unsigned char *begin = data + entry.begin;
    const std::size_t bytes = entry.end - entry.begin;
    if (entry.type == "F32") {
        if (reinterpret_cast<std::uintptr_t>(begin) % alignof(float) == 0)
            return {reinterpret_cast<const float *>(begin), count};
        std::vector<float> &copy = widen(name, count);
        std::memcpy(copy.data(), begin, bytes);
        return copy;
    }
    if (entry.type == "F16" || entry.type == "BF16") {
        std::vector<float> &copy = widen(name, count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint16_t value = std::uint16_t(begin[2 * i] | (begin[2 * i + 1] << 8));
            copy[i] = entry.type == "F16" ? halfToFloat(value) : std::bit_cast<float>(std::uint32_t(value) << 16);
        }
        return copy;
    }
    throw SpeechError("il tensore " + name + " ha un tipo non gestito (" + entry.type + ")");
}

std::span<const unsigned char> SafetensorsFile::bytes(const std::string &name, const std::string &type,
                                                     const std::vector<std::size_t> &shape, std::size_t alignment) const
{
    const auto found = tensors.find(name);
    if (found == tensors.end())
        throw SpeechError("nei pesi del modello " + path.string() + " manca il tensore " + name);
    const Entry &entry = found->second;
    if (entry.type != type)
        throw SpeechError("il tensore " + name + " dei pesi " + path.string() + " è di tipo " + entry.type + " invece di "
                          + type);
    if (entry.shape != shape)
        throw SpeechError("il tensore " + name + " ha forma " + shapeText(entry.shape) + " invece di " + shapeText(shape));
    const unsigned char *begin = data + entry.begin;
    if (alignment > 1 && reinterpret_cast<std::uintptr_t>(begin) % alignment != 0)
        throw SpeechError("il tensore " + name + " dei pesi " + path.string() + " non comincia a un multiplo di "
                          + std::to_string(alignment) + " byte");
    return {begin, entry.end - entry.begin};
}

std::string SafetensorsFile::metadata(const std::string &key) const
{
    const auto found = meta.find(key);
    return found == meta.end() ? std::string() : found->second;
}

std::vector<float> &SafetensorsFile::widen(const std::string &name, std::size_t count)
{
    widenedCopies[name] = widened.size();
    return widened.emplace_back(count);
}
