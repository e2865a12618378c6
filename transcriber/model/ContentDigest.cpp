/*
 * Computes a digest over bytes as they arrive and compares it with the one an ETag carries, using
 * OpenSSL's EVP functions. fromEtag() picks the algorithm, add() takes the content in order, and
 * matches() closes the computation, so it comes last and only once. sha256Of() stands apart and
 * hashes a file on disk with a context of its own.
 */
#include "model/ContentDigest.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <new>
#include <vector>

namespace {

// The hex digits an ETag holds, lower case; empty when it holds others.
std::string hexDigest(std::string etag)
{
    // W/"AB12" loses its prefix, then its quotes, and comes out as ab12; "x-1" holds other
    // characters and gives an empty string.
    if (etag.starts_with("W/"))
        etag.erase(0, 2);
    // The size test keeps front() away from an empty string and a lone quote from counting as a
    // pair.
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
        etag = etag.substr(1, etag.size() - 2);
    std::transform(etag.begin(), etag.end(), etag.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const bool hex = std::all_of(etag.begin(), etag.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
    return hex ? etag : std::string();
}

} // namespace

void ContentDigest::Free::operator()(evp_md_ctx_st *context) const
{
    EVP_MD_CTX_free(context);
}

std::optional<ContentDigest> ContentDigest::fromEtag(const std::string &etag, std::uint64_t size)
{
    const std::string digest = hexDigest(etag);
    // 64 hex digits are the 32 bytes of a SHA-256, 40 the 20 bytes of a SHA-1, taken here as a git
    // blob's. Any other length, the empty string included, gives no digest to check against.
    if (digest.size() == 64)
        return ContentDigest(digest, false, size);
    if (digest.size() == 40)
        return ContentDigest(digest, true, size);
    return std::nullopt;
}

ContentDigest::ContentDigest(std::string expectedDigest, bool gitBlob, std::uint64_t size)
    : context(EVP_MD_CTX_new())
    , expected(std::move(expectedDigest))
{
    if (!context || EVP_DigestInit_ex(context.get(), gitBlob ? EVP_sha1() : EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
    if (gitBlob) {
        // Git hashes this header before the content, so the size must be known from the start. For
        // 12 bytes it is "blob 12" and a NUL, 8 bytes in all.
        const std::string header = "blob " + std::to_string(size);
        add(header.c_str(), header.size() + 1); // with its NUL
    }
}

ContentDigest::ContentDigest(ContentDigest &&) noexcept = default;
ContentDigest &ContentDigest::operator=(ContentDigest &&) noexcept = default;
ContentDigest::~ContentDigest() = default;

void ContentDigest::add(const void *bytes, std::size_t count)
{
    EVP_DigestUpdate(context.get(), bytes, count);
}

namespace {

std::optional<std::string> finalHex(evp_md_ctx_st *context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1)
        return std::nullopt;
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first: 0x3f becomes "3f". The digits are lower case, as hexDigest() makes
        // the expected ones.
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

} // namespace

bool ContentDigest::matches()
{
    // A computation that failed yields no value, which never equals a string, so it counts as a
    // mismatch.
    return finalHex(context.get()) == expected;
}

std::optional<std::string> ContentDigest::sha256Of(const std::filesystem::path &path)
{
    // Made before the file is opened, so that throwing here leaves no descriptor behind.
    const std::unique_ptr<evp_md_ctx_st, Free> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    std::vector<unsigned char> buffer(std::size_t(1) << 20);
    ssize_t count = 0;
    // Ends at 0, the end of the file, or at a negative count, a failed read; the latter gives no
    // digest rather than that of a partial file.
    while ((count = ::read(descriptor, buffer.data(), buffer.size())) > 0)
        EVP_DigestUpdate(context.get(), buffer.data(), std::size_t(count));
    ::close(descriptor);
    if (count < 0)
        return std::nullopt;
    return finalHex(context.get());
}

const char *ContentDigest::algorithm() const
{
    // The length is enough to tell, as fromEtag() lets only 64 or 40 digits through.
    return expected.size() == 64 ? "SHA-256" : "SHA-1";
}
