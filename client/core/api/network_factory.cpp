/*
 * Builds Qt network managers and judges TLS certificate chains against the deployment's own
 * authority with OpenSSL. The constructor records the lowercased hosts of the service's addresses,
 * and setApiBase replaces the API host. prepare hooks each manager's sslErrors signal so that a
 * reply ignores its errors when explains accepts them. explains and the public checks all end in
 * chainIsTrusted, which builds a fresh store from the authority PEM (with the system's certificate
 * folder on request) and verifies the leaf with the rest of the chain as untrusted intermediates.
 * acceptsRefusedWebChain also requires the host to be a service or API host.
 */
#include "network_factory.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <vector>

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QUrl>

namespace {

// What Qt reports when a chain's issuer is not among the system's authorities, and nothing else: the only errors
// that the deployment's own authority can explain.
bool onlyUnknownIssuer(const QList<QSslError>& errors) {
    // std::all_of is true on an empty range, so the isEmpty test keeps an empty error list from
    // counting as explained.
    return !errors.isEmpty() && std::all_of(errors.cbegin(), errors.cend(), [](const QSslError& error) {
        switch (error.error()) {
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::SelfSignedCertificateInChain:
            return true;
        default:
            return false;
        }
    });
}

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// d2i_X509 yields null when the DER bytes do not parse; the null is kept in the pointer, and
// callers test for it.
X509Ptr toX509(const QSslCertificate& certificate) {
    const QByteArray der = certificate.toDer();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &bytes, der.size()), &X509_free);
}

using StorePtr = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

// deploymentOnly leaves the system folder out, so a chain then verifies only if it reaches one of
// the PEM authorities.
enum class Authorities { systemAndDeployment, deploymentOnly };

// The authorities of `authorityPem`, and with `systemAndDeployment` the system's, looked up by subject hash in the
// system folder as a chain needs them (not X509_STORE_set_default_paths: that also parses the whole bundle file).
StorePtr trustStore(const QByteArray& authorityPem, Authorities authorities) {
    // A failed allocation returns the empty pointer, which chainIsTrusted refuses.
    StorePtr store(X509_STORE_new(), &X509_STORE_free);
    if (!store) {
        return store;
    }
    if (authorities == Authorities::systemAndDeployment) {
        if (X509_LOOKUP* systemFolder = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir())) {
            // With no path and the default file type, the lookup uses OpenSSL's default
            // certificate folder, and a certificate is loaded from it only when verification asks
            // for that issuer.
            X509_LOOKUP_add_dir(systemFolder, nullptr, X509_FILETYPE_DEFAULT);
        }
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new_mem_buf(authorityPem.constData(), int(authorityPem.size())),
                                                  &BIO_free);
    // Reads certificates one after another until PEM_read_bio_X509 finds no more; a null BIO skips
    // the loop and leaves the store without deployment authorities. X509_STORE_add_cert takes its
    // own reference, so each certificate can be freed at the end of its turn.
    while (pem) {
        X509Ptr authority(PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr), &X509_free);
        if (!authority) {
            break;
        }
        X509_STORE_add_cert(store.get(), authority.get());
    }
    return store;
}

// The checks of a TLS client (Qt's included) of a server's chain: the TLS-server purpose of every certificate,
// security level 2 (no RSA key under 2048 bits, no SHA-1 signature), and the host among the subject alternative
// names only, never the common name.
bool chainIsTrusted(const QList<QSslCertificate>& chain, const QString& host, const QByteArray& authorityPem,
                    Authorities authorities) {
    // An empty chain or host never verifies; the name check below needs a host.
    if (chain.isEmpty() || host.isEmpty()) {
        return false;
    }
    const StorePtr store = trustStore(authorityPem, authorities);
    X509Ptr leaf = toX509(chain.first());
    // The stack only holds pointers: intermediates owns the parsed certificates until verification
    // ends, and sk_X509_free releases the stack without freeing them. Certificates that fail to
    // parse are left out of the chain.
    std::vector<X509Ptr> intermediates;
    const auto freeStack = [](STACK_OF(X509) * stack) {
        sk_X509_free(stack);
    };
    std::unique_ptr<STACK_OF(X509), decltype(freeStack)> untrusted(sk_X509_new_null(), freeStack);
    for (qsizetype i = 1; i < chain.size(); ++i) {
        if (X509Ptr x509 = toX509(chain[i])) {
            sk_X509_push(untrusted.get(), x509.get());
            intermediates.push_back(std::move(x509));
        }
    }
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
    // context is declared last, so it is freed before the store, leaf and stack it was given. A
    // leaf that did not parse fails here.
    if (!leaf || !store || !context || !X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get())) {
        return false;
    }
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    if (X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER) != 1) {
        return false;
    }
    X509_VERIFY_PARAM_set_auth_level(parameters, 2);
    X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    const QByteArray name = host.toUtf8();
    const bool named = QHostAddress(host).isNull() ? X509_VERIFY_PARAM_set1_host(parameters, name.constData(), 0) == 1
                                                   : X509_VERIFY_PARAM_set1_ip_asc(parameters, name.constData()) == 1;
    return named && X509_verify_cert(context.get()) == 1;
}

bool explains(const QList<QSslError>& errors, const QList<QSslCertificate>& chain, const QString& host,
              const QByteArray& authorityPem) {
    // The cheap checks come first: without an authority, or with any other kind of error, no store
    // is built.
    return !authorityPem.isEmpty() && onlyUnknownIssuer(errors) &&
           chainIsTrusted(chain, host, authorityPem, Authorities::deploymentOnly);
}

QString hostOf(const QString& address) {
    // Lowercased so that host comparisons ignore case; an address without a host gives an empty
    // string.
    return QUrl(address).host().toLower();
}

} // namespace

NetworkFactory::NetworkFactory(const DeploymentSettings& settings)
    : _authorityPem(settings.extraCaCertificatePem), _apiHost(hostOf(settings.apiDefaultUrl)) {
    // Each non-empty host of the six addresses is kept once, in order; the API host starts as the
    // default address's.
    for (const QString& address : {settings.apiDefaultUrl, settings.apiOverseasUrl, settings.apiFallbackUrl,
                                   settings.privacyUrl, settings.termsUrl, settings.hotSitesUrl}) {
        const QString host = hostOf(address);
        if (!host.isEmpty() && !_serviceHosts.contains(host)) {
            _serviceHosts.append(host);
        }
    }
}

void NetworkFactory::setApiBase(const QString& url) {
    _apiHost = hostOf(url);
}

std::unique_ptr<QNetworkAccessManager> NetworkFactory::create() const {
    auto network = std::make_unique<QNetworkAccessManager>();
    prepare(*network);
    return network;
}

void NetworkFactory::prepare(QNetworkAccessManager& network) const {
    // Without an authority the manager is left exactly as Qt made it.
    if (_authorityPem.isEmpty()) {
        return;
    }
    // Qt's documented way: ignoreSslErrors() from the slot, for exactly the errors reported. url() is the address
    // the reply has reached after redirects.
    QObject::connect(
        &network, &QNetworkAccessManager::sslErrors, &network,
        [authorityPem = _authorityPem](QNetworkReply* reply, const QList<QSslError>& errors) {
            // The PEM is copied into the handler, so it does not depend on the factory; with the
            // manager as context, the connection ends with it. The host checked is the reply's
            // own, so a chain issued for another name fails even under the deployment authority.
            if (explains(errors, reply->sslConfiguration().peerCertificateChain(), reply->url().host(), authorityPem)) {
                reply->ignoreSslErrors(errors);
            }
        });
}

bool NetworkFactory::trustsCertificateChain(const QList<QSslCertificate>& chain, const QString& host) const {
    return chainIsTrusted(chain, host, _authorityPem, Authorities::systemAndDeployment);
}

bool NetworkFactory::deploymentExplains(const QList<QSslError>& errors, const QList<QSslCertificate>& chain,
                                        const QString& host) const {
    return explains(errors, chain, host, _authorityPem);
}

bool NetworkFactory::acceptsRefusedWebChain(const QList<QSslCertificate>& chain, const QString& host,
                                            bool unknownAuthorityOnly) const {
    // The flag carries the web engine's reason; any reason but an unknown authority is refused
    // before anything is parsed.
    if (!hasDeploymentAuthority() || !unknownAuthorityOnly) {
        return false;
    }
    const QString lowerHost = host.toLower();
    // Both stored hosts are lowercase, so an upper-case spelling of a service host still matches.
    if (!_serviceHosts.contains(lowerHost) && lowerHost != _apiHost) {
        return false;
    }
    // The chain must still verify for host against the deployment authority alone, the system's
    // authorities left out.
    return chainIsTrusted(chain, host, _authorityPem, Authorities::deploymentOnly);
}
