#!/bin/sh
# Audio like the vocal track the server hands trascrivi, made on the spot
# (never kept in the tree): the accompaniment that bleeds through the voice
# separation, alone or under a voice.
#
#   song-material.sh accompaniment OUT.wav SECONDS
#   song-material.sh song OUT.wav en|it SNR_DB [VERSES]
#
# "accompaniment": chords, a bass line and drums (sox synth), 120 beats a
# minute, looped to SECONDS.
# "song": an instrumental intro, VERSES verses (default 3) of espeak-ng's
# voice, slow and high so that it drags like singing, with 6-20 s of
# accompaniment between them and an instrumental outro, the voice SNR_DB
# above the accompaniment (RMS over the verse). Beside OUT.wav, OUT.voice
# holds one line per verse: "start end text", seconds from the start, so
# that a reader knows where the instrumental stretches are.
set -eu

usage() { echo "uso: song-material.sh accompaniment OUT.wav SECONDI | song OUT.wav en|it SNR_DB [STROFE]" >&2; exit 2; }
[ $# -ge 3 ] || usage
kind=$1 out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rate=16000
# The same file every time: sox seeds its noise with a fixed number.
sox() { command sox -R "$@"; }

rms() { sox "$1" -n stats 2>&1 | awk '/^RMS lev dB/ { print $4 }'; }
length() { soxi -D "$1"; }

# One 8-second phrase: I-V-vi-IV, a bar of 2 s each, plucked triads, a bass
# note per beat, kick on 1 and 3, snare on 2 and 4, hi-hat on every eighth.
phrase() {
    bars=""
    i=0
    for chord in "G3 B3 D4 G2" "D3 F#3 A3 D2" "E3 G3 B3 E2" "C3 E3 G3 C2"; do
        set -- $chord
        sox -n -r $rate -c 1 "$work/chord$i.wav" synth 2 pluck "$1" pluck "$2" pluck "$3" gain -n -16
        for beat in 0 1 2 3; do
            sox -n -r $rate -c 1 "$work/bass$i-$beat.wav" synth 0.5 pluck "$4" fade 0 0.5 0.1 gain -n -14
        done
        sox "$work"/bass$i-0.wav "$work"/bass$i-1.wav "$work"/bass$i-2.wav "$work"/bass$i-3.wav "$work/bass$i.wav"
        bars="$bars $work/chord$i.wav"
        sox -m "$work/chord$i.wav" "$work/bass$i.wav" "$work/bar$i.wav"
        i=$((i + 1))
    done
    sox -n -r $rate -c 1 "$work/kick.wav" synth 0.5 sine 90-40 fade 0 0.5 0.35 gain -n -8
    sox -n -r $rate -c 1 "$work/snare.wav" synth 0.5 whitenoise fade 0 0.5 0.4 gain -n -18
    sox -n -r $rate -c 1 "$work/hat.wav" synth 0.25 whitenoise vol 0.5 highpass 7000 fade 0 0.25 0.2 gain -n -26
    sox "$work/kick.wav" "$work/snare.wav" "$work/kick.wav" "$work/snare.wav" "$work/beats.wav"
    sox "$work/hat.wav" "$work/hat.wav" "$work/hat.wav" "$work/hat.wav" "$work/hat.wav" "$work/hat.wav" \
        "$work/hat.wav" "$work/hat.wav" "$work/hats.wav"
    sox -m "$work/beats.wav" "$work/hats.wav" "$work/drums.wav"
    sox "$work/bar0.wav" "$work/bar1.wav" "$work/bar2.wav" "$work/bar3.wav" "$work/tune.wav"
    sox "$work/drums.wav" "$work/drums.wav" "$work/drums.wav" "$work/drums.wav" "$work/drumline.wav"
    sox -m "$work/tune.wav" "$work/drumline.wav" -b 16 "$work/phrase.wav"
}

# $1 seconds of accompaniment into $2.
accompaniment() {
    [ -f "$work/phrase.wav" ] || phrase
    loops=$(awk -v s="$1" 'BEGIN { print int(s / 8) }')
    sox "$work/phrase.wav" "$2" repeat "$loops" trim 0 "$1"
}

case $kind in
accompaniment)
    accompaniment "$3" "$out"
    ;;
song)
    [ $# -ge 4 ] || usage
    language=$3 snr=$4 verses=${5:-3}
    case $language in
    en) voice=en-us
        lyrics="the rain is falling on the ground and I am walking home alone tonight
the city lights are fading slow while the wind is singing soft and low
hold my hand and we will run away across the fields into the morning sun
every river finds the sea and every road will lead me back to you
I can hear the summer calling out my name beneath the silver moon
we were young and we were free dancing on the beach until the light was gone" ;;
    it) voice=it
        lyrics="la pioggia cade sulla terra e io cammino solo verso casa questa sera
le luci della città si spengono piano mentre il vento canta dolce e basso
prendi la mia mano e corriamo via per i campi verso il sole del mattino
ogni fiume trova il mare e ogni strada mi riporta sempre a te
sento l'estate che mi chiama sotto la luna d'argento
eravamo giovani e liberi a ballare sulla spiaggia fino a sera" ;;
    *) usage ;;
    esac
    # The gaps between verses, 6 to 20 s.
    gaps="12 6 20 9 15"
    # A long song sings its verses again, as songs do.
    : > "$work/lyrics"
    n=0
    while [ "$n" -lt "$verses" ]; do
        echo "$lyrics" | sed -n "$((n % 6 + 1))p" >> "$work/lyrics"
        n=$((n + 1))
    done
    n=0
    while IFS= read -r line; do
        # Slow, high and with a pitch that moves from verse to verse.
        espeak-ng -v "$voice" -s 105 -p $((45 + 12 * (n % 3))) -g 3 -w "$work/raw$n.wav" "$line"
        sox "$work/raw$n.wav" -r $rate -c 1 -b 16 "$work/voice$n.wav" silence 1 0.02 -50d reverse silence 1 0.02 -50d reverse
        n=$((n + 1))
    done < "$work/lyrics"
    # One gain for the accompaniment everywhere, from the voice's level
    # over all verses: SNR_DB below it.
    sox "$work"/voice*.wav "$work/voices.wav"
    phrase
    gain=$(awk -v v="$(rms "$work/voices.wav")" -v a="$(rms "$work/phrase.wav")" -v s="$snr" 'BEGIN { print v - s - a }')
    sox "$work/phrase.wav" "$work/quiet.wav" gain "$gain"
    mv "$work/quiet.wav" "$work/phrase.wav"

    accompaniment 10 "$work/intro.wav"
    parts="$work/intro.wav"
    at=10
    : > "$out.voice"
    n=0
    while IFS= read -r line; do
        seconds=$(length "$work/voice$n.wav")
        accompaniment "$seconds" "$work/bed$n.wav"
        sox -m "$work/voice$n.wav" "$work/bed$n.wav" -b 16 "$work/verse$n.wav"
        echo "$at $(awk -v a="$at" -v s="$seconds" 'BEGIN { printf "%.3f", a + s }') $line" >> "$out.voice"
        at=$(awk -v a="$at" -v s="$seconds" 'BEGIN { print a + s }')
        gap=$(echo "$gaps" | cut -d' ' -f$((n % 5 + 1)))
        parts="$parts $work/verse$n.wav"
        n=$((n + 1))
        # The outro: 12 s of accompaniment after the last verse.
        [ "$n" -lt "$verses" ] || gap=12
        accompaniment "$gap" "$work/gap$n.wav"
        at=$(awk -v a="$at" -v g="$gap" 'BEGIN { print a + g }')
        parts="$parts $work/gap$n.wav"
    done < "$work/lyrics"
    sox $parts -b 16 "$out"
    ;;
*)
    usage
    ;;
esac
