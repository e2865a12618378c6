#include "model/HuggingFaceHub.h"

#include "model/ContentDigest.h"
#include "speech/SpeechError.h"

#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

long seconds(const char *name, long fallback)
{
    const std::string text = environment(name);
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0' && value > 0 ? value : fallback;
}

struct CurlDeleter
{
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

// The headers of the answers to a HEAD request, redirects included. The hub
// answers for a file of its large-file store with a redirect to where the
// bytes are, which carries "X-Linked-Size" and "X-Linked-Etag" (the
// file's SHA-256); the ETag of the last answer is then the storage's own.
// A small file comes in the first answer, with its git blob's SHA-1 as
// ETag.
struct Answers
{
    std::optional<std::uint64_t> linkedSize;
    std::string linkedEtag;
    std::string firstEtag;
    std::string statusLine; // of the last answer
};

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    return text.substr(start);
}

std::size_t readHeader(char *buffer, std::size_t size, std::size_t count, void *user)
{
    const std::string line(buffer, size * count);
    auto *answers = static_cast<Answers *>(user);
    const auto value = [&line](const char *name) -> std::optional<std::string> {
        const std::size_t length = std::char_traits<char>::length(name);
        if (line.size() > length && strncasecmp(line.c_str(), name, length) == 0)
            return trimmed(line.substr(length));
        return std::nullopt;
    };
    if (line.starts_with("HTTP/"))
        answers->statusLine = trimmed(line);
    else if (const auto linked = value("x-linked-size:"))
        answers->linkedSize = std::strtoull(linked->c_str(), nullptr, 10);
    else if (const auto etag = value("x-linked-etag:"); etag && answers->linkedEtag.empty())
        answers->linkedEtag = *etag;
    else if (const auto first = value("etag:"); first && answers->firstEtag.empty())
        answers->firstEtag = *first;
    return size * count;
}

// What a download writes, and the digest it feeds as the bytes pass.
struct Sink
{
    std::FILE *file = nullptr;
    ContentDigest *digest = nullptr;
    std::uint64_t received = 0;
    const std::function<void(std::uint64_t)> *arrived = nullptr;
};

std::size_t writeFile(char *buffer, std::size_t size, std::size_t count, void *user)
{
    auto *sink = static_cast<Sink *>(user);
    const std::size_t written = std::fwrite(buffer, size, count, sink->file) * size;
    if (sink->digest)
        sink->digest->add(buffer, written);
    sink->received += written;
    if (*sink->arrived)
        (*sink->arrived)(sink->received);
    return written;
}

struct Global
{
    Global() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

std::unique_ptr<CURL, CurlDeleter> session(const std::string &url, const std::string &token,
                                           std::unique_ptr<curl_slist, ListDeleter> &headers)
{
    static Global global;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        throw SpeechError("impossibile preparare lo scaricamento del modello");
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "trascrivi");
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https,http");
    if (!token.empty()) {
        headers.reset(curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str()));
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    }
    return curl;
}

} // namespace

HuggingFaceHub::HuggingFaceHub()
    : endpoint(environment("HF_ENDPOINT"))
    , token(environment("HF_TOKEN"))
{
    if (endpoint.empty())
        endpoint = "https://huggingface.co";
    while (endpoint.ends_with("/"))
        endpoint.pop_back();
    if (token.empty())
        token = environment("HF_HUB_TOKEN");
    const std::string offlineSetting = environment("HF_HUB_OFFLINE");
    offline = offlineSetting == "1" || offlineSetting == "true" || offlineSetting == "TRUE" || offlineSetting == "yes";
    probeTimeout = seconds("HF_HUB_ETAG_TIMEOUT", 10);
    stallTimeout = seconds("HF_HUB_DOWNLOAD_TIMEOUT", 60);
}

std::string HuggingFaceHub::url(const std::string &repository, const std::string &file) const
{
    return endpoint + "/" + repository + "/resolve/main/" + file;
}

HuggingFaceHub::File HuggingFaceHub::describe(const std::string &repository, const std::string &file) const
{
    const std::string address = url(repository, file);
    if (offline)
        throw SpeechError("il modello " + repository + " non si può scaricare: HF_HUB_OFFLINE è impostata");
    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto curl = session(address, token, headers);
    Answers answers;
    char reason[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, reason);
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, probeTimeout);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &answers);
    if (const CURLcode result = curl_easy_perform(curl.get()); result != CURLE_OK)
        throw SpeechError("impossibile raggiungere " + endpoint + " per il modello " + repository + ": "
                          + (*reason ? std::string(reason) : curl_easy_strerror(result)));
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    const std::string where = " (" + file + ")";
    if (status == 404)
        throw SpeechError("il modello " + repository + " non si trova su " + endpoint + where);
    if (status == 401)
        throw SpeechError("il modello " + repository + " non si trova su " + endpoint
                          + ", o non è pubblico e vuole HF_TOKEN" + where);
    if (status == 403)
        throw SpeechError(endpoint + " rifiuta l'accesso al modello " + repository
                          + ": un modello riservato vuole HF_TOKEN e l'accettazione delle sue condizioni" + where);
    if (status != 200) {
        const std::string answer = answers.statusLine.empty() ? std::to_string(status) : answers.statusLine;
        const std::string kind = status >= 500 ? "un guasto del server, non del modello: riprovare più tardi"
                                 : status == 429 ? "troppe richieste: riprovare più tardi"
                                                 : "una risposta inattesa";
        throw SpeechError(endpoint + " ha risposto «" + answer + "» per " + address + ": " + kind);
    }
    File found;
    if (answers.linkedSize) {
        found.size = *answers.linkedSize;
    } else {
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
            throw SpeechError(endpoint + " non dice quanto è grande " + address);
        found.size = std::uint64_t(length);
    }
    found.etag = !answers.linkedEtag.empty() ? answers.linkedEtag : answers.firstEtag;
    return found;
}

bool HuggingFaceHub::offers(const std::string &repository, const std::string &file) const
{
    try {
        describe(repository, file);
        return true;
    } catch (const SpeechError &) {
        return false;
    }
}

void HuggingFaceHub::download(const std::string &repository, const std::string &file,
                              const std::filesystem::path &target, const File &expected,
                              const std::function<void(std::uint64_t)> &arrived) const
{
    const std::string address = url(repository, file);
    if (offline)
        throw SpeechError("impossibile scaricare " + address + ": HF_HUB_OFFLINE è impostata");
    std::optional<ContentDigest> digest = ContentDigest::fromEtag(expected.etag, expected.size);
    Sink sink;
    sink.file = std::fopen(target.c_str(), "wbe");
    sink.digest = digest ? &*digest : nullptr;
    sink.arrived = &arrived;
    if (!sink.file)
        throw SpeechError("impossibile scrivere " + target.string());
    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto curl = session(address, token, headers);
    char reason[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, reason);
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, writeFile);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, probeTimeout);
    // A transfer that stalls for this long is given up.
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, stallTimeout);
    const CURLcode result = curl_easy_perform(curl.get());
    const bool written = std::fflush(sink.file) == 0 && ::fsync(fileno(sink.file)) == 0;
    std::fclose(sink.file);
    if (result == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        throw SpeechError("scaricamento di " + address + " non riuscito: " + endpoint + " ha risposto "
                          + std::to_string(status));
    }
    if (result != CURLE_OK)
        throw SpeechError("scaricamento di " + address + " non riuscito: "
                          + (*reason ? std::string(reason) : curl_easy_strerror(result)));
    if (!written)
        throw SpeechError("impossibile scrivere " + target.string());
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(target, error);
    if (error || size != expected.size)
        throw SpeechError("scaricamento di " + address + " incompleto: " + std::to_string(error ? 0 : size)
                          + " byte invece di " + std::to_string(expected.size));
    if (digest && !digest->matches())
        throw SpeechError("scaricamento di " + address + " danneggiato: l'impronta " + digest->algorithm()
                          + " dei byte ricevuti non è quella che " + endpoint + " indica");
}
