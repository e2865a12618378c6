#include "audio/SndfileAudioFile.h"

#include "audio/MpegInfoTag.h"
#include "speech/SpeechError.h"
#include "speech/SystemErrorText.h"

#include <samplerate.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace {

constexpr std::size_t blockFrames = 4096;

// libsndfile opens a WAV file whose data chunk was cut short and reads what
// is there; only its log tells. A truncated vocal track would silently lose
// the end of the song, so it is refused with the library's own line.
std::string truncationNote(SNDFILE *file)
{
    std::vector<char> log(16384);
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    std::istringstream lines(std::string(log.data()));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("data :", 0) == 0 && line.find("(should be") != std::string::npos)
            return line;
    }
    return {};
}

// Why libsndfile did not open `path` (its error `code`), in the program's
// words and then the library's.
std::string cannotRead(const std::filesystem::path &path, int code)
{
    const std::string library = std::string(" (libsndfile: ") + sf_error_number(code) + ")";
    switch (code) {
    case SF_ERR_UNRECOGNISED_FORMAT:
        return "il file audio " + path.string() + " non è WAV, FLAC, Ogg, MP3 né un altro formato che si sa leggere" + library;
    case SF_ERR_MALFORMED_FILE:
        return "il file audio " + path.string() + " è malformato" + library;
    case SF_ERR_UNSUPPORTED_ENCODING:
        return "il file audio " + path.string() + " è in una codifica che non si sa leggere" + library;
    default:
        return "impossibile leggere il file audio " + path.string() + library;
    }
}

std::string resamplingFailure(int error)
{
    return std::string("impossibile portare l'audio a 16 kHz (libsamplerate: ") + src_strerror(error) + ")";
}

// What a path that is not a regular file is instead.
const char *kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "una cartella";
    if (S_ISFIFO(mode))
        return "una pipe con nome (FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "un dispositivo";
    if (S_ISSOCK(mode))
        return "un socket";
    return "un oggetto speciale";
}

// Why `path` could not be opened, naming it: the usual reasons in words of
// their own, any other in the system's.
std::string cannotOpen(const std::filesystem::path &path, int error)
{
    if (error == ENOENT)
        return "il file audio " + path.string() + " non esiste";
    if (error == ENOTDIR)
        return "il file audio " + path.string() + " non esiste: una parte del percorso non è una cartella";
    if (error == EACCES || error == EPERM)
        return "il file audio " + path.string() + " non si può leggere: permesso negato";
    return "impossibile aprire il file audio " + path.string() + ": " + SystemErrorText::of(error);
}

// Opens `path` for reading only if it is a regular file. Opening does not
// wait for a writer (a FIFO would hold an ordinary open until one comes),
// and the type is checked on what was opened, so nothing can swap the path
// in between. The file is read twice, through copies of this descriptor.
int openRegularFile(const std::filesystem::path &path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        throw SpeechError(cannotOpen(path, errno));
    struct stat status{};
    if (::fstat(descriptor, &status) != 0) {
        const int reason = errno;
        ::close(descriptor);
        throw SpeechError(cannotOpen(path, reason));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(descriptor);
        throw SpeechError(path.string() + " non è un file ordinario: è " + kindOf(status.st_mode));
    }
    if (status.st_size == 0) {
        ::close(descriptor);
        throw SpeechError("il file audio " + path.string() + " è vuoto");
    }
    // Reads of a regular file never wait anyway; the flag only mattered for
    // the open.
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

// How many frames the file says it holds, when it says so exactly; 0 when
// it does not.
sf_count_t announcedLength(const SF_INFO &info, int descriptor)
{
    if (info.frames <= 0 || info.frames == std::numeric_limits<sf_count_t>::max())
        return 0;
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        // An MP3 without an info tag has only an estimate, which an intact
        // file may fall short of.
        std::array<unsigned char, 65536> start{};
        const ssize_t count = ::pread(descriptor, start.data(), start.size(), 0);
        if (count <= 0 || !MpegInfoTag::announcesLength(std::span(start).first(std::size_t(count))))
            return 0;
    }
    return info.frames;
}

} // namespace

SndfileAudioFile::SndfileAudioFile(const std::filesystem::path &path)
    : path(path)
    , descriptor(openRegularFile(path))
{
    try {
        open();
    } catch (...) {
        ::close(descriptor);
        throw;
    }
}

SndfileAudioFile::~SndfileAudioFile()
{
    close();
    ::close(descriptor);
}

void SndfileAudioFile::open()
{
    SF_INFO info{};
    // libsndfile reads from where the descriptor stands and closes its copy,
    // also when it fails.
    ::lseek(descriptor, 0, SEEK_SET);
    const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        throw SpeechError("impossibile leggere il file audio " + path.string() + ": " + SystemErrorText::of(errno));
    file = sf_open_fd(copy, SFM_READ, &info, SF_TRUE);
    if (!file)
        throw SpeechError(cannotRead(path, sf_error(nullptr)));
    if (const std::string note = truncationNote(file); !note.empty()) {
        close();
        throw SpeechError("file audio troncato: i suoi dati finiscono prima di dove dice la sua intestazione"
                          " (libsndfile: " + note + ")");
    }
    if (info.channels < 1 || info.samplerate < 1) {
        close();
        throw SpeechError("file audio senza canali o senza frequenza di campionamento");
    }
    channels = info.channels;
    fileRate = info.samplerate;
    announcedFrames = announcedLength(info, descriptor);
    framesRead = 0;
    if (fileRate != sampleRate) {
        int error = 0;
        resampler = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
        if (!resampler) {
            close();
            throw SpeechError(resamplingFailure(error));
        }
    }
    interleaved.resize(blockFrames * static_cast<std::size_t>(channels));
    inputEnded = false;
    flushed = false;
    mono.clear();
    monoUsed = 0;
    ready.clear();
    readyUsed = 0;
}

void SndfileAudioFile::close()
{
    if (resampler)
        src_delete(resampler);
    resampler = nullptr;
    if (file)
        sf_close(file);
    file = nullptr;
}

void SndfileAudioFile::rewind()
{
    // Seeking is not exact in every compressed format; opening again is.
    close();
    open();
}

bool SndfileAudioFile::readMonoBlock()
{
    const sf_count_t frames = sf_readf_float(file, interleaved.data(), static_cast<sf_count_t>(blockFrames));
    if (frames <= 0) {
        if (sf_error(file) != SF_ERR_NO_ERROR)
            throw SpeechError("file audio danneggiato: la decodifica si ferma su un errore (libsndfile: "
                              + std::string(sf_strerror(file)) + ")");
        // A decoder that meets damage may resynchronise further on, skipping
        // what lay between, or stop there, in both cases without an error:
        // the rest of the song would be lost or come out early. Only the
        // count of frames tells.
        if (framesRead < announcedFrames)
            throw SpeechError("file audio danneggiato: se ne leggono " + std::to_string(framesRead) + " campioni per canale dei "
                              + std::to_string(announcedFrames) + " che dichiara");
        return false;
    }
    framesRead += frames;
    mono.resize(static_cast<std::size_t>(frames));
    for (std::size_t frame = 0; frame < mono.size(); ++frame) {
        float sum = 0.0f;
        for (int channel = 0; channel < channels; ++channel)
            sum += interleaved[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
        mono[frame] = sum / static_cast<float>(channels);
    }
    monoUsed = 0;
    return true;
}

void SndfileAudioFile::convert(bool endOfInput)
{
    ready.clear();
    readyUsed = 0;
    std::span<const float> samples;
    if (!resampler) {
        // At 16 kHz the mono block is delivered as it is.
        samples = std::span<const float>(mono).subspan(monoUsed);
        monoUsed = mono.size();
    } else {
        const double ratio = double(sampleRate) / double(fileRate);
        converted.resize(static_cast<std::size_t>(std::ceil(double(mono.size() - monoUsed) * ratio)) + 4096);
        SRC_DATA data{};
        static const float nothing = 0.0f;
        data.data_in = mono.empty() ? &nothing : mono.data() + monoUsed;
        data.input_frames = static_cast<long>(mono.size() - monoUsed);
        data.data_out = converted.data();
        data.output_frames = static_cast<long>(converted.size());
        data.end_of_input = endOfInput ? 1 : 0;
        data.src_ratio = ratio;
        if (const int error = src_process(resampler, &data))
            throw SpeechError(resamplingFailure(error));
        monoUsed += static_cast<std::size_t>(data.input_frames_used);
        samples = std::span<const float>(converted).first(static_cast<std::size_t>(data.output_frames_gen));
    }
    ready.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float scaled = std::clamp(samples[i] * 32768.0f, -32768.0f, 32767.0f);
        ready[i] = static_cast<std::int16_t>(std::lrint(scaled));
    }
}

std::size_t SndfileAudioFile::read(std::span<std::int16_t> samples)
{
    std::size_t filled = 0;
    while (filled < samples.size()) {
        if (readyUsed < ready.size()) {
            const std::size_t count = std::min(samples.size() - filled, ready.size() - readyUsed);
            std::copy_n(ready.begin() + static_cast<std::ptrdiff_t>(readyUsed), count, samples.begin() + static_cast<std::ptrdiff_t>(filled));
            readyUsed += count;
            filled += count;
            continue;
        }
        if (monoUsed < mono.size()) {
            convert(false);
            continue;
        }
        if (!inputEnded) {
            if (!readMonoBlock()) {
                inputEnded = true;
                mono.clear();
                monoUsed = 0;
            }
            continue;
        }
        // The resampler still holds the last few samples of the file.
        if (resampler && !flushed) {
            convert(true);
            flushed = ready.empty();
            continue;
        }
        break;
    }
    return filled;
}
