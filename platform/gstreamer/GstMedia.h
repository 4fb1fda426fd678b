// SPDX-License-Identifier: GPL-2.0-or-later
// The media operations over GStreamer: one playbin per graph, driven from one worker thread
// of the binding's own, so that no state change ever runs on the caller's thread (they take
// milliseconds normally, tens of seconds when the sound server hangs, forever on a FIFO).
//
// The caller's operations only queue work. When a new graph is created, work still queued
// for older graphs is dropped except their teardown: the latest sound wins.
//
// Output: the option "audioSink" (setPlatformMediaOption), else the environment variable
// WRENFALL_AUDIO_SINK, else the default audio output. Either is a pipeline description such
// as "volume ! audioconvert ! wavenc ! filesink location=/tmp/x.wav", built into a bin per
// graph; a description that does not parse falls back to the default output.
//
// A sound for an audio device or a sound server, once played, is decoded into memory while the
// worker has nothing else to do (short sounds only, bounded over all); the next play of the
// unchanged file plays those samples into an output kept open between sounds (no playbin, no
// decoding, no new stream at the sound server), closed after a while without sounds; while it
// is open, a file played for the first time is decoded straight into it. Where that output is
// the sound server (the default output with a server answering, or a description that is one
// pulsesink), it is a stream of the server's own, written at its read position. Sounds for any
// other output (a file, say) are decoded from their file, a playbin per graph.
//
// WRENFALL_DEBUG=media prints what the binding does to stderr; it is silent otherwise.
#pragma once

#include "wrenfall/Media.h"

#include <gst/gst.h>

namespace gstmedia {

// Tests and benchmarks only.
// Waits until no binding has work queued or running; false when the time ran out.
bool waitIdle(int timeoutMs);
// Called on the worker thread for each new playbin, fully set up, before it is played.
using PlaybinObserver = void (*)(GstElement* playbin, void* data);
void setPlaybinObserver(PlaybinObserver observer, void* data);
// Called on the worker with the audio output kept open for sounds from memory (the bin made
// from the output description, or the default output), each time it is opened.
using OutputObserver = void (*)(GstElement* sink, void* data);
void setOutputObserver(OutputObserver observer, void* data);
// Called each time a sound's first samples are written into the sound server's stream (on the
// thread that writes them).
using StreamObserver = void (*)(void* data);
void setStreamObserver(StreamObserver observer, void* data);
// How many graphs so far were given a playbin made ahead, in this process.
int playbinsTakenAhead();
// How many sounds so far were played from samples kept in memory, in this process.
int soundsFromMemory();
// How many sounds so far were decoded from their file straight into the output kept open.
int soundsDecodedIntoKeptOutput();
// How many sounds so far went into the output kept open as a stream of the sound server's own.
int soundsIntoServerStream();
// How many outputs for sounds from memory are open now, and how long such an output stays open
// without a sound (5 s unless set).
int keptOutputsOpen();
void setKeptOutputIdleTime(int milliseconds);

}  // namespace gstmedia

// Nonzero while a sound is playing: from the run until its end of stream, an error, a stop
// or its release. The host's terminal mode looks it up by name to wait for a sound.
extern "C" __attribute__((visibility("default"))) int mediaBindingBusy(void);
// How many sounds could not be played since the module was loaded (not a playable file, or
// an error while playing); the terminal mode looks it up to report such a file.
extern "C" __attribute__((visibility("default"))) int mediaBindingFailures(void);
// How many sounds played into no output at all (the default output found no sound server and
// no device); the last reason is copied into reason (size bytes, terminator included).
extern "C" __attribute__((visibility("default"))) int mediaBindingUnheard(char* reason, int size);
