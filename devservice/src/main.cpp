/*
 * Parses the command line, builds and binds the development service, prints the listening address,
 * and serves on the main thread until SIGINT or SIGTERM arrives. Setup errors are printed and give
 * exit status 1.
 */
#include <csignal>
#include <iostream>
#include <thread>

#include <pthread.h>

#include "dev_service.h"

#ifndef QUORINE_SOURCE_DIR
#error "QUORINE_SOURCE_DIR must name the repository root"
#endif

int main(int argc, char** argv) {
    const std::filesystem::path sourceDir = QUORINE_SOURCE_DIR;
    const auto parsed = parseServiceOptions(std::vector<std::string>(argv + 1, argv + argc), sourceDir);
    if (!parsed.options) {
        // A message starting with "usage:" is the help text, printed to stdout with status 0. Any
        // other message is an error, printed to stderr with status 2.
        const bool help = parsed.message.rfind("usage:", 0) == 0;
        (help ? std::cout : std::cerr) << parsed.message;
        return help ? 0 : 2;
    }

    // SIGINT and SIGTERM are taken by one waiting thread, which stops the server cleanly.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // The mask is set before any thread is created, so every later thread inherits it and the
    // signals reach only sigwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        DevService service(*parsed.options, sourceDir / "devservice" / "data");
        const int port = service.bind();
        std::cout << "devservice: listening on https://" << parsed.options->address << ":" << port << std::endl;
        std::thread signalWaiter([&service, signals] {
            int received = 0;
            sigwait(&signals, &received);
            service.stop();
        });
        // Detached, so main does not wait for a signal when run() ends for another reason.
        signalWaiter.detach();
        service.run();
    } catch (const std::exception& error) {
        std::cerr << "devservice: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
