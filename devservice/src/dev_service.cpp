/*
 * Assembles the development HTTPS service. The constructor reads the shared deployment settings,
 * creates the context, prepares schema, demo data and node secrets, builds the upload, upgrade and
 * routing helpers, and wires routes, logging and error handlers onto an httplib SSL server. bind()
 * then takes the port and fixes the public URL, and run() serves until stop(). An optional plain
 * HTTP test page listens on loopback on its own thread for as long as run() lasts. The helpers are
 * owned here and passed by reference to the route registrations.
 */
#include "dev_service.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "account_api.h"
#include "demo_data.h"
#include "node_api.h"
#include "service_context.h"
#include "store_api.h"
#include "upgrade_offer.h"
#include "upload_store.h"
#include "web_routes.h"

namespace {

// httplib's default also sets SO_REUSEPORT, which lets a second service on the same port silently take half of the
// connections; only SO_REUSEADDR (a quick restart) is wanted.
void reuseAddressOnly(socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

// Room for a picture upload's multipart framing beside the picture; larger bodies are refused unread.
constexpr std::size_t multipartFraming = 64 * 1024;

// A file that cannot be opened throws runtime_error, and malformed JSON throws from the parser.
Json readJsonFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return Json::parse(in);
}

// What the service shares with the client's deployment settings: the node-record key and the picture size limit.
struct SharedSettings {
    std::string keyPem;
    std::size_t maxPictureSize = 0;
};

// Requires a string rsaPrivateKeyPem and an unsigned, nonzero feedbackUploadMaxBytes. A negative
// or fractional number fails is_number_unsigned and is refused like a missing one.
SharedSettings readSharedSettings(const std::filesystem::path& deploymentFile) {
    const Json deployment = readJsonFile(deploymentFile);
    if (!deployment.contains("rsaPrivateKeyPem") || !deployment["rsaPrivateKeyPem"].is_string()) {
        throw std::runtime_error(deploymentFile.string() + " has no rsaPrivateKeyPem");
    }
    const auto limit = deployment.find("feedbackUploadMaxBytes");
    if (limit == deployment.end() || !limit->is_number_unsigned() || limit->get<std::uint64_t>() == 0) {
        throw std::runtime_error(deploymentFile.string() + " has no positive feedbackUploadMaxBytes");
    }
    return {deployment["rsaPrivateKeyPem"].get<std::string>(), limit->get<std::size_t>()};
}

// Secrets come from the file that the local proxy servers also read; without one they are made once per data folder.
NodeSecrets loadNodeSecrets(ServiceContext& context) {
    auto& database = context.database();
    const auto& file = context.options().nodeSecretsFile;
    NodeSecrets secrets;
    if (!file.empty()) {
        const Json json = readJsonFile(file);
        secrets.trojanPassword = json.at("trojanPassword").get<std::string>();
        secrets.vmessId = json.at("vmessId").get<std::string>();
        return secrets;
    }
    // Without a file, reuses the secrets from an earlier start. A VMess node with a nonempty
    // password holds the Trojan password, and its sni holds the VMess id written by
    // applyNodeSecrets. On a fresh database the passwords are still empty, so this finds nothing.
    const auto rows = database.query("SELECT password, sni FROM nodes WHERE uses_vmess = 1 AND password <> ''");
    if (!rows.empty()) {
        return {rows[0].text(0), rows[0].text(1)};
    }
    // Shapes 32 random hex digits as a UUID with version digit 4 and variant digit 'a'. It keeps
    // digits 0-7, 8-11, then writes '4' plus 13-15 and 'a' plus 17-19, then 20-31, so digits 12
    // and 16 are replaced.
    const std::string hex = CryptoUtil::randomHex(16);
    secrets.trojanPassword = CryptoUtil::randomHex(16);
    secrets.vmessId = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-4" + hex.substr(13, 3) + "-a" + hex.substr(17, 3) +
                      "-" + hex.substr(20, 12);
    return secrets;
}

void logRequest(ServiceContext& context, const httplib::Request& request, const httplib::Response& response) {
    // The path only: query strings carry tokens.
    context.log(request.method + " " + request.path + " " + std::to_string(response.status));
}

} // namespace

DevService::DevService(ServiceOptions options, const std::filesystem::path& resourceDir) {
    // A client that hangs up during a TLS write must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Creates the data folder before the context is built from the options.
    std::filesystem::create_directories(options.dataDir);
    const SharedSettings shared = readSharedSettings(options.deploymentFile);
    _context = std::make_unique<ServiceContext>(std::move(options), shared.keyPem);
    createSchema(_context->database());
    seedDemoData(_context->database(), _context->now());
    // Tables come first, then seeding. Secrets are loaded after seeding because loadNodeSecrets
    // reads the nodes table, and they are applied so that the seeded nodes receive them.
    applyNodeSecrets(_context->database(), loadNodeSecrets(*_context));
    _uploads = std::make_unique<UploadStore>(*_context, shared.maxPictureSize);
    _upgrade = std::make_unique<UpgradeOffer>(_context->options());
    _routingFiles = std::make_unique<RoutingFiles>(loadRoutingFiles(resourceDir, _context->options().chinaListFile));

    const auto& opts = _context->options();
    auto server = std::make_unique<httplib::SSLServer>(opts.certificateFile.c_str(), opts.privateKeyFile.c_str());
    if (!server->is_valid()) {
        throw std::runtime_error("cannot use the certificate " + opts.certificateFile.string() + " and key " +
                                 opts.privateKeyFile.string() + " (run scripts/dev-ca)");
    }
    _server = std::move(server);
    _server->set_socket_options(reuseAddressOnly);
    // The body limit is the picture limit plus the framing room. Longer requests end with status
    // 413, which the error handler below answers.
    _server->set_payload_max_length(shared.maxPictureSize + multipartFraming);
    _server->set_logger(
        [this](const auto& request, const auto& response) { logRequest(*_context, request, response); });
    // Any exception from a handler is logged with the path and answered with status 500 and the
    // server-error refusal body. Exceptions not derived from std::exception are logged without
    // detail.
    _server->set_exception_handler([this](const auto& request, auto& response, std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& exception) {
            _context->log("error in " + request.path + ": " + exception.what());
        } catch (...) {
            _context->log("error in " + request.path);
        }
        response.status = 500;
        sendRefusal(response, ApiCode::serverError, "服务器内部错误");
    });
    // Writes a refusal only when the handler left the body empty, using the HTTP status as the
    // code. Status 413 gets the too-large message and every other status the not-found one.
    _server->set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty()) {
            sendRefusal(response, response.status, response.status == 413 ? "请求内容过大" : "请求的资源不存在");
        }
    });
    registerAccountApi(*_server, *_context);
    registerNodeApi(*_server, *_context);
    registerStoreApi(*_server, *_context, *_uploads, *_upgrade);
    registerWebRoutes(*_server, *_context, *_uploads, *_upgrade, *_routingFiles);
    // A testPagePort of 0 leaves the test page out. Here it only gets its route; it starts
    // listening in run().
    if (opts.testPagePort != 0) {
        _testPage = std::make_unique<httplib::Server>();
        _testPage->set_socket_options(reuseAddressOnly);
        _testPage->Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<!DOCTYPE html><html><body>Quorine connection test: ok</body></html>\n", "text/html");
        });
    }
}

DevService::~DevService() {
    stop();
}

int DevService::bind() {
    const auto& opts = _context->options();
    // Port 0 lets httplib pick and return a free port. A fixed port yields itself on success and
    // -1 on failure, and both failure results reach the throw below.
    const int port = opts.port == 0 ? _server->bind_to_any_port(opts.address)
                                    : (_server->bind_to_port(opts.address, opts.port) ? opts.port : -1);
    if (port <= 0) {
        throw std::runtime_error("cannot listen on " + opts.address + ":" + std::to_string(opts.port));
    }
    if (opts.publicUrl.empty()) {
        const bool ipv6 = opts.address.find(':') != std::string::npos;
        _context->setPublicUrl("https://" + (ipv6 ? "[" + opts.address + "]" : opts.address) + ":" +
                               std::to_string(port));
    } else {
        _context->setPublicUrl(opts.publicUrl);
    }
    return port;
}

void DevService::run() {
    // The test page serves on its own thread. Once listen_after_bind returns after stop(), the
    // test server is stopped and its thread joined before run() returns.
    std::thread testPage;
    if (_testPage) {
        testPage = std::thread([this] { _runTestPage(); });
    }
    _server->listen_after_bind();
    if (testPage.joinable()) {
        _testPage->stop();
        testPage.join();
    }
}

void DevService::stop() {
    // Also called by the destructor.
    _server->stop();
    if (_testPage) {
        _testPage->stop();
    }
}

// The page the client fetches through its tunnel to check a connection.
void DevService::_runTestPage() {
    // listen blocks until stopped. A failure to listen is only logged, and the main service keeps
    // serving.
    if (!_testPage->listen("127.0.0.1", _context->options().testPagePort)) {
        _context->log("cannot serve the test page on port " + std::to_string(_context->options().testPagePort));
    }
}
