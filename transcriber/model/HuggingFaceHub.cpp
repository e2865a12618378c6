#include "model/HuggingFaceHub.h"

#include "speech/SpeechError.h"

#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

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

// The size announced by the hub: for files kept in its large-file store
// the "X-Linked-Size" of the first answer, else the final Content-Length.
std::size_t readHeader(char *buffer, std::size_t size, std::size_t count, void *user)
{
    const std::string line(buffer, size * count);
    auto *linked = static_cast<std::optional<std::uint64_t> *>(user);
    constexpr const char name[] = "x-linked-size:";
    if (line.size() > sizeof name && strncasecmp(line.c_str(), name, sizeof name - 1) == 0)
        *linked = std::strtoull(line.c_str() + sizeof name - 1, nullptr, 10);
    return size * count;
}

std::size_t writeFile(char *buffer, std::size_t size, std::size_t count, void *user)
{
    return std::fwrite(buffer, size, count, static_cast<std::FILE *>(user)) * size;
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
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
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

std::optional<std::uint64_t> HuggingFaceHub::fileSize(const std::string &repository, const std::string &file) const
{
    if (offline)
        return std::nullopt;
    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto curl = session(url(repository, file), token, headers);
    std::optional<std::uint64_t> linked;
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, probeTimeout);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &linked);
    if (curl_easy_perform(curl.get()) != CURLE_OK)
        return std::nullopt;
    if (linked)
        return linked;
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
        return std::nullopt;
    return std::uint64_t(length);
}

void HuggingFaceHub::download(const std::string &repository, const std::string &file,
                              const std::filesystem::path &target, std::uint64_t expectedSize) const
{
    const std::string address = url(repository, file);
    if (offline)
        throw SpeechError("impossibile scaricare " + address + ": HF_HUB_OFFLINE è impostata");
    std::FILE *out = std::fopen(target.c_str(), "wbe");
    if (!out)
        throw SpeechError("impossibile scrivere " + target.string());
    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto curl = session(address, token, headers);
    char reason[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, reason);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, writeFile);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, out);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, probeTimeout);
    // A transfer that stalls for this long is given up.
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, stallTimeout);
    const CURLcode result = curl_easy_perform(curl.get());
    const bool written = std::fflush(out) == 0 && ::fsync(fileno(out)) == 0;
    std::fclose(out);
    if (result != CURLE_OK)
        throw SpeechError("scaricamento di " + address + " non riuscito: "
                          + (*reason ? std::string(reason) : curl_easy_strerror(result)));
    if (!written)
        throw SpeechError("impossibile scrivere " + target.string());
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(target, error);
    if (error || size != expectedSize)
        throw SpeechError("scaricamento di " + address + " incompleto: " + std::to_string(error ? 0 : size)
                          + " byte invece di " + std::to_string(expectedSize));
}
