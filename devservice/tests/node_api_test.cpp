/*
 * Tests the node endpoints of a running service over TLS: the node list, the encrypted connect
 * record and the configuration links. ClientSideDecryptor decrypts a connect answer the way the
 * client does. It loads the RSA private key from deploy/dev.json and uses it to unwrap a 16-byte
 * key text carried in the xxr header. That key text then decrypts the base64 data field with
 * AES-128-CBC, serving as both key and IV. Padding is left on the output so the tests can check it
 * themselves before cutting the record after its first "}". Each fixture test builds its own
 * RunningService, so logins and orders never carry over between tests.
 */
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "demo_data.h"
#include "running_service.h"

namespace {

// Decrypts a node-connect answer the way the client does, with the private key of deploy/dev.json.
class ClientSideDecryptor {
public:
    ClientSideDecryptor() {
        // The deployment file is JSON; only its rsaPrivateKeyPem string is used here.
        std::ifstream file(RunningService::sourceDir() / "deploy" / "dev.json");
        const std::string pem = Json::parse(file)["rsaPrivateKeyPem"].get<std::string>();
        // BIO_new_mem_buf reads pem in place rather than copying it, so pem must outlive bio;
        // declaring bio after pem makes bio go out of scope first.
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                      BIO_free);
        // PEM_read_bio_PrivateKey returns null when the text is not a readable key, and in that
        // case _key stays null.
        _key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    }

    // Base64-decodes the header and RSA-decrypts it with PKCS#1 v1.5 padding, giving the AES key
    // text that record needs; an empty string means decryption failed.
    std::string keyText(const std::string& header) const {
        const std::string block = base64Decode(header);
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(_key.get(), nullptr),
                                                                            EVP_PKEY_CTX_free);
        EVP_PKEY_decrypt_init(context.get());
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING);
        // 256 bytes is the modulus size of a 2048-bit key, and OpenSSL refuses an output buffer
        // smaller than the key, so a larger key makes the call fail and return empty.
        std::string out(256, '\0');
        std::size_t size = out.size();
        if (EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                             reinterpret_cast<const unsigned char*>(block.data()), block.size()) != 1) {
            return {};
        }
        // size now holds the real plaintext length, which the test expects to be 16.
        out.resize(size);
        return out;
    }

    // Raw AES-CBC without padding removal, then the client's cut after the first "}".
    static std::string record(const std::string& payload, const std::string& keyText) {
        // The payload is the base64 data field of the connect answer.
        const std::string ciphertext = base64Decode(payload);
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                EVP_CIPHER_CTX_free);
        const auto* key = reinterpret_cast<const unsigned char*>(keyText.data());
        // The same 16 bytes of keyText serve as key and IV, so keyText must hold at least 16
        // bytes; the caller asserts exactly 16.
        EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key, key);
        // With padding turned off, DecryptUpdate releases every full block, including the last
        // one, so no Final call is needed and the PKCS#7 bytes stay in the result.
        EVP_CIPHER_CTX_set_padding(context.get(), 0);
        std::string plain(ciphertext.size(), '\0');
        int size = 0;
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &size,
                          reinterpret_cast<const unsigned char*>(ciphertext.data()),
                          static_cast<int>(ciphertext.size()));
        // A trailing partial block stays inside the context and is not part of size.
        plain.resize(static_cast<std::size_t>(size));
        return plain;
    }

    // EVP_DecodeBlock writes 3 bytes for every 4 characters, counting each "=" as a zero byte, and
    // returns -1 on invalid input; text.size() bytes is always enough room.
    static std::string base64Decode(const std::string& text) {
        std::string out(text.size(), '\0');
        const int size =
            EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        // Drops one byte for each "=" among the last two characters, for example "QUI=" decodes to
        // 3 bytes and is trimmed to 2. A negative result from an invalid input becomes an empty
        // string.
        out.resize(size < 0 ? 0 : static_cast<std::size_t>(size) - std::count(text.end() - 2, text.end(), '='));
        return out;
    }

private:
    // Owns the private key and frees it with EVP_PKEY_free; it is null until the constructor reads
    // the key.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> _key{nullptr, EVP_PKEY_free};
};

// The service starts when the fixture is constructed and stops when it is destroyed, so each
// TEST_F sees fresh data.
class NodeApiTest : public ::testing::Test {
protected:
    RunningService service;
};

// The demo account sees exactly three nodes. The list must expose nodeIp and nodePort but never
// nodePwd, which is only given out encrypted by /node/connect.
TEST_F(NodeApiTest, DemoAccountListsTheNodesWithTheirEndpointsButNoPassword) {
    const std::string token = service.login(demoEmail, demoPassword);
    const Json body = service.getJson("/node/list", withCommonParameters({}), token);
    ASSERT_TRUE(body["success"].get<bool>()) << body.dump();
    const Json& nodes = body["data"]["nodeList"];
    ASSERT_EQ(nodes.size(), 3u);
    for (const auto& node : nodes) {
        EXPECT_TRUE(node["id"].is_number_integer());
        EXPECT_TRUE(node["serverRegion"].is_string());
        EXPECT_TRUE(node["nodeNo"].is_string());
        EXPECT_TRUE(node["congestionStateLabel"].is_string());
        EXPECT_FALSE(node.contains("nodePwd"));
        for (const char* endpoint : {"nodeIp", "nodePort"}) {
            // value with a default of "" makes a missing endpoint count as empty.
            EXPECT_FALSE(node.value(endpoint, "").empty()) << endpoint;
        }
    }
}

TEST_F(NodeApiTest, NodeListRefusedWithoutLoginIsEmpty) {
    // Both a request with no Authorization header and one with an unknown token must be refused
    // and carry an empty node list.
    for (const std::string& token : std::vector<std::string>{"", "expired-or-unknown"}) {
        const Json body = service.getJson("/node/list", withCommonParameters({}), token);
        EXPECT_FALSE(body["success"].get<bool>());
        EXPECT_TRUE(body["data"]["nodeList"].empty());
    }
}

// Runs the client's full decryption path for each of the three demo nodes.
TEST_F(NodeApiTest, ConnectAnswerDecryptsWithTheDevelopmentKey) {
    const std::string token = service.login(demoEmail, demoPassword);
    const ClientSideDecryptor decryptor;
    for (const std::string nodeNo : {"JP-01", "US-01", "SG-01"}) {
        const auto result = service.get("/node/connect", withCommonParameters({{"nodeNo", nodeNo}}), token);
        ASSERT_TRUE(result) << nodeNo;
        const Json body = Json::parse(result->body);
        ASSERT_TRUE(body["success"].get<bool>()) << body.dump();

        // The xxr header holds the RSA-wrapped AES key text for this answer only.
        const std::string keyText = decryptor.keyText(result->get_header_value("xxr"));
        ASSERT_EQ(keyText.size(), 16u);
        const std::string plain = ClientSideDecryptor::record(body["data"].get<std::string>(), keyText);
        // AES-CBC output always comes in whole 16-byte blocks.
        ASSERT_EQ(plain.size() % 16, 0u);
        // PKCS#7: the padding bytes all equal the padding length.
        const auto padding = static_cast<unsigned char>(plain.back());
        // PKCS#7 always adds 1 to 16 bytes; for example a 40-byte record gets 8 bytes of value 8,
        // giving 48 bytes.
        ASSERT_GE(padding, 1);
        ASSERT_LE(padding, 16);
        EXPECT_EQ(plain.substr(plain.size() - padding), std::string(padding, static_cast<char>(padding)));

        // The client cuts at the first "}", so a nested object would be cut short; the next check
        // requires the cut to land exactly where the padding begins.
        const std::string text = plain.substr(0, plain.find('}') + 1);
        EXPECT_EQ(text.size(), plain.size() - padding) << "the record must be one flat object";
        const Json record = Json::parse(text);
        EXPECT_EQ(record["nodeNo"], nodeNo);
        // Demo records point at the loopback address where the local proxy servers listen.
        EXPECT_EQ(record["nodeIp"], "127.0.0.1");
        for (const char* key :
             {"nodePort", "nodePwd", "sni", "foreignNodeIp", "foreignNodePort", "foreignSni", "serverRegion"}) {
            ASSERT_TRUE(record[key].is_string()) << key;
            EXPECT_FALSE(record[key].get<std::string>().empty()) << key;
        }
    }
}

// Checks which local proxy port each protocol's record names. JP-01 is a Trojan node and US-01 a
// VMess node.
TEST_F(NodeApiTest, NodeRecordsPointAtTheLocalProxyServers) {
    const std::string token = service.login(demoEmail, demoPassword);
    const ClientSideDecryptor decryptor;
    auto connect = [&](const std::string& nodeNo) {
        // This request sends only nodeNo and the token, without the common client parameters.
        const auto result = service.get("/node/connect", {{"nodeNo", nodeNo}}, token);
        const std::string key = decryptor.keyText(result->get_header_value("xxr"));
        // The data field converts to std::string implicitly here.
        const std::string plain = ClientSideDecryptor::record(Json::parse(result->body)["data"], key);
        return Json::parse(plain.substr(0, plain.find('}') + 1));
    };
    const Json trojan = connect("JP-01");
    const Json vmess = connect("US-01");
    // The Trojan record gives the TLS port as nodePort and the WebSocket port as foreignNodePort.
    EXPECT_EQ(trojan["nodePort"], std::to_string(trojanTlsPort));
    EXPECT_EQ(trojan["foreignNodePort"], std::to_string(trojanWebSocketPort));
    EXPECT_EQ(trojan["sni"], "localhost");
    EXPECT_EQ(vmess["nodePort"], std::to_string(vmessWebSocketPort));
    // A VMess endpoint carries its user id where the client reads it: the sni.
    EXPECT_EQ(vmess["sni"].get<std::string>().size(), 36u);
    // Both protocols carry the same nodePwd for the same account.
    EXPECT_EQ(trojan["nodePwd"], vmess["nodePwd"]);
}

// Each refusal gives the expected message and no xxr header, so no key text is handed out. The
// cases are: no token, an unknown node, a missing nodeNo, and a guest whose membership has run
// out.
TEST_F(NodeApiTest, ConnectRefusals) {
    const std::string demo = service.login(demoEmail, demoPassword);
    const std::string guest = service.login(guestEmail, guestPassword);
    struct Case {
        std::string token;
        Form query;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", {{"nodeNo", "JP-01"}}, "登录已过期，请重新登录"},
        {demo, {{"nodeNo", "XX-99"}}, "节点不存在"},
        {demo, {}, "缺少参数：nodeNo"},
        {guest, {{"nodeNo", "JP-01"}}, "您的会员已到期，请购买套餐后使用"},
    };
    for (const auto& item : cases) {
        const auto result = service.get("/node/connect", item.query, item.token);
        ASSERT_TRUE(result);
        const Json body = Json::parse(result->body);
        EXPECT_FALSE(body["success"].get<bool>());
        EXPECT_EQ(body["msg"], item.message);
        EXPECT_FALSE(result->has_header("xxr"));
    }
}

// Every configuration link must be an absolute URL on this service, and the page it names must
// answer with status 200.
TEST_F(NodeApiTest, ConfigurationLinksPointAtPagesThatAnswer) {
    const Json body = service.getJson("/config/list", withCommonParameters({}));
    ASSERT_TRUE(body["data"].is_object());
    const std::vector<std::string> keys = {"termsOfService",     "privacyPolicy", "commonProblem", "popularUrl",
                                           "customerServiceUrl", "antiLostLink",  "websiteUrl",    "telegramUrl"};
    for (const auto& key : keys) {
        const std::string link = body["data"][key].get<std::string>();
        // rfind with position 0 is a prefix test: it returns 0 only when link starts with the base
        // URL.
        ASSERT_EQ(link.rfind(service.baseUrl(), 0), 0u) << key;
        // The client is already bound to the service, so only the path after the base URL is
        // requested.
        const auto page = service.get(link.substr(service.baseUrl().size()));
        ASSERT_TRUE(page) << key;
        EXPECT_EQ(page->status, 200) << key;
    }
    const auto picture = service.get(body["data"]["antiLostLink"].get<std::string>().substr(service.baseUrl().size()));
    EXPECT_EQ(picture->get_header_value("Content-Type"), "image/png");
    // The first 8 bytes must be the PNG file signature.
    EXPECT_EQ(picture->body.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// This is a plain TEST rather than the fixture, because the second service needs its own options.
TEST(NodeApiAlternateTest, AlternateAddressIsTheConfiguredOneOrTheServiceItself) {
    {
        // The inner scope stops the default service and removes its data directory before the
        // configured one starts.
        RunningService service;
        // With no alternate address configured, the answer is the service's own base URL.
        EXPECT_EQ(service.getJson("/config/alternateDomainName")["data"], service.baseUrl());
    }
    ServiceOptions options;
    options.alternateUrl = "https://localhost:18443";
    RunningService service(options);
    // A configured alternateUrl comes back unchanged.
    EXPECT_EQ(service.getJson("/config/alternateDomainName")["data"], "https://localhost:18443");
}

} // namespace
