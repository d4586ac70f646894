// keel serve: the development game server until Ctrl-C.
//   keel serve [--port P] [--http-port Q] [--protocol DESC.pb] [--push-interval SECONDS]
//              [--host ADDRESS] [--flood] [--gzip-threshold BYTES]
// Listens on loopback unless --host says otherwise; port 0 (the default) takes a free port. The
// ports are printed on the first line of output. Exit codes: 0 stopped by a signal, 2 failed.
#include <signal.h>

#include <iostream>
#include <memory>

#include "Command.h"
#include "net/devserver/DevServer.h"
#include "platform/Log.h"

namespace keel::app {

namespace {

void Serve(const DevServerOptions& options) {
    // Signals are taken by sigwait below, so they must be blocked before the server's thread starts.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    LogSubscription print([](const std::string& message, const std::string&, LogType type) {
        std::cerr << LogTypeName(type) << ": " << message << "\n";
    });
    DevServer server(options);
    DevServer::Ports ports;
    try {
        ports = server.Start();
    } catch (const std::exception& e) {
        std::cerr << "keel serve: " << e.what() << "\n";
        SetExitCode(2);
        return;
    }
    std::cout << "keel serve: game port " << ports.game;
    if (options.http) std::cout << ", HTTP port " << ports.http;
    std::cout << " (" << (options.host == "loopback" ? "loopback" : options.host) << ")" << std::endl;
    int sig = 0;
    sigwait(&stop, &sig);
    server.Stop();
    const auto& s = server.stats();
    std::cout << "keel serve: stopped after " << s.connections << " connections, " << s.requests << " requests, "
              << s.pushes << " pushes, " << s.httpRequests << " HTTP requests" << std::endl;
}

void Setup(CLI::App& app) {
    auto* c = app.add_subcommand("serve", "Development game server: the wire protocol and an HTTP echo");
    auto options = std::make_shared<DevServerOptions>();
    c->add_option("--port", options->port, "Game port (0: a free port)");
    c->add_option("--http-port", options->httpPort, "HTTP echo port (0: a free port)");
    c->add_option("--protocol", options->protocolPath,
                  "Descriptor set (protoc --descriptor_set_out) to decode requests and build replies with")
        ->check(CLI::ExistingFile);
    c->add_option("--push-interval", options->pushInterval, "Seconds between pushes to every client (0: none)")
        ->check(CLI::NonNegativeNumber);
    c->add_option("--host", options->host, "Address to listen on (default: loopback, 127.0.0.1 and ::1)");
    c->add_flag("--flood", options->flood, "Push to every client as fast as its socket takes it");
    c->add_option("--gzip-threshold", options->gzipThreshold, "Payloads longer than this are sent gzip-compressed");
    c->callback([options] { Serve(*options); });
}

}  // namespace

KEEL_NAMED_COMMAND("serve", Setup)

}  // namespace keel::app
