#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes the sample sounds: one spoken sentence, encoded in every format the sound plug-in is
# meant to play. Everything is generated here; nothing is downloaded. Two runs make the same
# bytes (the package is reproducible): sox dithers repeatably (-R), and the random stream
# serials of Ogg and the creation times of MP4 are set to fixed values afterwards.
#   demo/make-sounds.sh OUTPUT_DIR
set -eu

out=${1:?usage: make-sounds.sh OUTPUT_DIR}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

espeak-ng -v en -s 150 -w "$tmp/speech.wav" "You have a new message."
# 44.1 kHz stereo 16-bit, with a little silence around it, as desktop sounds usually are.
sox -R "$tmp/speech.wav" -r 44100 -c 2 -b 16 "$tmp/sample.wav" pad 0.05 0.05 norm -3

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

python3 - "$tmp/sample.ogg" "$tmp/sample.opus" "$tmp/sample.m4a" <<'FIXED'
import struct, sys

def crc_table():
    t = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
        t.append(r & 0xFFFFFFFF)
    return t

TABLE = crc_table()

def ogg(data):
    out, pos, serials = bytearray(data), 0, {}
    while pos < len(out):
        assert out[pos:pos + 4] == b"OggS", "not an Ogg page"
        segments = out[pos + 26]
        size = 27 + segments + sum(out[pos + 27:pos + 27 + segments])
        serial = out[pos + 14:pos + 18]
        fixed = serials.setdefault(bytes(serial), len(serials) + 1)
        out[pos + 14:pos + 18] = struct.pack("<I", fixed)
        out[pos + 22:pos + 26] = b"\0\0\0\0"
        crc = 0
        for b in out[pos:pos + size]:
            crc = ((crc << 8) & 0xFFFFFFFF) ^ TABLE[(crc >> 24) ^ b]
        out[pos + 22:pos + 26] = struct.pack("<I", crc)
        pos += size
    return bytes(out)

def mp4(data):
    out = bytearray(data)
    def walk(start, end):
        pos = start
        while pos + 8 <= end:
            size, kind = struct.unpack(">I4s", out[pos:pos + 8])
            if size < 8:
                break
            if kind in (b"moov", b"trak", b"mdia"):
                walk(pos + 8, pos + size)
            elif kind in (b"mvhd", b"tkhd", b"mdhd"):
                width = 8 if out[pos + 8] == 1 else 4
                out[pos + 12:pos + 12 + 2 * width] = bytes(2 * width)
            pos += size
    walk(0, len(out))
    return bytes(out)

for name in sys.argv[1:]:
    with open(name, "rb") as f:
        data = f.read()
    data = ogg(data) if data.startswith(b"OggS") else mp4(data)
    with open(name, "wb") as f:
        f.write(data)
FIXED

for f in sample.wav sample.ogg sample.opus sample.flac sample.mp3 sample.m4a; do
    mv "$tmp/$f" "$out/$f"
done
