#!/bin/bash
# trascrivi on vocal tracks as the server hands them over, beside the
# Whisper runtimes people install: voice over the accompaniment that the
# separation leaves in, with intros, gaps and outros, and the
# accompaniment alone (tests/transcriber/song-material.sh makes them in
# the run).
#
#   bench/transcriber/songs-bench.sh [--program PATH] [--models a,b] [--core N] [--threads 1,4]
#                                    [--cores 2,3,4,5] [--runtimes trascrivi,fw,fw-file,wcpp,wcpp-greedy]
#                                    [--files clips,long,accompaniment] [--keep DIR] [--report-only]
#
# Runtimes, each a column per model and thread count:
#   trascrivi    the program (--program), one process per file, as the
#                server runs it: its start and the model's load count.
#   fw           faster-whisper as `pip install faster-whisper` gives it
#                (faster-whisper-env.sh makes the environment and the
#                models, int8), the model loaded once, every file handed
#                over as a float32 array (faster_whisper_songs.py); its CPU
#                is that of each transcription alone.
#   fw-file      the same, one process per file (faster_whisper_run.py):
#                the interpreter's start, the imports and the load count.
#   wcpp         whisper.cpp's command line (whisper-cpp-env.sh builds it
#                and makes the q8_0 models), one process per file, beam 5
#                (its default); wcpp-greedy the same with -bs 1.
# The models are the hub's names (openai/whisper-small); the peers take
# the converted form of the same name. Each column runs on THREADS
# threads on the first THREADS of --cores (taskset; --core N is the one
# core N), the runtimes in turn for each model so that the machine's load
# falls on all.
#
# Rows: WER on clips (two verses, 20/10/5 dB) and on the long tracks
# (about 10 minutes English, as long Italian, 10 dB), English and Italian
# apart; words starting in instrumental stretches (more than 0.3 s from a
# verse), also per minute of them; words written on 300 s of
# accompaniment alone; CPU seconds (user + system) per audio second; the
# accompaniment's CPU against the long English track's; peak resident
# memory; the cold start (wall seconds of a whole process on the first
# 6 s of a verse: start, load, one window; the least of three); at more
# than one thread, the files whose words differ from the same runtime's at
# one thread.
# TRASCRIVI_MODELLI and TRASCRIVI_PRECISIONE pass through to the program;
# FASTER_WHISPER_HOME (default ~/.cache/trascrivi-bench) holds the peers.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=$root/build/bin/resources/bin/trascrivi-linux-x86_64
models=openai/whisper-tiny,openai/whisper-base,openai/whisper-small
cores=2,3,4,5
threads=1
runtimes=trascrivi
files=clips,long,accompaniment
keep=
report_only=
while [ $# -gt 0 ]; do
    case $1 in
    --program) program=$2; shift 2 ;;
    --models) models=$2; shift 2 ;;
    --core) cores=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --runtimes) runtimes=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    # The table of what a kept folder holds, nothing run.
    --report-only) report_only=1; shift ;;
    *) echo "songs-bench: unknown option $1" >&2; exit 2 ;;
    esac
done
peers="${FASTER_WHISPER_HOME:-$HOME/.cache/trascrivi-bench}"
work=${keep:-$(mktemp -d)}
mkdir -p "$work"
[ -n "$keep" ] || trap 'rm -rf "$work"' EXIT
material="sh $root/tests/transcriber/song-material.sh"

names=()
clips=()
case ,$files, in *,clips,*)
    for language in en it; do
        for snr in 20 10 5; do
            name=clip-$language-$snr
            [ -f "$work/$name.wav" ] || $material song "$work/$name.wav" $language $snr 2 2>/dev/null
            clips+=("$name")
        done
    done
    names+=("${clips[@]}") ;;
esac
case ,$files, in *,long,*)
    [ -f "$work/long-en.wav" ] || $material song "$work/long-en.wav" en 10 30 2>/dev/null
    [ -f "$work/long-it.wav" ] || $material song "$work/long-it.wav" it 10 30 2>/dev/null
    names+=(long-en long-it) ;;
esac
case ,$files, in *,accompaniment,*)
    [ -f "$work/accompaniment.wav" ] || $material accompaniment "$work/accompaniment.wav" 300 2>/dev/null
    : > "$work/accompaniment.wav.voice"
    names+=(accompaniment) ;;
esac
# The cold start's file: 6 s from where the first verse starts.
if [ ! -f "$work/start.wav" ]; then
    [ -f "$work/clip-en-20.wav" ] || $material song "$work/clip-en-20.wav" en 20 2 2>/dev/null
    sox -R "$work/clip-en-20.wav" "$work/start.wav" trim 10 6
fi

language() { case $1 in *-it*) echo it ;; *) echo en ;; esac; }
cores() { echo "$cores" | cut -d, -f"1-$1"; }
# /usr/bin/time's figures: user and system CPU seconds, peak resident
# kilobytes, wall seconds.
timed() { local out=$1; shift; /usr/bin/time -o "$out" -f "%U %S %M %e" "$@"; }

# whisper.cpp's CSV (milliseconds, quoted text, a word a row with -ml 1
# -sow) as "start end word" lines.
csv_words() {
    /usr/bin/python3 -c 'import csv, sys
for row in list(csv.reader(open(sys.argv[1], encoding="utf-8", errors="replace")))[1:]:
    if len(row) >= 3 and row[2].strip():
        print("%.2f %.2f %s" % (int(row[0]) / 1000, int(row[1]) / 1000, row[2].strip()))' "$1"
}

# One file through one runtime: NAME.TAG.txt and NAME.TAG.time.
run_file() {
    local runtime=$1 model=$2 n=$3 name=$4 tag=$5 wav=$6
    local size=${model##*whisper-} lang
    lang=$(language "$name")
    case $runtime in
    trascrivi)
        local locale=en-US
        [ "$lang" = it ] && locale=it-IT
        timed "$work/$name.$tag.time" env TRASCRIVI_MODELLO="$model" TRASCRIVI_THREAD="$n" \
            taskset -c "$(cores "$n")" "$program" "$wav" "$locale" > "$work/$name.$tag.txt" 2> "$work/$name.$tag.err" ;;
    fw-file)
        timed "$work/$name.$tag.time" env OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS="$n" taskset -c "$(cores "$n")" \
            "$peers/venv/bin/python" "$here/faster_whisper_run.py" "$peers/ct2/whisper-$size-int8" "$wav" "$lang" int8 \
            "$n" "$work/$name.$tag.cpu-after-imports" > "$work/$name.$tag.txt" 2> "$work/$name.$tag.err" ;;
    wcpp|wcpp-greedy)
        local beam=5
        [ "$runtime" = wcpp ] || beam=1
        timed "$work/$name.$tag.time" taskset -c "$(cores "$n")" "$peers/whisper.cpp/build/bin/whisper-cli" \
            -m "$peers/whisper.cpp/models/ggml-$size-q8_0.bin" -f "$wav" -l "$lang" -t "$n" -bs "$beam" \
            -ml 1 -sow -ocsv -of "$work/$name.$tag" -np > /dev/null 2> "$work/$name.$tag.err"
        # Nothing heard may leave no file.
        [ -f "$work/$name.$tag.csv" ] || echo "start,end,text" > "$work/$name.$tag.csv"
        csv_words "$work/$name.$tag.csv" > "$work/$name.$tag.txt" ;;
    esac
}

columns=()
for model in ${models//,/ }; do
    size=${model##*whisper-}
    for n in ${threads//,/ }; do
        for runtime in ${runtimes//,/ }; do
            tag=$runtime-$size-t$n
            # The accompaniment alone, greedy decoding and the start of
            # a process per file are questions of one thread: more
            # threads run the songs, the runtimes as they are meant.
            # A process per file weighs on short songs, so fw-file runs
            # the clips.
            [ "$n" -gt 1 ] && case $runtime in fw-file|wcpp-greedy) continue ;; esac
            columns+=("$tag")
            run_names=()
            for name in "${names[@]}"; do
                [ "$n" -gt 1 ] && [ "$name" = accompaniment ] && continue
                [ "$runtime" = fw-file ] && [ "${name#clip-}" = "$name" ] && continue
                run_names+=("$name")
            done
            [ -z "$report_only" ] || continue
            # A kept folder's earlier runs stand.
            if [ "$runtime" = fw ]; then
                if [ ! -s "$work/run.$tag.time" ]; then
                    items=()
                    for name in "${run_names[@]}"; do items+=("$work/$name.wav:$(language "$name")"); done
                    timed "$work/run.$tag.time.partial" env OPENBLAS_NUM_THREADS=1 taskset -c "$(cores "$n")" \
                        "$peers/venv/bin/python" "$here/faster_whisper_songs.py" "$peers/ct2/whisper-$size-int8" "$n" \
                        "$tag" "${items[@]}" || { echo "songs-bench: faster-whisper with $model failed" >&2; exit 1; }
                    mv "$work/run.$tag.time.partial" "$work/run.$tag.time"
                fi
            else
                for name in "${run_names[@]}"; do
                    [ -s "$work/$name.$tag.time" ] && continue
                    run_file "$runtime" "$model" "$n" "$name" "$tag" "$work/$name.wav" \
                        || { echo "songs-bench: $name with $runtime $model failed: $(tail -n 3 "$work/$name.$tag.err")" >&2; exit 1; }
                done
            fi
            # The cold start three times, the least wall time counting: a
            # busy machine can only make it longer. faster-whisper's is a
            # process of its own, as fw-file's.
            for i in 1 2 3; do
                [ -s "$work/start.$tag.time.$i" ] && continue
                if [ "$runtime" = fw ]; then
                    run_file fw-file "$model" "$n" start "$tag" "$work/start.wav"
                else
                    run_file "$runtime" "$model" "$n" start "$tag" "$work/start.wav"
                fi
                mv "$work/start.$tag.time" "$work/start.$tag.time.$i"
            done
        done
    done
done

/usr/bin/python3 - "$work" "$(IFS=,; echo "${columns[*]}")" "$(IFS=,; echo "${names[*]}")" <<'PY'
import os, re, subprocess, sys

work, columns, names = sys.argv[1], sys.argv[2].split(','), sys.argv[3].split(',')
norm = lambda w: re.sub(r"[^\w']", "", w.lower())

def seconds(name):
    return float(subprocess.run(['soxi', '-D', f'{work}/{name}.wav'], capture_output=True, text=True).stdout)

def verses(name):
    found = []
    for line in open(f'{work}/{name}.wav.voice'):
        a, b, *text = line.split()
        found.append((float(a), float(b), [norm(w) for w in text]))
    return found

def words(name, tag):
    found = []
    for line in open(f'{work}/{name}.{tag}.txt', encoding='utf-8', errors='replace'):
        parts = line.split(' ', 2)
        if len(parts) == 3:
            for w in parts[2].split():
                if norm(w):
                    found.append((float(parts[0]), norm(w)))
    return found

def errors(ref, hyp):
    d = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        nd = [i] + [0] * len(hyp)
        for j, h in enumerate(hyp, 1):
            nd[j] = min(d[j] + 1, nd[j - 1] + 1, d[j - 1] + (r != h))
        d = nd
    return d[-1]

def figures(name, tag):
    # user, system, peak kB, wall; faster-whisper's own runner writes its
    # CPU and wall per file, the process's peak is in run.TAG.time.
    lines = [l for l in open(f'{work}/{name}.{tag}.time') if re.match(r'^[0-9. ]+$', l.strip())]
    return [float(v) for v in lines[-1].split()]

def cpu(name, tag):
    f = figures(name, tag)
    return f[0] + f[1]

def peak(tag):
    kb = [figures(n, tag)[2] for n in names]
    if os.path.exists(f'{work}/run.{tag}.time'):
        kb.append(float(open(f'{work}/run.{tag}.time').read().split()[-2]))
    return max(kb) / 1024.0

rows = {}
all_names = names
for tag in columns:
    col = {}
    # A run under way has an empty time file and maybe no words yet.
    done = lambda n, t: os.path.exists(f'{work}/{n}.{t}.txt') and os.path.exists(f'{work}/{n}.{t}.time') \
        and os.path.getsize(f'{work}/{n}.{t}.time') > 0
    names = [n for n in all_names if done(n, tag)]
    if not names:
        continue
    clips = [n for n in names if n.startswith('clip-')]
    longs = [n for n in names if n.startswith('long-')]
    def wer(ns):
        ref = sum((w for n in ns for _, _, w in verses(n)), [])
        err = sum(errors(sum((w for _, _, w in verses(n)), []), [w for _, w in words(n, tag)]) for n in ns)
        return 100.0 * err / max(1, len(ref))
    def inserted(ns):
        count, minutes = 0, 0.0
        for n in ns:
            v = verses(n)
            count += sum(1 for start, _ in words(n, tag) if not any(a - 0.3 <= start <= b + 0.3 for a, b, _ in v))
            minutes += (seconds(n) - sum(b - a for a, b, _ in v)) / 60.0
        return count, minutes
    if clips:
        en = [c for c in clips if '-en-' in c]
        it = [c for c in clips if '-it-' in c]
        col['WER, clips: all / English / Italian'] = '%.1f / %.1f / %.1f %%' % (wer(clips), wer(en), wer(it))
    if longs == ['long-en', 'long-it']:
        col['WER, long track: English / Italian'] = '%.1f / %.1f %%' % (wer(['long-en']), wer(['long-it']))
    for label, ns in (('clips', clips), ('long English', [n for n in longs if n == 'long-en']),
                      ('long Italian', [n for n in longs if n == 'long-it'])):
        if ns:
            count, minutes = inserted(ns)
            col[f'words starting in instrumental stretches, {label}'] = '%d (%.2f / min of %.1f min)' % (
                count, count / minutes, minutes)
    if 'accompaniment' in names:
        col['words on 300 s of accompaniment alone'] = str(len(words('accompaniment', tag)))
    parts = []
    if longs:
        parts.append('%.3f' % (sum(cpu(n, tag) for n in longs) / sum(seconds(n) for n in longs)))
    if clips:
        parts.append('%.3f' % (sum(cpu(c, tag) for c in clips) / sum(seconds(c) for c in clips)))
    if 'accompaniment' in names:
        parts.append('%.4f' % (cpu('accompaniment', tag) / seconds('accompaniment')))
    col['CPU-s per audio-s: ' + ' / '.join(l for l, on in (('long tracks', longs), ('clips', clips),
                                                            ('accompaniment alone', 'accompaniment' in names)) if on)] = ' / '.join(parts)
    if 'accompaniment' in names and longs:
        col["accompaniment's CPU against the long English track's"] = '%.1f %%' % (
            100.0 * (cpu('accompaniment', tag) / seconds('accompaniment')) / (cpu('long-en', tag) / seconds('long-en')))
    if longs:
        col['wall s, long tracks'] = '%.1f' % sum(figures(n, tag)[3] for n in longs)
    col['peak memory, MB'] = '%.0f' % peak(tag)
    starts = [float(open(f'{work}/start.{tag}.time.{i}').read().split()[-1]) for i in (1, 2, 3)
              if os.path.exists(f'{work}/start.{tag}.time.{i}')]
    if starts:
        col['cold start, s (6 s of a verse, whole process, least of 3)'] = '%.2f' % min(starts)
    one = re.sub(r'-t\d+$', '-t1', tag)
    if one != tag and one in columns:
        both = [n for n in names if done(n, one)]
        differ = [n for n in both if [w for _, w in words(n, tag)] != [w for _, w in words(n, one)]]
        col['files with other words than at one thread'] = '%d of %d' % (len(differ), len(both))
    rows[tag] = col

columns = [t for t in columns if t in rows]
labels = []
for tag in columns:
    labels += [l for l in rows[tag] if l not in labels]
print('| | ' + ' | '.join(columns) + ' |')
print('|---|' + '---|' * len(columns))
for label in labels:
    print(f'| {label} | ' + ' | '.join(rows[t].get(label, '') for t in columns) + ' |')
PY
