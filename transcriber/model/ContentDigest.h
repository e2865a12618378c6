#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct evp_md_ctx_st;

// The check of a downloaded file against the digest the Hugging Face hub
// gives in its ETag: for a file of its large-file store (the weights) the
// SHA-256 of the content, 64 hex digits; for any other file the SHA-1 of
// the file as a git blob, that is of "blob <size>" and a NUL byte followed
// by the content, 40 hex digits.
class ContentDigest
{
public:
    // The check for a file of `size` bytes whose ETag is `etag` (quotes and
    // a weak-validator prefix allowed); nothing when the ETag is neither
    // kind of digest, as from a mirror that makes up its own (such a file
    // cannot be checked, and is refused).
    static std::optional<ContentDigest> fromEtag(const std::string &etag, std::uint64_t size);

    ContentDigest(ContentDigest &&) noexcept;
    ContentDigest &operator=(ContentDigest &&) noexcept;
    ~ContentDigest();

    void add(const void *bytes, std::size_t count);
    // All bytes added: whether they have the hub's digest. Call once.
    bool matches();

    // "SHA-256" or "SHA-1".
    const char *algorithm() const;

    // The SHA-256 of the file at `path`, 64 lower-case hex digits, read in
    // pieces (so that its pages stay out of the process's memory); nothing
    // when it cannot be read.
    static std::optional<std::string> sha256Of(const std::filesystem::path &path);

private:
    ContentDigest(std::string expected, bool gitBlob, std::uint64_t size);

    struct Free
    {
        void operator()(evp_md_ctx_st *context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context;
    std::string expected;
};
