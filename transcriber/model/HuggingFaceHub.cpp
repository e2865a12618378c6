/*
 * Asks a model hub about a file with a HEAD request, then fetches it with a second request that is
 * checked as it arrives. describe gathers header values through readHeader into an Answers and
 * turns them into a File; download takes such a File back as what to expect, for its size sets the
 * byte limit and its ETag the digest. While curl runs, writeFile hands each piece to the disk, the
 * digest and the progress callback by way of one Sink. Both requests get their curl handle from
 * session, and the environment is read once, in the constructor.
 */
#include "model/HuggingFaceHub.h"

#include "model/ContentDigest.h"
#include "speech/SpeechError.h"
#include "speech/SystemErrorText.h"

#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// An unset variable and an empty one both come back as an empty string, so callers need one test
// for "not given".
std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// The whole text has to be a positive decimal number: "30" gives 30, while "30s", "0", "-5" and an
// empty variable give the fallback. strtol leaves `end` at the first character it did not take,
// which is how trailing text shows.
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
    std::string revision;
    std::string statusLine; // of the last answer
};

// Header lines still carry their line ending when readHeader cuts them, so " 1234\r\n" has to
// become "1234". A text of blanks alone becomes empty.
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    return text.substr(start);
}

// curl calls this for each complete header line, with a buffer that has no terminating NUL, hence
// the copy by length. Returning anything but the full byte count would make curl abort the
// request.
std::size_t readHeader(char *buffer, std::size_t size, std::size_t count, void *user)
{
    const std::string line(buffer, size * count);
    auto *answers = static_cast<Answers *>(user);
    // Names match without regard to case and only at the start of the line, so "etag:" does not
    // pick up an "X-Linked-Etag:" line.
    const auto value = [&line](const char *name) -> std::optional<std::string> {
        const std::size_t length = std::char_traits<char>::length(name);
        if (line.size() > length && strncasecmp(line.c_str(), name, length) == 0)
            return trimmed(line.substr(length));
        return std::nullopt;
    };
    // Each new answer overwrites the status line, so the last one stays. The ETags and the commit
    // keep their first non-empty value instead, so that the storage a redirect leads to cannot
    // replace what the hub said.
    if (line.starts_with("HTTP/"))
        answers->statusLine = trimmed(line);
    else if (const auto linked = value("x-linked-size:"))
        answers->linkedSize = std::strtoull(linked->c_str(), nullptr, 10);
    else if (const auto etag = value("x-linked-etag:"); etag && answers->linkedEtag.empty())
        answers->linkedEtag = *etag;
    else if (const auto first = value("etag:"); first && answers->firstEtag.empty())
        answers->firstEtag = *first;
    else if (const auto commit = value("x-repo-commit:"); commit && answers->revision.empty()
             && std::all_of(commit->begin(), commit->end(), [](unsigned char c) { return std::isalnum(c); }))
        answers->revision = commit->substr(0, 64); // a commit's hex digits, nothing a record could not hold
    return size * count;
}

// What a download writes, and the digest it feeds as the bytes pass. No
// more than the announced size reaches the disk: the first byte beyond it
// ends the transfer, however much a mirror would go on sending.
struct Sink
{
    // Opened and closed by download; writeFile only borrows it, as it does the digest and the
    // callback.
    std::FILE *file = nullptr;
    ContentDigest *digest = nullptr;
    std::uint64_t limit = 0;
    // Never more than `limit`: writeFile subtracts the two as unsigned numbers, and a larger value
    // here would wrap round to a huge allowance.
    std::uint64_t received = 0;
    bool overran = false;
    int writeError = 0; // errno of a write that failed
    const std::function<void(std::uint64_t)> *arrived = nullptr;
};

// Writes at most what is left of the limit. With a limit of 100, 90 received and 16 offered, 10
// bytes are written, `overran` is set and 0 is returned, which curl reports as CURLE_WRITE_ERROR;
// download tells that case from a failed write by the flags in the Sink.
std::size_t writeFile(char *buffer, std::size_t size, std::size_t count, void *user)
{
    auto *sink = static_cast<Sink *>(user);
    const std::size_t offered = size * count;
    std::size_t accepted = offered;
    if (offered > sink->limit - sink->received) {
        sink->overran = true;
        accepted = std::size_t(sink->limit - sink->received);
    }
    // Cleared so that an errno left by an earlier call is not taken for this write's; a short
    // write that sets none counts as EIO.
    errno = 0;
    const std::size_t written = accepted ? std::fwrite(buffer, 1, accepted, sink->file) : 0;
    if (written < accepted)
        sink->writeError = errno ? errno : EIO;
    // Fed with what was written, not with what was offered, so that the digest and `received`
    // speak of the same bytes.
    if (sink->digest)
        sink->digest->add(buffer, written);
    sink->received += written;
    // The pointer must be set, but the function it points to may be empty.
    if (*sink->arrived)
        (*sink->arrived)(sink->received);
    // Anything but the whole offer ends the transfer.
    return written == offered ? offered : 0;
}

// What curl could not do, in the program's words, with curl's own after.
std::string transferFailure(CURLcode result, const char *reason)
{
    const char *meaning = nullptr;
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
        meaning = "il nome del server non si risolve";
        break;
    case CURLE_COULDNT_RESOLVE_PROXY:
        meaning = "il nome del proxy non si risolve";
        break;
    case CURLE_COULDNT_CONNECT:
        meaning = "la connessione non riesce";
        break;
    case CURLE_OPERATION_TIMEDOUT:
        meaning = "il server non risponde in tempo";
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        meaning = "il certificato del server non è valido";
        break;
    case CURLE_SSL_CONNECT_ERROR:
        meaning = "la connessione sicura non riesce";
        break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        meaning = "la connessione si è interrotta";
        break;
    case CURLE_TOO_MANY_REDIRECTS:
        meaning = "troppi rinvii da un indirizzo all'altro";
        break;
    case CURLE_UNSUPPORTED_PROTOCOL:
        meaning = "un rinvio a un protocollo che non è https né http";
        break;
    case CURLE_URL_MALFORMAT:
        meaning = "l'indirizzo non è valido";
        break;
    case CURLE_WEIRD_SERVER_REPLY:
        meaning = "il server risponde in modo incomprensibile";
        break;
    case CURLE_OUT_OF_MEMORY:
        meaning = "memoria esaurita";
        break;
    default:
        meaning = "il trasferimento non riesce";
        break;
    }
    // curl may leave the error buffer empty, and then its general text for the code is used.
    return std::string(meaning) + " (curl: " + (*reason ? std::string(reason) : curl_easy_strerror(result)) + ")";
}

// A text of the mirror's own, fit to be shown on one line of a terminal:
// printable ASCII (as an ETag is), at most 100 characters of it.
std::string shown(const std::string &text)
{
    std::string safe;
    for (const unsigned char c : text.substr(0, 100))
        safe += c < 0x20 || c >= 0x7f ? '?' : char(c);
    return text.size() > 100 ? safe + "…" : safe;
}

struct Global
{
    Global() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// `headers` must outlive the returned handle, because curl keeps the list's pointer without
// copying it. The callers declare it before the handle, so it is destroyed after it.
std::unique_ptr<CURL, CurlDeleter> session(const std::string &url, const std::string &token,
                                           std::unique_ptr<curl_slist, ListDeleter> &headers)
{
    // A local static is set up once, even with several threads here at the same time, and before
    // the first handle is made.
    static Global global;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        throw SpeechError("impossibile preparare lo scaricamento del modello");
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 1L);
    // Keeps curl from using signals for its timeouts, since signals act on the whole process.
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
    // url adds its own slash after the endpoint, so one left here would be doubled.
    while (endpoint.ends_with("/"))
        endpoint.pop_back();
    if (token.empty())
        token = environment("HF_HUB_TOKEN");
    const std::string offlineSetting = environment("HF_HUB_OFFLINE");
    // Just these four spellings switch the network off; any other value leaves it on.
    offline = offlineSetting == "1" || offlineSetting == "true" || offlineSetting == "TRUE" || offlineSetting == "yes";
    // The limit for the whole HEAD request in describe, but in download for connecting alone.
    probeTimeout = seconds("HF_HUB_ETAG_TIMEOUT", 10);
    stallTimeout = seconds("HF_HUB_DOWNLOAD_TIMEOUT", 60);
}

// Joins the parts as they stand, with no escaping: the caller has to pass names that fit a URL
// path, as isRepositoryName ensures for the repository.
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
                          + transferFailure(result, reason));
    // Error statuses arrive here as a successful transfer, since this handle does not set
    // CURLOPT_FAILONERROR. The status is that of the last answer, after any redirects.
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
    // The linked size comes first because it is the hub's word on the content itself. Without it
    // the length of the last answer serves, and curl gives -1 when there was none.
    if (answers.linkedSize) {
        found.size = *answers.linkedSize;
    } else {
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
            throw SpeechError(endpoint + " non dice quanto è grande " + address);
        found.size = std::uint64_t(length);
    }
    found.etag = !answers.linkedEtag.empty() ? answers.linkedEtag : answers.firstEtag;
    found.revision = answers.revision;
    return found;
}

// Costs a full describe request. False also covers being offline, a timeout or a refused token,
// and true does not mean that the file has a usable digest.
bool HuggingFaceHub::offers(const std::string &repository, const std::string &file) const
{
    try {
        describe(repository, file);
        return true;
    } catch (const SpeechError &) {
        return false;
    }
}

void HuggingFaceHub::requireCheckable(const std::string &file, const File &described) const
{
    if (ContentDigest::fromEtag(described.etag, described.size))
        return;
    const std::string etag = described.etag.empty() ? "nessun ETag"
                                                    : "l'ETag «" + shown(described.etag) + "» non è uno SHA-256 né uno SHA-1";
    throw SpeechError(endpoint + " non dà di " + file + " un'impronta che si possa controllare (" + etag
                      + "): un file che non si può controllare non viene installato");
}

void HuggingFaceHub::download(const std::string &repository, const std::string &file,
                              const std::filesystem::path &target, const File &expected,
                              const std::function<void(std::uint64_t)> &arrived) const
{
    const std::string address = url(repository, file);
    if (offline)
        throw SpeechError("impossibile scaricare " + address + ": HF_HUB_OFFLINE è impostata");
    // Comes before the file is opened, so that a refusal leaves an existing target untouched. It
    // also guarantees that the optional dereferenced below holds a digest.
    requireCheckable(file, expected);
    std::optional<ContentDigest> digest = ContentDigest::fromEtag(expected.etag, expected.size);
    Sink sink;
    sink.file = std::fopen(target.c_str(), "wbe");
    sink.digest = &*digest;
    sink.limit = expected.size;
    sink.arrived = &arrived;
    if (!sink.file)
        throw SpeechError("impossibile scrivere " + target.string() + ": " + SystemErrorText::of(errno));
    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto curl = session(address, token, headers);
    char reason[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, reason);
    // Without this the body of a 404 page would be written to the target and hashed as if it were
    // the file.
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, writeFile);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    // An answer that announces more than the hub described is refused
    // before its first byte.
    curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, curl_off_t(expected.size));
    // No limit on the total time, as large weights may rightly take long; only connecting and
    // stalling are timed.
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, probeTimeout);
    // A transfer that stalls for this long is given up.
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, stallTimeout);
    const CURLcode result = curl_easy_perform(curl.get());
    errno = 0;
    // fwrite only fills a buffer, so a full disk may show first at the flush. This runs before any
    // check of the result, so that the file is closed on each failure below too.
    const bool written = std::fflush(sink.file) == 0 && ::fsync(fileno(sink.file)) == 0;
    const int flushError = written ? 0 : errno ? errno : EIO;
    std::fclose(sink.file);
    // Tested ahead of CURLE_WRITE_ERROR, because an overrun ends with that same code. What was
    // written stays at the target after a throw; removing it is left to the caller.
    if (sink.overran || result == CURLE_FILESIZE_EXCEEDED)
        throw SpeechError("scaricamento di " + address + " interrotto: " + endpoint + " manda più dei "
                          + std::to_string(expected.size) + " byte che ha annunciato");
    if (result == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        throw SpeechError("scaricamento di " + address + " non riuscito: " + endpoint + " ha risposto "
                          + std::to_string(status));
    }
    if (result == CURLE_WRITE_ERROR && sink.writeError)
        throw SpeechError("scaricamento di " + address + " non riuscito: impossibile scrivere " + target.string() + ": "
                          + SystemErrorText::of(sink.writeError));
    if (result != CURLE_OK)
        throw SpeechError("scaricamento di " + address + " non riuscito: " + transferFailure(result, reason));
    if (!written)
        throw SpeechError("scaricamento di " + address + " non riuscito: impossibile scrivere " + target.string() + ": "
                          + SystemErrorText::of(flushError));
    std::error_code error;
    // Catches an answer that ended early without curl seeing an error, as can happen when it
    // announced no length.
    const std::uintmax_t size = std::filesystem::file_size(target, error);
    if (error || size != expected.size)
        throw SpeechError("scaricamento di " + address + " incompleto: " + std::to_string(error ? 0 : size)
                          + " byte invece di " + std::to_string(expected.size));
    if (!digest->matches())
        throw SpeechError("scaricamento di " + address + " danneggiato: l'impronta " + digest->algorithm()
                          + " dei byte ricevuti non è quella che " + endpoint + " indica");
}
