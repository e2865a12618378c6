// trascrivi beside the recogniser's own command-line tool on a 3-minute
// track assembled from Debian's PocketSphinx test recordings with pauses:
// CPU seconds per audio second, peak memory, word error rate and how close
// the first word of every recording lands to where it is. Then trascrivi's
// peak memory on a 30-second and a 5-minute 44.1 kHz stereo track.
//
//   trascrivi_bench [--runs N] [--keep]   (--keep leaves the tracks in the temporary folder)

#include "BenchText.h"

#include "pocketsphinx/PocketSphinxDecoder.h"

#include <sndfile.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Builds a test track out of known recordings, runs two recognisers on it as child processes and
// prints their cost and accuracy side by side. The clips are loaded once; assemble() lays them
// into a track and notes where each one landed, measure() runs a program and returns its usage
// with its text, and two parsers bring both output formats to the same list of timed words. Those
// lists are then scored against the placed clips for word errors and for timing. The timing score
// needs a pass over each clip alone first, since that pass gives the expected place of its first
// word. The children inherit this process's environment, so what main() sets there has to be set
// before the first run.
extern char **environ;

namespace {

using BenchText::median;
using BenchText::references;
using BenchText::split;

const std::string testData = "/usr/share/pocketsphinx/test/data";
// Samples per second of all audio read and written here. readSamples() refuses other rates, so a
// sample count divided by this gives seconds: 64000 samples are 4.0 s.
constexpr int rate = 16000;

// The name serves as file name in the work folder and as key of the map of times heard alone, so
// it has to differ between clips.
struct Clip
{
    std::string name;
    std::vector<short> samples;
    std::vector<std::string> reference;
};

struct Placed
{
    // Points into the vector given to assemble(), which must outlive the placements and must not
    // be resized while they are in use.
    const Clip *clip;
    double offset; // seconds into the track
};

struct Word
{
    std::string text;
    double start;
};

struct RunFigures
{
    double cpuSeconds = 0;
    long peakKilobytes = 0;
    std::string output;
    // Stays -1 when the program could not be started or did not exit normally; otherwise its exit
    // code.
    int status = -1;
};

std::vector<short> readSamples(const std::string &path)
{
    SF_INFO info{};
    // A raw file has no header, so libsndfile must be told the format before opening; for other
    // files it fills the structure in itself.
    if (path.ends_with(".raw")) {
        info.samplerate = rate;
        info.channels = 1;
        info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    }
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file || info.samplerate != rate || info.channels != 1) {
        std::cerr << "cannot read " << path << " as 16 kHz mono\n";
        std::exit(1);
    }
    std::vector<short> samples(static_cast<std::size_t>(info.frames));
    // Shrinks the vector to the frames really read, which can be fewer than announced. With one
    // channel a frame is one sample.
    samples.resize(static_cast<std::size_t>(sf_readf_short(file, samples.data(), info.frames)));
    sf_close(file);
    return samples;
}

std::vector<Clip> loadClips()
{
    std::vector<Clip> clips;
    clips.push_back({"goforward", readSamples(testData + "/goforward.raw"), {"go", "forward", "ten", "meters"}});
    for (const auto &[set, transcription] : {std::pair{"librivox", "transcription"}, {"cards", "cards.transcription"}})
        for (const auto &[id, words] : references(testData + "/" + set + "/" + transcription))
            clips.push_back({id, readSamples(testData + "/" + set + "/" + id + ".wav"), words});
    return clips;
}

void writeWav(const std::string &path, const std::vector<short> &samples)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    sf_writef_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

// The recordings one after another with pauses of 0.6 to 2.5 s, over a
// faint noise floor, until `seconds` are filled.
std::vector<Placed> assemble(const std::vector<Clip> &clips, double seconds, std::vector<short> &track)
{
    // At 180 s this is 2,880,000 samples. The length is fixed here; clips are copied in only where
    // they fit whole.
    const std::size_t length = static_cast<std::size_t>(seconds * rate);
    // The fixed seed gives the same noise on each run, so figures from different runs rest on the
    // same track.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 3.0);
    track.assign(length, 0);
    std::vector<Placed> placed;
    const double pauses[] = {1.0, 0.6, 2.5, 1.5, 0.8, 2.0};
    std::size_t at = rate; // one second of lead-in
    // Goes round the clips again until one no longer fits, then stops without trying a shorter
    // one; the rest of the track holds only noise. At least one clip is needed, for the modulo.
    for (std::size_t i = 0;; ++i) {
        const Clip &clip = clips[i % clips.size()];
        if (at + clip.samples.size() > length)
            break;
        std::copy(clip.samples.begin(), clip.samples.end(), track.begin() + static_cast<std::ptrdiff_t>(at));
        placed.push_back({&clip, double(at) / rate});
        // A clip of 32000 samples placed at 16000 (offset 1.0 s) with the first pause of 1.0 s
        // puts the next one at 64000, offset 4.0 s.
        at += clip.samples.size() + static_cast<std::size_t>(pauses[i % 6] * rate);
    }
    // Noise goes over clips and pauses alike, after the copying, which would otherwise overwrite
    // it. The sum is clamped because a loud sample plus noise could leave the 16-bit range and
    // wrap round.
    for (short &sample : track)
        sample = static_cast<short>(std::clamp(sample + std::lround(noise(random)), -32768L, 32767L));
    return placed;
}

// Runs one program to its end, with standard output sent to a file and standard error discarded.
// The file is truncated at each start, so one path can serve several runs in turn.
RunFigures measure(const std::vector<std::string> &command, const std::string &outputPath)
{
    RunFigures figures;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    // The pointers borrow the strings of the command, which live until the call returns;
    // posix_spawnp wants a list of non-const pointers closed by a null one.
    for (const std::string &part : command)
        argv.push_back(const_cast<char *>(part.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return figures;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, whereas getrusage for children would add up the
    // earlier runs too. The peak is in kilobytes on Linux.
    wait4(pid, &status, 0, &usage);
    figures.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    figures.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    figures.peakKilobytes = usage.ru_maxrss;
    std::ifstream in(outputPath);
    figures.output.assign(std::istreambuf_iterator<char>(in), {});
    return figures;
}

// "0.46 0.64 go" lines.
std::vector<Word> trascriviWords(const std::string &output)
{
    std::vector<Word> words;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        double start = 0, end = 0;
        std::string text;
        // A line without two leading numbers or without text after them is skipped. When a line
        // holds several words, they all get the line's start time.
        if (fields >> start >> end && std::getline(fields >> std::ws, text))
            for (const std::string &word : split(text))
                words.push_back({word, start});
    }
    return words;
}

// pocketsphinx_continuous -time yes: "word start end confidence" lines.
std::vector<Word> toolWords(const std::string &output)
{
    std::vector<Word> words;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> fields = split(line);
        if (fields.size() != 4)
            continue;
        char *end = nullptr;
        const double start = std::strtod(fields[1].c_str(), &end);
        // The second field must be a number to its last character. This drops recognised text that
        // happens to have four words: in "go forward ten meters", "forward" does not parse.
        if (*end != '\0')
            continue;
        // The tool's words read as trascrivi reads the decoder's.
        if (const std::string word = PocketSphinxDecoder::spokenWord(fields[0]); !word.empty())
            words.push_back({word, start});
    }
    return words;
}

// Fewest insertions, deletions and substitutions that turn one word list into the other, computed
// with a single row of the table. Against "go forward ten meters", the list "go forward meters"
// takes the row from 0 1 2 3 to 4 3 2 1, so the distance is 1.
int editDistance(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
    std::vector<int> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = int(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saves the value of the previous row before it is overwritten; it becomes the
            // diagonal neighbour of the next column.
            const int above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Joins the references in track order, so a clip placed twice counts twice. One error in four
// reference words gives 25; extra words found can push the rate above 100.
double wordErrorRate(const std::vector<Placed> &placed, const std::vector<Word> &words)
{
    std::vector<std::string> reference, hypothesis;
    for (const Placed &p : placed)
        reference.insert(reference.end(), p.clip->reference.begin(), p.clip->reference.end());
    for (const Word &w : words)
        hypothesis.push_back(w.text);
    return 100.0 * editDistance(reference, hypothesis) / double(reference.size());
}

struct Timing
{
    double mean = 0, worst = 0;
    // Recordings with no word in their window; they are left out of the mean and the worst error,
    // so those have to be read together with this count.
    int missed = 0;
};

// For every placed recording: the first word found between its start and
// the next recording's, against where that word is in the recording alone.
Timing firstWordTiming(const std::vector<Placed> &placed, const std::map<std::string, double> &alone, const std::vector<Word> &words)
{
    Timing timing;
    int found = 0;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        // Both bounds are moved 0.3 s earlier, so a word timed slightly before its recording still
        // counts for it, and the windows meet without gap or overlap. The last one is open-ended.
        const double from = placed[i].offset - 0.3;
        const double to = i + 1 < placed.size() ? placed[i + 1].offset - 0.3 : 1e9;
        // Takes the first match in list order, which is the earliest word only if the list is in
        // order of time.
        const auto word = std::find_if(words.begin(), words.end(), [&](const Word &w) { return w.start >= from && w.start < to; });
        if (word == words.end()) {
            ++timing.missed;
            continue;
        }
        // For a recording at 4.0 s whose first word comes at 0.46 s when alone, 4.46 s is
        // expected; a word found at 4.50 s is an error of 0.04 s. The map must hold each placed
        // clip's name, or at() throws.
        const double error = std::abs(word->start - (placed[i].offset + alone.at(placed[i].clip->name)));
        timing.mean += error;
        timing.worst = std::max(timing.worst, error);
        ++found;
    }
    if (found)
        timing.mean /= found;
    return timing;
}

} // namespace

int main(int argc, char **argv)
{
    // This compares the PocketSphinx engine with the tool of its library.
    setenv("TRASCRIVI_MOTORE", "pocketsphinx", 1);
    int runs = 3;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
    }

    // The process number keeps the files of benchmarks running at the same time apart.
    const std::filesystem::path work = std::filesystem::temp_directory_path() / ("trascrivi-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    const std::vector<Clip> clips = loadClips();

    // Where each recording's first word is when it is heard alone, by the
    // recogniser's own tool (short files, where its times are right).
    std::map<std::string, double> alone;
    for (const Clip &clip : clips) {
        const std::string path = (work / (clip.name + ".wav")).string();
        writeWav(path, clip.samples);
        const std::vector<Word> words = toolWords(measure({"pocketsphinx_continuous", "-infile", path, "-time", "yes", "-logfn", "/dev/null"},
                                                          (work / "alone.txt").string()).output);
        // A clip in which the tool hears nothing alone is expected to begin right at its offset.
        alone[clip.name] = words.empty() ? 0.0 : words.front().start;
    }

    std::vector<short> track;
    const std::vector<Placed> placed = assemble(clips, 180.0, track);
    const std::string trackPath = (work / "track.wav").string();
    writeWav(trackPath, track);
    const double seconds = double(track.size()) / rate;

    std::vector<double> ourCpu, toolCpu;
    // Hold the last run once the loop ends: peak memory, word errors and timing come from that
    // one, while CPU time is the median over all runs.
    RunFigures ours, tool;
    for (int run = 0; run < runs; ++run) {
        ours = measure({TRASCRIVI_PROGRAM, trackPath, "en-US"}, (work / "ours.txt").string());
        tool = measure({"pocketsphinx_continuous", "-infile", trackPath, "-time", "yes", "-logfn", "/dev/null"}, (work / "tool.txt").string());
        if (ours.status != 0 || tool.status != 0) {
            std::cerr << "a run failed: trascrivi " << ours.status << ", pocketsphinx_continuous " << tool.status << "\n";
            return 1;
        }
        // Dividing by the track's length makes the figure independent of it: 90 CPU seconds on a
        // 180 s track are 0.5.
        ourCpu.push_back(ours.cpuSeconds / seconds);
        toolCpu.push_back(tool.cpuSeconds / seconds);
    }
    const std::vector<Word> ourWords = trascriviWords(ours.output), theirWords = toolWords(tool.output);
    const Timing ourTiming = firstWordTiming(placed, alone, ourWords), theirTiming = firstWordTiming(placed, alone, theirWords);

    std::printf("track: %.0f s, %zu recordings, 16 kHz mono; median of %d runs\n\n", seconds, placed.size(), runs);
    std::printf("%-26s %12s %12s %8s\n", "", "trascrivi", "ps_continuous", "ratio");
    // A ratio below 1 means that trascrivi used less than the tool.
    std::printf("%-26s %12.3f %12.3f %8.2f\n", "CPU s per audio s", median(ourCpu), median(toolCpu), median(ourCpu) / median(toolCpu));
    std::printf("%-26s %12.1f %12.1f %8.2f\n", "peak memory, MB", ours.peakKilobytes / 1024.0, tool.peakKilobytes / 1024.0,
                double(ours.peakKilobytes) / double(tool.peakKilobytes));
    std::printf("%-26s %12.1f %12.1f\n", "word error rate, %", wordErrorRate(placed, ourWords), wordErrorRate(placed, theirWords));
    std::printf("%-26s %12.3f %12.3f\n", "first word, mean error s", ourTiming.mean, theirTiming.mean);
    std::printf("%-26s %12.3f %12.3f\n", "first word, worst error s", ourTiming.worst, theirTiming.worst);
    std::printf("%-26s %12d %12d\n", "recordings without a word", ourTiming.missed, theirTiming.missed);

    // Memory does not grow with the song: 30 s against 5 min at 44.1 kHz stereo.
    std::printf("\n");
    for (const double length : {30.0, 300.0}) {
        std::vector<short> longer;
        // Only the audio matters here, so the placements are dropped.
        assemble(clips, length, longer);
        const std::string name = std::to_string(int(length));
        const std::string plain = (work / ("plain-" + name + ".wav")).string(), stereo = (work / ("stereo-" + name + ".wav")).string();
        writeWav(plain, longer);
        // sox makes the 44.1 kHz stereo copy, as the track is built at 16 kHz mono; -G lets it
        // lower the gain where resampling would clip.
        const std::string convert = "sox -G '" + plain + "' -r 44100 -c 2 '" + stereo + "'";
        if (std::system(convert.c_str()) != 0) {
            std::cerr << "sox failed\n";
            return 1;
        }
        // A failed run does not stop the program here; its status is printed beside the figure,
        // which counts only when that status is 0.
        const RunFigures figures = measure({TRASCRIVI_PROGRAM, stereo, "en-US"}, (work / "long.txt").string());
        std::printf("trascrivi, %3.0f s at 44.1 kHz stereo: peak memory %.1f MB (status %d)\n", length,
                    figures.peakKilobytes / 1024.0, figures.status);
    }
    if (keep)
        std::printf("\ntracks kept in %s\n", work.c_str());
    else
        std::filesystem::remove_all(work);
    return 0;
}
