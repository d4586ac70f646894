#pragma once
#include <string>

namespace keel {

class EntranceDefine {
public:
    // When true, the resource manager ignores document-directory copies of bundle files.
    static bool ReadInnerOnly;
    // True only inside the development editor.
    static bool IsReadDirect();
};

// Values that a deployment sets (the client program reads them from its command line). They
// are settings, not constants of the code.
struct Deployment {
    std::string developHost = "127.0.0.1";
    std::string releaseHost = "127.0.0.1";
    // The crash reporter's application identifier (10 hexadecimal digits).
    std::string crashReporterAppId = "0a1b2c3d4e";
    // PEM text of the publisher's Ed25519 public key. Downloaded hot-update modules and
    // metadata images load only when their detached signature verifies against it; with no key
    // every downloaded copy is refused and the packed copy is used.
    std::string publisherPublicKey;
    // The game server and the HTTP base address the scripts use (the client program sets them,
    // for its in-process development server or from --server).
    std::string gameServerHost = "127.0.0.1";
    int gameServerPort = 4002;
    std::string httpBaseUrl = "http://127.0.0.1:3002";

    static Deployment& Current();
};

}  // namespace keel
