#pragma once

#include <cstddef>
#include <filesystem>
#include <deque>
#include <map>
#include <span>
#include <string>
#include <vector>

// A model's weights in the safetensors format: an 8-byte header length, a
// JSON header naming every tensor's type, shape and byte range, then the
// data. The file is mapped, not read, so 32-bit tensors cost no copy.
class SafetensorsFile
{
public:
    // Throws SpeechError when the file is missing, truncated or malformed,
    // or when a tensor's shape and type do not fit its bytes.
    explicit SafetensorsFile(const std::filesystem::path &path);
    ~SafetensorsFile();

    SafetensorsFile(const SafetensorsFile &) = delete;
    SafetensorsFile &operator=(const SafetensorsFile &) = delete;

    bool contains(const std::string &name) const { return tensors.contains(name); }
    const std::filesystem::path &location() const { return path; }

    // The tensor as 32-bit floats, in row-major order, after checking its
    // shape. F32 tensors point into the mapping; F16 and BF16 are widened
    // into storage the file keeps. Throws SpeechError when it is missing or
    // shaped otherwise.
    std::span<const float> floats(const std::string &name, const std::vector<std::size_t> &shape);

    // The tensor's bytes as they are in the file, after checking its type
    // ("I8", "I32", "F32", ...), its shape and that it starts at a multiple
    // of `alignment` bytes. The header's reading has matched the bytes to
    // the shape for every type of a known width. Throws SpeechError when it
    // is missing or is otherwise.
    std::span<const unsigned char> bytes(const std::string &name, const std::string &type,
                                         const std::vector<std::size_t> &shape, std::size_t alignment = 1) const;

    // The header's "__metadata__" text under `key`; empty when it has none.
    std::string metadata(const std::string &key) const;

    // The tensor is not needed any more: its pages leave the process's
    // memory (the page cache keeps them), and its widened copy goes. Its
    // floats, if read again, come back from the file.
    void release(const std::string &name);

private:
    struct Entry
    {
        std::string type;
        std::vector<std::size_t> shape;
        std::size_t elements = 0; // of the shape, equal to the bytes over the type's width
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    void readHeader();
    // Storage for the 32-bit floats of tensor `name`, `count` of them.
    std::vector<float> &widen(const std::string &name, std::size_t count);

    std::filesystem::path path;
    void *mapping = nullptr;
    std::size_t mappedSize = 0;
    const unsigned char *data = nullptr;
    std::map<std::string, Entry> tensors;
    std::map<std::string, std::string> meta;
    std::deque<std::vector<float>> widened; // stays where it is as it grows
    std::map<std::string, std::size_t> widenedCopies; // tensor name -> its copy in widened
};
