// trascrivi's two engines on the same files in the same run: PocketSphinx
// and Whisper (one column per model asked for). Sung English made here
// with known lyrics and note starts (festival's singing voice, and flite's
// speech stretched and pitched onto the notes, each clean and over an
// instrumental bed 20 dB down), Debian's PocketSphinx test recordings as
// speech, a sung Italian line asked for as it-IT, and the sung files end
// to end as a 3- and a 10-minute track. With --faster-whisper, the same
// models through faster-whisper (CTranslate2) beside them, from the
// environment bench/transcriber/faster-whisper-env.sh makes; with
// --whisper-cpp, whisper.cpp's command line on the q8_0 models that
// bench/transcriber/whisper-cpp-env.sh makes, beam 5 (its default) and,
// with --whisper-cpp-greedy too, greedy. For every
// engine: word error rate, how many correctly heard words start within
// 0.2 s of their note, CPU seconds per audio second (one thread each),
// peak memory; with --wall-threads N, every Whisper engine on all files
// again with N threads each: the wall time a user waits (the whole
// process, the runtime's start included), over all files and over the
// long tracks alone, and the CPU time those runs took, system time apart.
//
//   trascrivi_engines_bench [--models openai/whisper-tiny,openai/whisper-base,openai/whisper-small] [--keep] [--float32]
//                           [--faster-whisper [--faster-whisper-types int8,float32]] [--wall-threads 4]
//                           [--whisper-cpp [--whisper-cpp-greedy]]
//                           [--no-pocketsphinx]
//
// --no-pocketsphinx leaves PocketSphinx's column out, for runs that
// compare Whisper runtimes alone.
//
// --float32 adds a column per model for trascrivi with the model's own
// 32-bit weights (TRASCRIVI_PRECISIONE=float32) beside its 8-bit ones.
//
// The Whisper models come from TRASCRIVI_MODELLI (or the default models
// folder), installed by trascrivi --installa-modello or on first use;
// faster-whisper's and whisper.cpp's from FASTER_WHISPER_HOME (default
// ~/.cache/trascrivi-bench).

#include "BenchText.h"

#include <sndfile.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

using BenchText::median;
using BenchText::references;
using BenchText::split;

constexpr int rate = 16000;
const std::string testData = "/usr/share/pocketsphinx/test/data";

struct Song
{
    std::string name;
    std::string lyrics;
};

// Lyrics written for this benchmark, 24 words each.
const std::vector<Song> englishSongs{
    {"rain", "the rain is falling on the ground and I am walking home alone tonight the city lights are fading "
             "while the wind is singing low"},
    {"fields", "hold my hand and we will run across the fields into the morning sun no one can stop us now we "
               "are free to go"},
    {"door", "every night I dream of you standing by the open door your voice is calling out my name and I "
             "come running back to you"},
    {"summer", "take me back to summer days when we were young and time was slow we danced beneath the silver "
               "moon and never thought it would end"},
};
const Song italianSong{"pioggia", "la pioggia cade sulla terra e io cammino verso casa da solo questa notte le luci "
                                  "della città si spengono piano"};

struct Word
{
    std::string text;
    double start = 0;
};

struct Track
{
    std::string path;
    std::vector<Word> reference; // words with their note starts
    double seconds = 0;
};

struct Run
{
    int status = -1;
    double cpuSeconds = 0;
    double systemSeconds = 0;
    double wallSeconds = 0;
    long peakKilobytes = 0;
    std::string output;
};

// How an engine is run on a file: trascrivi with settings of its own,
// faster-whisper's runner with a converted model, or whisper.cpp's command
// line with a quantised one.
struct Engine
{
    std::string name;
    std::vector<std::string> settings;
    std::string fasterWhisperModel; // empty for trascrivi
    std::string computeType;
    std::string whisperCppModel;
    int beam = 5;
};

const std::string fasterWhisperHome = [] {
    if (const char *home = std::getenv("FASTER_WHISPER_HOME"); home && *home)
        return std::string(home);
    const char *user = std::getenv("HOME");
    return std::string(user ? user : ".") + "/.cache/trascrivi-bench";
}();

// sox is always run with -R: its dither when it writes 16-bit samples
// after an effect is seeded from the clock otherwise, so that the same
// fixtures came out as other audio in every run.
void shell(const std::string &command)
{
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        std::cerr << "failed: " << command << "\n";
        std::exit(1);
    }
}

std::vector<float> readMono(const std::string &path)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        std::cerr << "cannot read " << path << "\n";
        std::exit(1);
    }
    std::vector<float> interleaved(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    std::vector<float> mono(std::size_t(info.frames));
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = interleaved[i * std::size_t(info.channels)];
    if (info.samplerate != rate) {
        std::cerr << path << " is not at 16 kHz\n";
        std::exit(1);
    }
    return mono;
}

void writeMono(const std::string &path, const std::vector<float> &samples)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    sf_writef_float(file, samples.data(), sf_count_t(samples.size()));
    sf_close(file);
}

double rms(const std::vector<float> &samples)
{
    double sum = 0;
    for (const float s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / double(std::max<std::size_t>(samples.size(), 1)));
}

// A tune: semitones above G3 and lengths in beats, cycled over the words;
// a rest of one beat after every eighth word.
struct Note
{
    int semitones;
    double beats;
};
const std::vector<Note> tune{{0, 1}, {2, 1}, {4, 1.5}, {5, 0.5}, {7, 2}, {5, 1}, {4, 1}, {2, 2},
                             {0, 1}, {4, 1}, {7, 1.5}, {9, 0.5}, {7, 1}, {5, 1}, {4, 1}, {0, 2}};
double secondsPerBeat = 0.6; // 100 beats a minute unless --tempo says otherwise

const char *noteName(int semitones)
{
    static const char *names[] = {"G3", "G#3", "A3", "A#3", "B3", "C4", "C#4", "D4", "D#4", "E4", "F4", "F#4", "G4"};
    return names[std::clamp(semitones, 0, 12)];
}

// festival's voices read Latin-1.
std::string latin1(const std::string &utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if ((c == 0xc2 || c == 0xc3) && i + 1 < utf8.size())
            out += char(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3f));
        else
            out += char(c);
    }
    return out;
}

std::vector<std::string> normalised(const std::string &text, bool english);

// Sings `song` one note per word, each word made alone and placed at its
// note's start, cut at its note's end. `style` is "festival" (its singing
// mode, with `voice`) or "stretched" (flite's speech, stretched to the
// note and moved to its pitch). Returns the words with their starts.
std::vector<Word> sing(const Song &song, const std::string &style, const std::string &voice,
                       const std::filesystem::path &work, std::vector<float> &track)
{
    const std::vector<std::string> words = split(song.lyrics);
    std::vector<Word> placed;
    double at = 0.5;
    track.clear();
    for (std::size_t i = 0; i < words.size(); ++i) {
        const Note note = tune[i % tune.size()];
        const double length = note.beats * secondsPerBeat;
        const std::string wav = (work / "word.wav").string();
        if (style == "festival") {
            const std::string xml = (work / "word.xml").string();
            std::ofstream(xml) << "<?xml version=\"1.0\"?>\n<!DOCTYPE SINGING PUBLIC \"-//SINGING//DTD SINGING mark "
                                  "up//EN\" \"Singing.v0_1.dtd\" []>\n<SINGING BPM=\""
                               << std::lround(60.0 / secondsPerBeat) << "\"><PITCH NOTE=\""
                               << noteName(note.semitones) << "\"><DURATION BEATS=\"" << note.beats << "\">"
                               << latin1(words[i]) << "</DURATION></PITCH></SINGING>\n";
            shell("text2wave " + (voice.empty() ? "" : "-eval '(" + voice + ")' ") + "-mode singing '" + xml + "' -o '" + wav + "'");
        } else {
            const std::string spoken = (work / "spoken.wav").string();
            shell("flite -voice rms -t \"" + words[i] + "\" -o '" + spoken + "'");
            // Silence trimmed off both ends, then stretched to the note and
            // moved from the voice's pitch (about D3) to the note's.
            const std::string trimmed = (work / "trimmed.wav").string();
            shell("sox -R '" + spoken + "' -r 16000 '" + trimmed + "' silence 1 0.02 1% reverse silence 1 0.02 1% reverse");
            const double spokenLength = double(readMono(trimmed).size()) / rate;
            const double factor = std::clamp(spokenLength / (length * 0.9), 0.2, 5.0);
            shell("sox -R '" + trimmed + "' '" + wav + "' tempo -s " + std::to_string(factor) + " pitch "
                  + std::to_string((note.semitones + 5) * 100));
        }
        std::vector<float> sung = readMono(wav);
        sung.resize(std::min(sung.size(), std::size_t(length * rate)));
        const std::size_t begin = std::size_t(at * rate);
        track.resize(std::max(track.size(), begin + std::size_t(length * rate)), 0.0f);
        for (std::size_t s = 0; s < sung.size(); ++s) {
            const double fade = std::min({1.0, double(sung.size() - s) / 160.0});
            track[begin + s] += float(sung[s] * fade);
        }
        // Scored as the transcripts are, lower-cased: the lyrics' "I" is
        // heard right as "i".
        placed.push_back({normalised(words[i], true).front(), at});
        at += length + (i % 8 == 7 ? secondsPerBeat : 0.0);
    }
    track.resize(track.size() + rate, 0.0f);
    // Every track at the same level.
    const double gain = 0.1 / std::max(rms(track), 1e-6);
    for (float &s : track)
        s = float(s * gain);
    return placed;
}

// A bed of plucked chords and a soft bass under the song, 20 dB below it.
// sox runs with -R throughout: the plucks' noise and any dither then come
// out the same in every run, so that two runs hear the same audio.
void addBed(std::vector<float> &track, const std::filesystem::path &work)
{
    const std::string bed = (work / "bed.wav").string();
    const double seconds = double(track.size()) / rate;
    shell("sox -R -n -r 16000 -c 1 '" + bed + "' synth " + std::to_string(seconds)
          + " pluck G2 pluck B2 pluck D3 sine G1 tremolo 1.666 60 fade 0 -0 0.5");
    const std::vector<float> chords = readMono(bed);
    const double gain = rms(track) / std::max(rms(chords), 1e-9) * std::pow(10.0, -20.0 / 20.0);
    for (std::size_t i = 0; i < track.size() && i < chords.size(); ++i)
        track[i] += float(chords[i] * gain);
}

Run measure(const std::vector<std::string> &command, const std::vector<std::string> &settings,
            const std::filesystem::path &work)
{
    Run run;
    const auto began = std::chrono::steady_clock::now();
    const std::string outputPath = (work / "out.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry) {
        const std::string setting = *entry;
        // PocketSphinx reads its models from Debian's folder, unless told
        // otherwise in TRASCRIVI_MODELLI, which here holds Whisper's.
        const bool pocketSphinx = std::find(settings.begin(), settings.end(), "TRASCRIVI_MOTORE=pocketsphinx") != settings.end();
        if (!setting.starts_with("TRASCRIVI_MOTORE=") && !setting.starts_with("TRASCRIVI_MODELLO=")
            && !setting.starts_with("TRASCRIVI_PRECISIONE=") && !setting.starts_with("TRASCRIVI_THREAD=")
            && !(pocketSphinx && setting.starts_with("TRASCRIVI_MODELLI=")))
            environment.push_back(setting);
    }
    environment.insert(environment.end(), settings.begin(), settings.end());
    std::vector<char *> env, argv;
    for (std::string &setting : environment)
        env.push_back(setting.data());
    env.push_back(nullptr);
    for (const std::string &part : command)
        argv.push_back(const_cast<char *>(part.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                     + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.systemSeconds = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    run.peakKilobytes = usage.ru_maxrss;
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::ifstream in(outputPath);
    run.output.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

// One file through an engine with `threads` threads.
Run transcribe(const Engine &engine, const std::string &path, const std::string &locale, std::size_t threads,
               const std::filesystem::path &work)
{
    if (!engine.whisperCppModel.empty()) {
        // A word a row (-ml 1 -sow) in its CSV, in milliseconds, as
        // "start end word" lines; the process is what a user runs, its
        // start and the model's load included.
        const std::string prefix = (work / "whisper-cpp").string();
        std::filesystem::remove(prefix + ".csv");
        Run run = measure({fasterWhisperHome + "/whisper.cpp/build/bin/whisper-cli", "-m", engine.whisperCppModel, "-f", path,
                           "-l", locale.substr(0, locale.find('-')), "-t", std::to_string(threads), "-bs",
                           std::to_string(engine.beam), "-ml", "1", "-sow", "-ocsv", "-of", prefix, "-np"},
                          {}, work);
        std::ifstream csv(prefix + ".csv");
        if (!csv.is_open() && run.status == 0)
            run.status = -2;
        std::string line, words;
        std::getline(csv, line); // the header
        while (std::getline(csv, line)) {
            const std::size_t first = line.find(','), second = line.find(',', first + 1);
            if (first == std::string::npos || second == std::string::npos)
                continue;
            std::string text = line.substr(second + 1);
            std::erase(text, '"');
            char times[64];
            std::snprintf(times, sizeof times, "%.2f %.2f ", std::atof(line.substr(0, first).c_str()) / 1000.0,
                          std::atof(line.substr(first + 1, second - first - 1).c_str()) / 1000.0);
            words += times + text + "\n";
        }
        run.output = words;
        return run;
    }
    if (engine.fasterWhisperModel.empty()) {
        std::vector<std::string> settings = engine.settings;
        settings.push_back("TRASCRIVI_THREAD=" + std::to_string(threads));
        return measure({TRASCRIVI_PROGRAM, path, locale}, settings, work);
    }
    // The runner counts its CPU time from after its imports, its model's
    // loading included, so that the interpreter's start is not the peer's
    // cost. Debian's numpy would start OpenBLAS's idle threads, which
    // faster-whisper does not use.
    const std::string cpuFile = (work / "faster-whisper-cpu.txt").string();
    std::filesystem::remove(cpuFile);
    Run run = measure({fasterWhisperHome + "/venv/bin/python", std::string(TRASCRIVI_BENCH_DIR) + "/faster_whisper_run.py",
                       engine.fasterWhisperModel, path, locale.substr(0, locale.find('-')), engine.computeType,
                       std::to_string(threads), cpuFile},
                      {"OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=" + std::to_string(threads)}, work);
    std::ifstream cpu(cpuFile);
    if (!(cpu >> run.cpuSeconds))
        run.status = run.status == 0 ? -2 : run.status;
    return run;
}

std::string numberWord(int n)
{
    static const char *small[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
                                  "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen",
                                  "seventeen", "eighteen", "nineteen"};
    static const char *tens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
    if (n < 20)
        return small[n];
    return std::string(tens[n / 10]) + (n % 10 ? std::string(" ") + small[n % 10] : "");
}

// Words as compared: lower case, punctuation dropped, hyphens split,
// English numbers below 100 spelled out.
std::vector<std::string> normalised(const std::string &text, bool english)
{
    std::string cleaned;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || u >= 0x80 || c == '\'')
            cleaned += char(std::tolower(u));
        else
            cleaned += ' ';
    }
    std::vector<std::string> words;
    for (std::string word : split(cleaned)) {
        if (english && std::all_of(word.begin(), word.end(), ::isdigit) && word.size() <= 2) {
            for (const std::string &part : split(numberWord(std::stoi(word))))
                words.push_back(part);
            continue;
        }
        words.push_back(word);
    }
    return words;
}

std::vector<Word> heard(const std::string &output, bool english)
{
    std::vector<Word> words;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        double start = 0, end = 0;
        std::string text;
        if (fields >> start >> end && std::getline(fields >> std::ws, text))
            for (const std::string &word : normalised(text, english))
                words.push_back({word, start});
    }
    return words;
}

struct Score
{
    int errors = 0;
    int referenceWords = 0;
    int correct = 0;
    int timed = 0;   // correct words with a known start
    int onTime = 0;  // of those, within 0.2 s
    std::vector<double> startErrors;
};

// Word-level edit distance; the matched pairs on one cheapest alignment
// are the correctly heard words.
void score(const std::vector<Word> &reference, const std::vector<Word> &hypothesis, bool timed, Score &total)
{
    const std::size_t n = reference.size(), m = hypothesis.size();
    std::vector<std::vector<int>> cost(n + 1, std::vector<int>(m + 1));
    for (std::size_t i = 0; i <= n; ++i)
        cost[i][0] = int(i);
    for (std::size_t j = 0; j <= m; ++j)
        cost[0][j] = int(j);
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j)
            cost[i][j] = std::min({cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                                   cost[i - 1][j - 1] + (reference[i - 1].text == hypothesis[j - 1].text ? 0 : 1)});
    total.errors += cost[n][m];
    total.referenceWords += int(n);
    for (std::size_t i = n, j = m; i > 0 && j > 0;) {
        const bool same = reference[i - 1].text == hypothesis[j - 1].text;
        if (cost[i][j] == cost[i - 1][j - 1] + (same ? 0 : 1)) {
            if (same) {
                ++total.correct;
                if (timed) {
                    const double error = std::abs(hypothesis[j - 1].start - reference[i - 1].start);
                    ++total.timed;
                    total.onTime += error <= 0.2;
                    if (error > 0.2 && std::getenv("BENCH_DETAIL"))
                        std::fprintf(stderr, "late/early: %s at %.2f, heard at %.2f\n", reference[i - 1].text.c_str(),
                                     reference[i - 1].start, hypothesis[j - 1].start);
                    total.startErrors.push_back(error);
                }
            }
            --i;
            --j;
        } else if (cost[i][j] == cost[i - 1][j] + 1) {
            --i;
        } else {
            --j;
        }
    }
}

struct Figures
{
    std::map<std::string, Score> sets;
    double cpuSeconds = 0, audioSeconds = 0;
    long peakKilobytes = 0;
    std::vector<int> statuses;
    double clipCpu = 0;
    // All files again, --wall-threads each: wall time (and that of the
    // long tracks alone), the whole processes' CPU and system time.
    double wallSeconds = 0, longWallSeconds = 0, wallCpuSeconds = 0, wallSystemSeconds = 0;
};

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> models{"openai/whisper-tiny", "openai/whisper-base", "openai/whisper-small"};
    bool keep = false, fasterWhisper = false, float32 = false, pocketSphinx = true, whisperCpp = false,
         whisperCppGreedy = false;
    std::vector<std::string> computeTypes{"int8"};
    std::size_t wallThreads = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--models") == 0 && i + 1 < argc) {
            models.clear();
            std::string list = argv[++i];
            for (std::size_t at = 0; at <= list.size();) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                if (comma > at)
                    models.push_back(list.substr(at, comma - at));
                at = comma + 1;
            }
        } else if (std::strcmp(argv[i], "--tempo") == 0 && i + 1 < argc) {
            // Other note lengths and rests, to check that a figure is not
            // one of the default tempo's alone.
            secondsPerBeat = 60.0 / std::clamp(std::atof(argv[++i]), 40.0, 200.0);
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (std::strcmp(argv[i], "--float32") == 0) {
            float32 = true;
        } else if (std::strcmp(argv[i], "--faster-whisper") == 0) {
            fasterWhisper = true;
        } else if (std::strcmp(argv[i], "--faster-whisper-types") == 0 && i + 1 < argc) {
            std::string list = argv[++i];
            std::replace(list.begin(), list.end(), ',', ' ');
            computeTypes = split(list);
        } else if (std::strcmp(argv[i], "--whisper-cpp") == 0) {
            whisperCpp = true;
        } else if (std::strcmp(argv[i], "--whisper-cpp-greedy") == 0) {
            whisperCppGreedy = true;
        } else if (std::strcmp(argv[i], "--no-pocketsphinx") == 0) {
            pocketSphinx = false;
        } else if (std::strcmp(argv[i], "--wall-threads") == 0 && i + 1 < argc) {
            wallThreads = std::size_t(std::max(1, std::atoi(argv[++i])));
        }
    }
    const std::filesystem::path work = std::filesystem::temp_directory_path() / ("trascrivi-engines-" + std::to_string(getpid()));
    std::filesystem::create_directories(work);

    // The sung sets, made once.
    std::map<std::string, std::vector<Track>> sets, longTracks;
    std::vector<float> samples;
    for (const std::string style : {"festival", "stretched"})
        for (const Song &song : englishSongs) {
            const std::vector<Word> placed = sing(song, style, "", work, samples);
            for (const bool bed : {false, true}) {
                std::vector<float> mixed = samples;
                if (bed)
                    addBed(mixed, work);
                const std::string set = std::string("sung, ") + style + (bed ? ", bed -20 dB" : ", clean");
                const std::string path = (work / (song.name + "-" + style + (bed ? "-bed" : "") + ".wav")).string();
                writeMono(path, mixed);
                if (keep) {
                    // The words and their note starts beside each kept file, to score runs of other builds.
                    std::ofstream starts(path + ".words");
                    for (const Word &word : placed)
                        starts << word.start << ' ' << word.text << '\n';
                }
                sets[set].push_back({path, placed, double(mixed.size()) / rate});
            }
        }
    // Long tracks: the sung files end to end, English with known starts,
    // until 3 and 10 minutes are filled, so that windows end inside lines
    // the way they do in a song. The four songs in turn, each round in
    // another voice: words come back after others, as verses do.
    const std::vector<std::string> voices{"sung, festival, clean", "sung, festival, bed -20 dB", "sung, stretched, clean",
                                          "sung, stretched, bed -20 dB"};
    for (const double minutes : {3.0, 10.0}) {
        std::vector<float> joined;
        std::vector<Word> words;
        for (std::size_t i = 0; double(joined.size()) < minutes * 60.0 * rate; ++i) {
            const std::size_t round = i / englishSongs.size();
            const Track &piece = sets[voices[round % voices.size()]][i % englishSongs.size()];
            for (const Word &word : piece.reference)
                words.push_back({word.text, word.start + double(joined.size()) / rate});
            const std::vector<float> part = readMono(piece.path);
            joined.insert(joined.end(), part.begin(), part.end());
        }
        const std::string path = (work / ("long-" + std::to_string(int(minutes)) + ".wav")).string();
        writeMono(path, joined);
        if (keep) {
            std::ofstream starts(path + ".words");
            for (const Word &word : words)
                starts << word.start << ' ' << word.text << '\n';
        }
        longTracks[std::to_string(int(minutes)) + "-minute sung track"].push_back({path, words, double(joined.size()) / rate});
    }

    std::vector<float> italian;
    const std::vector<Word> italianWords = sing(italianSong, "festival", "voice_lp_diphone", work, italian);
    addBed(italian, work);
    const std::string italianPath = (work / "pioggia.wav").string();
    writeMono(italianPath, italian);

    // The speech set: each recording as it comes.
    std::vector<Track> speech;
    {
        const std::string raw = (work / "goforward.wav").string();
        shell("sox -R -t raw -r 16000 -e signed -b 16 -c 1 " + testData + "/goforward.raw '" + raw + "'");
        std::vector<Word> words;
        for (const std::string &w : {"go", "forward", "ten", "meters"})
            words.push_back({w, -1});
        speech.push_back({raw, words, 2.6});
        for (const auto &[folder, transcription] : {std::pair{"librivox", "transcription"}, {"cards", "cards.transcription"}})
            for (const auto &[id, reference] : references(testData + "/" + folder + "/" + transcription)) {
                std::vector<Word> refWords;
                for (const std::string &w : reference)
                    refWords.push_back({w, -1});
                const std::string path = testData + "/" + folder + "/" + id + ".wav";
                speech.push_back({path, refWords, double(readMono(path).size()) / rate});
            }
    }
    // A 30 s clip for the speed of the engines alone: two songs end to end.
    std::vector<float> clip = readMono(sets["sung, festival, bed -20 dB"][0].path);
    const std::vector<float> second = readMono(sets["sung, stretched, bed -20 dB"][1].path);
    clip.insert(clip.end(), second.begin(), second.end());
    clip.resize(30 * rate, 0.0f);
    const std::string clipPath = (work / "clip30.wav").string();
    writeMono(clipPath, clip);

    std::vector<Engine> engines;
    if (pocketSphinx)
        engines.push_back({"PocketSphinx", {"TRASCRIVI_MOTORE=pocketsphinx"}, "", ""});
    for (const std::string &model : models) {
        const std::string name = model.substr(model.rfind('/') + 1);
        engines.push_back({name, {"TRASCRIVI_MOTORE=whisper", "TRASCRIVI_MODELLO=" + model}, "", ""});
        if (float32)
            engines.push_back({name.substr(name.find('-') + 1) + " float32",
                               {"TRASCRIVI_MOTORE=whisper", "TRASCRIVI_MODELLO=" + model, "TRASCRIVI_PRECISIONE=float32"},
                               "", ""});
        if (fasterWhisper)
            for (const std::string &type : computeTypes) {
                const std::string folder = fasterWhisperHome + "/ct2/" + name + "-" + type;
                if (!std::filesystem::exists(folder + "/model.bin")) {
                    std::cerr << folder << " is missing: bash bench/transcriber/faster-whisper-env.sh\n";
                    return 1;
                }
                engines.push_back({"fw " + name.substr(name.find('-') + 1) + " " + type, {}, folder, type});
            }
        const std::string size = name.substr(name.find('-') + 1);
        if (whisperCpp || whisperCppGreedy) {
            const std::string file = fasterWhisperHome + "/whisper.cpp/models/ggml-" + size + "-q8_0.bin";
            if (!std::filesystem::exists(file)) {
                std::cerr << file << " is missing: bash bench/transcriber/whisper-cpp-env.sh SOURCE " << size << "\n";
                return 1;
            }
            if (whisperCpp)
                engines.push_back({"wcpp " + size, {}, "", "", file, 5});
            if (whisperCppGreedy)
                engines.push_back({"wcpp " + size + " greedy", {}, "", "", file, 1});
        }
    }

    std::vector<Figures> figures(engines.size());
    for (std::size_t e = 0; e < engines.size(); ++e) {
        Figures &f = figures[e];
        const auto account = [&](const Run &run, double seconds) {
            f.cpuSeconds += run.cpuSeconds;
            f.audioSeconds += seconds;
            f.peakKilobytes = std::max(f.peakKilobytes, run.peakKilobytes);
            if (run.status != 0)
                f.statuses.push_back(run.status);
        };
        for (const auto &[set, tracks] : sets)
            for (const Track &track : tracks) {
                const Run run = transcribe(engines[e], track.path, "en-US", 1, work);
                account(run, track.seconds);
                score(track.reference, heard(run.output, true), true, f.sets[set]);
            }
        for (const auto &[set, tracks] : longTracks)
            for (const Track &track : tracks) {
                const Run run = transcribe(engines[e], track.path, "en-US", 1, work);
                account(run, track.seconds);
                score(track.reference, heard(run.output, true), true, f.sets[set]);
            }
        for (const Track &track : speech) {
            const Run run = transcribe(engines[e], track.path, "en-US", 1, work);
            account(run, track.seconds);
            score(track.reference, heard(run.output, true), false, f.sets["speech (pocketsphinx-testdata)"]);
        }
        const Run italianRun = transcribe(engines[e], italianPath, "it-IT", 1, work);
        Score &it = f.sets["sung Italian, it-IT"];
        if (italianRun.status == 0)
            score(italianWords, heard(italianRun.output, false), true, it);
        else
            it.referenceWords = -italianRun.status; // shown as the status
        const Run clipRun = transcribe(engines[e], clipPath, "en-US", 1, work);
        f.clipCpu = clipRun.cpuSeconds / 30.0;
        f.peakKilobytes = std::max(f.peakKilobytes, clipRun.peakKilobytes);
    }
    // Every file once more with several threads each, for the wall time
    // a user waits; the engines in turn, so that the machine's load falls
    // on all alike.
    const std::size_t firstWhisper = pocketSphinx ? 1 : 0;
    if (wallThreads > 0)
        for (std::size_t e = firstWhisper; e < engines.size(); ++e) {
            const auto all = [&](const std::string &path, const std::string &locale) {
                const Run run = transcribe(engines[e], path, locale, wallThreads, work);
                figures[e].wallSeconds += run.wallSeconds;
                figures[e].wallCpuSeconds += run.cpuSeconds;
                figures[e].wallSystemSeconds += run.systemSeconds;
                return run.wallSeconds;
            };
            for (const auto &[set, tracks] : sets)
                for (const Track &track : tracks)
                    all(track.path, "en-US");
            for (const auto &[set, tracks] : longTracks)
                for (const Track &track : tracks)
                    figures[e].longWallSeconds += all(track.path, "en-US");
            for (const Track &track : speech)
                all(track.path, "en-US");
            all(italianPath, "it-IT");
        }

    std::printf("%-34s", "");
    for (const Engine &engine : engines)
        std::printf(" %16s", engine.name.c_str());
    std::printf("\n");
    std::vector<std::string> setNames;
    for (const auto &[set, score] : figures[0].sets)
        setNames.push_back(set);
    for (const std::string &set : setNames) {
        std::printf("%s\n", set.c_str());
        std::printf("  %-32s", "word error rate, %");
        for (Figures &f : figures) {
            const Score &s = f.sets[set];
            if (s.referenceWords < 0)
                std::printf(" %16s", ("status " + std::to_string(-s.referenceWords)).c_str());
            else
                std::printf(" %16.1f", 100.0 * s.errors / std::max(s.referenceWords, 1));
        }
        std::printf("   (%d words)\n", std::max(figures.back().sets[set].referenceWords, figures.front().sets[set].referenceWords));
        if (set.starts_with("speech"))
            continue;
        std::printf("  %-32s", "correct words starting <= 0.2 s");
        for (Figures &f : figures) {
            const Score &s = f.sets[set];
            std::printf(" %9d/%-3d%3.0f%%", s.onTime, s.timed, s.timed ? 100.0 * s.onTime / s.timed : 0.0);
        }
        std::printf("\n  %-32s", "median start error, s");
        for (Figures &f : figures)
            std::printf(" %16.3f", median(f.sets[set].startErrors));
        std::printf("\n");
    }
    std::printf("all sung English\n  %-32s", "word error rate, %");
    for (Figures &f : figures) {
        int errors = 0, words = 0;
        for (const auto &[set, s] : f.sets)
            if (set.starts_with("sung,")) {
                errors += s.errors;
                words += s.referenceWords;
            }
        std::printf(" %16.1f", 100.0 * errors / std::max(words, 1));
    }
    std::printf("\n  %-32s", "correct words starting <= 0.2 s");
    for (Figures &f : figures) {
        int on = 0, timed = 0;
        for (const auto &[set, s] : f.sets)
            if (set.starts_with("sung,")) {
                on += s.onTime;
                timed += s.timed;
            }
        std::printf(" %15.1f%%", timed ? 100.0 * on / timed : 0.0);
    }
    std::printf("\n%-34s", "CPU s per audio s, all files");
    for (Figures &f : figures)
        std::printf(" %16.3f", f.cpuSeconds / f.audioSeconds);
    std::printf("\n%-34s", "CPU s per audio s, 30 s clip");
    for (Figures &f : figures)
        std::printf(" %16.3f", f.clipCpu);
    std::printf("\n%-34s", "peak memory, MB");
    for (Figures &f : figures)
        std::printf(" %16.1f", f.peakKilobytes / 1024.0);
    if (wallThreads > 0) {
        double audio = 0;
        for (const auto &[set, tracks] : sets)
            for (const Track &track : tracks)
                audio += track.seconds;
        for (const auto &[set, tracks] : longTracks)
            for (const Track &track : tracks)
                audio += track.seconds;
        for (const Track &track : speech)
            audio += track.seconds;
        audio += double(readMono(italianPath).size()) / rate;
        double longAudio = 0;
        for (const auto &[set, tracks] : longTracks)
            for (const Track &track : tracks)
                longAudio += track.seconds;
        const std::string threads = std::to_string(wallThreads) + " threads";
        const auto row = [&](const std::string &label, int decimals, auto value) {
            std::printf("\n%-34s", label.c_str());
            for (std::size_t e = 0; e < engines.size(); ++e)
                std::printf(" %16.*f", decimals, e < firstWhisper ? 0.0 : value(figures[e]));
        };
        row("wall s, " + threads + ", " + std::to_string(int(audio)) + " s audio", 1,
            [](const Figures &f) { return f.wallSeconds; });
        row("wall s, " + threads + ", long tracks (" + std::to_string(int(longAudio)) + " s)", 1,
            [](const Figures &f) { return f.longWallSeconds; });
        row("CPU s per audio s, " + threads, 3, [&](const Figures &f) { return f.wallCpuSeconds / audio; });
        row("  of which system", 3, [&](const Figures &f) { return f.wallSystemSeconds / audio; });
    }
    std::printf("\n%-34s", "runs with a status other than 0");
    for (Figures &f : figures)
        std::printf(" %16zu", f.statuses.size());
    std::printf("\n");
    if (keep)
        std::printf("\nfiles kept in %s\n", work.c_str());
    else
        std::filesystem::remove_all(work);
    return 0;
}
