/*
 * Stores the JSON record of an installed model and holds the converted file on disk against it.
 * measure produces the size and digest that belong in the converted part, write puts the record in
 * the model's folder, read brings it back, and check compares the file as it is now with those
 * values. Failures of reading, writing or comparing come out as SpeechError with a text meant for
 * the user; a record that is not found is an ordinary empty answer.
 */
#include "model/WhisperModelRecord.h"

#include "model/ContentDigest.h"
#include "speech/SpeechError.h"
#include "speech/SystemErrorText.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace {

// Tests presence and type before reading, so a wrong entry throws std::invalid_argument naming the
// key; read turns that into its SpeechError.
std::string text(const nlohmann::json &object, const char *key)
{
    if (!object.contains(key) || !object[key].is_string())
        throw std::invalid_argument(key);
    return object[key].get<std::string>();
}

// The parser keeps only non-negative integers as unsigned: 12 passes, while -12 and 12.0 are
// refused instead of being converted to a wrong size.
std::uint64_t number(const nlohmann::json &object, const char *key)
{
    if (!object.contains(key) || !object[key].is_number_unsigned())
        throw std::invalid_argument(key);
    return object[key].get<std::uint64_t>();
}

// A file name of the folder itself, never one that reaches out of it.
bool plainName(const std::string &name)
{
    // Joining an absolute path to a folder with the path operator / discards the folder, and
    // "../x" climbs out of it, so a slash anywhere is refused. A NUL would cut the name short once
    // it reaches the system as a C string.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
           && name.find('\0') == std::string::npos;
}

} // namespace

std::optional<WhisperModelRecord> WhisperModelRecord::read(const std::filesystem::path &folder)
{
    const std::filesystem::path path = folder / fileName;
    std::error_code error;
    // With the error_code form a failed lookup does not throw; it counts as having no record, like
    // a file that is not there.
    if (!std::filesystem::exists(path, error))
        return std::nullopt;
    std::ifstream in(path);
    try {
        const nlohmann::json json = nlohmann::json::parse(in);
        WhisperModelRecord record;
        record.model = text(json, "modello");
        // at throws when the section is absent, which ends in the same handler as a parse error or
        // an entry of the wrong type.
        const nlohmann::json &download = json.at("scaricato");
        record.download = {text(download, "file"), text(download, "revisione"), text(download, "impronta"),
                           number(download, "byte")};
        const nlohmann::json &converted = json.at("convertito");
        record.converted = {text(converted, "file"), number(converted, "byte"), text(converted, "sha256")};
        if (!json.contains("tieneOriginale") || !json["tieneOriginale"].is_boolean())
            throw std::invalid_argument("tieneOriginale");
        record.keepsOriginal = json["tieneOriginale"].get<bool>();
        // Names are checked before the record leaves here, because check joins the converted one
        // to the folder.
        if (!plainName(record.converted.file) || !plainName(record.download.file))
            throw std::invalid_argument("file");
        return record;
    } catch (const std::exception &) {
        throw SpeechError("il modello in " + folder.string() + " è danneggiato: " + fileName + " non è leggibile");
    }
}

void WhisperModelRecord::write(const std::filesystem::path &folder) const
{
    // These keys have to match the ones read looks up: after a change on one side only, a folder
    // already installed would read as damaged.
    const nlohmann::json json = {
        {"modello", model},
        {"scaricato",
         {{"file", download.file}, {"revisione", download.revision}, {"impronta", download.etag}, {"byte", download.size}}},
        {"convertito", {{"file", converted.file}, {"byte", converted.size}, {"sha256", converted.sha256}}},
        {"tieneOriginale", keepsOriginal},
    };
    // Every text comes from the hub or the program; one that is not UTF-8
    // is written with replacements rather than not at all.
    const std::string bytes = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    const std::filesystem::path target = folder / fileName;
    // A file in the same folder keeps the rename within one file system, where it replaces the
    // target in one step. The process number keeps two processes from writing the same partial
    // file: process 1234 writes ".installazione.json.1234".
    const std::filesystem::path partial = folder / ("." + std::string(fileName) + "." + std::to_string(::getpid()));
    const int descriptor = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A write of fewer bytes than asked counts as a failure, and the sync comes before the rename
    // so that the final name is not given to contents still unsynced.
    bool good = descriptor >= 0 && ::write(descriptor, bytes.data(), bytes.size()) == ssize_t(bytes.size())
                && ::fsync(descriptor) == 0;
    // Saved at once, since close may overwrite errno. An error from close itself is taken only
    // when the earlier steps succeeded, so the first cause is the one reported.
    int error = errno;
    if (descriptor >= 0 && ::close(descriptor) != 0 && good) {
        good = false;
        error = errno;
    }
    std::error_code renamed;
    if (good)
        std::filesystem::rename(partial, target, renamed);
    if (!good || renamed) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw SpeechError("impossibile scrivere " + target.string() + ": "
                          + SystemErrorText::of(renamed ? renamed.value() : error));
    }
}

WhisperModelRecord::Converted WhisperModelRecord::measure(const std::filesystem::path &folder, const std::string &file)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(folder / file, error);
    // The digest gives no error code of its own, so a file whose size could be read but whose
    // contents could not is reported as EIO.
    const std::optional<std::string> digest = error ? std::nullopt : ContentDigest::sha256Of(folder / file);
    if (!digest)
        throw SpeechError("impossibile leggere " + (folder / file).string() + ": "
                          + SystemErrorText::of(error ? error.value() : EIO));
    return {file, std::uint64_t(size), *digest};
}

void WhisperModelRecord::check(const std::filesystem::path &folder, bool digest) const
{
    const std::filesystem::path path = folder / converted.file;
    const std::string damaged = "il modello in " + folder.string() + " è danneggiato: " + converted.file;
    std::error_code error;
    // The size goes first because it costs no reading: a file cut from 1000 bytes to 900 is found
    // here, before any hashing. Only damage that keeps the length needs the digest.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        throw SpeechError(damaged + " manca");
    if (size != converted.size)
        throw SpeechError(damaged + " ha " + std::to_string(size) + " byte invece dei " + std::to_string(converted.size)
                          + " di quando è stato fatto");
    if (!digest)
        return;
    const std::optional<std::string> found = ContentDigest::sha256Of(path);
    if (!found)
        throw SpeechError(damaged + " non si può leggere");
    if (*found != converted.sha256)
        throw SpeechError(damaged + " non ha più lo SHA-256 di quando è stato fatto");
}
