#!/bin/bash
# trascrivi on vocal tracks as the server hands them over: voice over the
# accompaniment that the separation leaves in, with intros, gaps and
# outros, and the accompaniment alone (tests/transcriber/song-material.sh
# makes them in the run). One core each (taskset).
#
#   bench/transcriber/songs-bench.sh [--program PATH] [--models a,b] [--core N] [--keep DIR]
#                                    [--faster-whisper PYTHON CT2_MODELS]
#
# --faster-whisper adds a column per model for faster-whisper run by
# PYTHON (an environment with the current release), the model loaded once
# from CT2_MODELS/whisper-<size>-int8 and every file handed over as an
# array (faster_whisper_songs.py); its CPU is that of the transcription
# alone, the start and the load left out.
#
# Rows per model: WER on clips (two verses, 20/10/5 dB) and on the long
# tracks (about 10 minutes English, 3 minutes Italian, 10 dB), English and
# Italian apart; words starting in instrumental stretches (more than 0.3 s
# from a verse) per minute of them; words written on 300 s of
# accompaniment alone; CPU seconds (user + system) per audio second; the
# accompaniment's CPU against the long English track's. TRASCRIVI_MODELLI
# and TRASCRIVI_PRECISIONE pass through to the program.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=$root/build/bin/resources/bin/trascrivi-linux-x86_64
models=openai/whisper-tiny,openai/whisper-base,openai/whisper-small
core=2
keep=
fw_python=
fw_models=
while [ $# -gt 0 ]; do
    case $1 in
    --program) program=$2; shift 2 ;;
    --models) models=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --faster-whisper) fw_python=$2; fw_models=$3; shift 3 ;;
    *) echo "songs-bench: unknown option $1" >&2; exit 2 ;;
    esac
done
work=${keep:-$(mktemp -d)}
mkdir -p "$work"
[ -n "$keep" ] || trap 'rm -rf "$work"' EXIT
material="sh $root/tests/transcriber/song-material.sh"

clips=()
for language in en it; do
    for snr in 20 10 5; do
        name=clip-$language-$snr
        [ -f "$work/$name.wav" ] || $material song "$work/$name.wav" $language $snr 2 2>/dev/null
        clips+=("$name")
    done
done
[ -f "$work/long-en.wav" ] || $material song "$work/long-en.wav" en 10 30 2>/dev/null
[ -f "$work/long-it.wav" ] || $material song "$work/long-it.wav" it 10 9 2>/dev/null
[ -f "$work/accompaniment.wav" ] || $material accompaniment "$work/accompaniment.wav" 300 2>/dev/null
: > "$work/accompaniment.wav.voice"

for model in ${models//,/ }; do
    tag=${model##*/}
    for name in "${clips[@]}" long-en long-it accompaniment; do
        case $name in *-it*) locale=it-IT ;; *) locale=en-US ;; esac
        # A kept folder's earlier runs stand.
        [ -s "$work/$name.$tag.time" ] && continue
        /usr/bin/time -o "$work/$name.$tag.time" -f "%U %S" env TRASCRIVI_MODELLO="$model" \
            taskset -c "$core" "$program" "$work/$name.wav" "$locale" > "$work/$name.$tag.txt" 2> "$work/$name.$tag.err" \
            || { echo "songs-bench: $name with $model failed: $(cat "$work/$name.$tag.err")" >&2; exit 1; }
    done
done

columns=$models
if [ -n "$fw_python" ]; then
    for model in ${models//,/ }; do
        size=${model##*whisper-}
        [ -s "$work/accompaniment.fw-$size.time" ] && { columns=$columns,fw/fw-$size; continue; }
        items=()
        for name in "${clips[@]}" long-en long-it accompaniment; do
            case $name in *-it*) items+=("$work/$name.wav:it") ;; *) items+=("$work/$name.wav:en") ;; esac
        done
        taskset -c "$core" "$fw_python" "$here/faster_whisper_songs.py" "$fw_models/whisper-$size-int8" 1 \
            "fw-$size" "${items[@]}"
        columns=$columns,fw/fw-$size
    done
fi

/usr/bin/python3 - "$work" "$columns" "${clips[@]}" <<'PY'
import re, subprocess, sys

work, models, clips = sys.argv[1], sys.argv[2].split(','), sys.argv[3:]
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
    for line in open(f'{work}/{name}.{tag}.txt'):
        parts = line.split(' ', 2)
        if len(parts) == 3 and norm(parts[2]):
            found.append((float(parts[0]), norm(parts[2])))
    return found

def errors(ref, hyp):
    d = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        nd = [i] + [0] * len(hyp)
        for j, h in enumerate(hyp, 1):
            nd[j] = min(d[j] + 1, nd[j - 1] + 1, d[j - 1] + (r != h))
        d = nd
    return d[-1]

def cpu(name, tag):
    user, system = map(float, open(f'{work}/{name}.{tag}.time').read().split()[-2:])
    return user + system

rows = {}
for model in models:
    tag = model.split('/')[-1]
    col = {}
    def wer(names):
        ref = sum((w for n in names for _, _, w in verses(n)), [])
        err = sum(errors(sum((w for _, _, w in verses(n)), []), [w for _, w in words(n, tag)]) for n in names)
        return 100.0 * err / max(1, len(ref))
    def inserted(names):
        count, minutes = 0, 0.0
        for n in names:
            v = verses(n)
            count += sum(1 for start, _ in words(n, tag) if not any(a - 0.3 <= start <= b + 0.3 for a, b, _ in v))
            minutes += (seconds(n) - sum(b - a for a, b, _ in v)) / 60.0
        return count, minutes
    en_clips = [c for c in clips if '-en-' in c]
    it_clips = [c for c in clips if '-it-' in c]
    col['WER, clips: all / English / Italian'] = '%.1f / %.1f / %.1f %%' % (wer(clips), wer(en_clips), wer(it_clips))
    col['WER, long track: English / Italian'] = '%.1f / %.1f %%' % (wer(['long-en']), wer(['long-it']))
    for label, names in (('clips', clips), ('long English', ['long-en']), ('long Italian', ['long-it'])):
        count, minutes = inserted(names)
        col[f'words starting in instrumental stretches, {label}'] = '%d (%.2f / min of %.1f min)' % (count, count / minutes, minutes)
    col['words on 300 s of accompaniment alone'] = str(len(words('accompaniment', tag)))
    clip_cpu = sum(cpu(c, tag) for c in clips) / sum(seconds(c) for c in clips)
    long_cpu = (cpu('long-en', tag) + cpu('long-it', tag)) / (seconds('long-en') + seconds('long-it'))
    col['CPU-s per audio-s: long tracks / clips / accompaniment alone'] = '%.4f / %.4f / %.4f' % (
        long_cpu, clip_cpu, cpu('accompaniment', tag) / seconds('accompaniment'))
    col["accompaniment's CPU against the long English track's (same length)"] = '%.1f %%' % (
        100.0 * (cpu('accompaniment', tag) / seconds('accompaniment')) / (cpu('long-en', tag) / seconds('long-en')))
    rows[tag] = col

tags = list(rows)
print('| one core | ' + ' | '.join(tags) + ' |')
print('|---|' + '---|' * len(tags))
for label in rows[tags[0]]:
    print(f'| {label} | ' + ' | '.join(rows[t][label] for t in tags) + ' |')
PY
