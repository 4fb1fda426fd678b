// SPDX-License-Identifier: GPL-2.0-or-later
// demo-operator: the local web SMS form server. See demo/README.md.
#include "demo/src/DemoOperator.h"
#include "demo/src/Server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Runs the demo operator from the command line: reads the options, binds the port, writes the
// files asked for, then serves until a signal asks it to stop. The order matters, since the port
// is settled only once listening has succeeded, and both the handler and the files need it. Wrong
// arguments end with status 2, failures to listen or write with 1, and a requested stop with 0.
void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: demo-operator [--port N] [--port-file FILE] [--write-ini FILE]\n"
                 "  --port N          port on 127.0.0.1 (default %u; 0: any free port)\n"
                 "  --port-file FILE  write the port chosen to FILE\n"
                 "  --write-ini FILE  write the operator definitions for that port to FILE\n",
                 static_cast<unsigned>(demo::kDefaultPort));
}

// Written beside the target and renamed over it, so that a reader waiting for the file never
// sees half of it.
bool writeFile(const std::string& path, const std::string& text) {
    const std::string partial = path + ".partial";
    // Binary mode keeps Windows from turning the newlines into CRLF.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffered text, so a write that fails only then, as on a full disk, still
    // shows in the test below.
    out.close();
    if (!out || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

#ifdef _WIN32
// volatile sig_atomic_t is a type that a signal handler may portably write; the loop in main polls
// it.
volatile std::sig_atomic_t stopping = 0;

void stopRequested(int) {
    stopping = 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    long port = demo::kDefaultPort;
    std::string portFile;
    std::string iniFile;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Takes the argument after the current option and moves i on to it, so the loop doesn't
        // read it as an option. For "--port 8080" i goes from 1 to 2 here and to 3 in the loop.
        // With nothing left it ends the program.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "demo-operator: %s wants a value\n", argv[i]);
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--port") {
            const char* text = value();
            char* end = nullptr;
            port = std::strtol(text, &end, 10);
            // *end catches trailing text such as "80x", and the test on *text catches an empty
            // argument, where strtol returns 0 without complaint. A number too big for long comes
            // back as its largest value and fails the range test.
            if (*text == '\0' || *end != '\0' || port < 0 || port > 65535) {
                std::fprintf(stderr, "demo-operator: --port wants 0 to 65535, not \"%s\"\n", text);
                return 2;
            }
        } else if (arg == "--port-file") {
            portFile = value();
        } else if (arg == "--write-ini") {
            iniFile = value();
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "demo-operator: unknown argument \"%s\"\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }

#ifndef _WIN32
    // Signals are taken by sigwait below, so every thread started from here must block them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // While blocked, a signal that arrives during startup stays pending until sigwait takes it,
    // instead of killing the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
#endif

    // Declared before the server so that it is destroyed after it: the handler keeps a reference
    // to op.
    demo::DemoOperator op;
    demo::HttpServer server([&op](const demo::Request& r) { return op.handle(r); });
    std::string error;
    if (!server.listen(static_cast<std::uint16_t>(port), error)) {
        std::fprintf(stderr, "demo-operator: %s%s\n", error.c_str(),
                     port == demo::kDefaultPort
                         ? " (is another demo operator running? pick another with --port N)"
                         : "");
        return 1;
    }
    // Set before start, so that op knows its port by the time requests are served. With --port 0
    // this is the port the system chose, not the argument.
    op.setPort(server.port());
    // The operator file first: whoever sees the port may read it at once.
    if (!iniFile.empty() && !writeFile(iniFile, demo::operatorIni(server.port()))) {
        std::fprintf(stderr, "demo-operator: cannot write %s\n", iniFile.c_str());
        return 1;
    }
    if (!portFile.empty() && !writeFile(portFile, std::to_string(server.port()) + "\n")) {
        std::fprintf(stderr, "demo-operator: cannot write %s\n", portFile.c_str());
        return 1;
    }
    server.start();
    std::printf("listening on http://127.0.0.1:%u/\n", static_cast<unsigned>(server.port()));
    // Output to a pipe or file is buffered in full, so without the flush a program waiting for
    // this line might not see it.
    std::fflush(stdout);

#ifdef _WIN32
    // Ctrl+C or closing the console window ends the program.
    std::signal(SIGINT, stopRequested);
    std::signal(SIGTERM, stopRequested);
    while (!stopping) Sleep(100);
#else
    int signal = 0;
    // Sleeps until SIGINT or SIGTERM arrives and takes it as an ordinary return, so stop runs in
    // normal code and not in a signal handler.
    sigwait(&stopSignals, &signal);
#endif
    server.stop();
    return 0;
}
