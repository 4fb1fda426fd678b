#!/bin/sh
# Makes the sample sounds: one spoken sentence, encoded in every format the sound plug-in is
# meant to play. Everything is generated here; nothing is downloaded.
#   demo/make-sounds.sh OUTPUT_DIR
set -eu

out=${1:?usage: make-sounds.sh OUTPUT_DIR}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

espeak-ng -v en -s 150 -w "$tmp/speech.wav" "You have a new message."
# 44.1 kHz stereo 16-bit, with a little silence around it, as desktop sounds usually are.
sox "$tmp/speech.wav" -r 44100 -c 2 -b 16 "$tmp/sample.wav" pad 0.05 0.05 norm -3

encode() {  # encode NAME ELEMENTS...
    name=$1
    shift
    gst-launch-1.0 -q filesrc location="$tmp/sample.wav" ! wavparse ! audioconvert ! \
        audioresample ! "$@" ! filesink location="$tmp/$name"
}

encode sample.ogg vorbisenc ! oggmux
encode sample.opus opusenc ! oggmux
encode sample.flac flacenc
encode sample.mp3 lamemp3enc target=bitrate bitrate=128
encode sample.m4a avenc_aac ! mp4mux

for f in sample.wav sample.ogg sample.opus sample.flac sample.mp3 sample.m4a; do
    mv "$tmp/$f" "$out/$f"
done
