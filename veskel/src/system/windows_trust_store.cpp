#include "system/windows_trust_store.h"

#include <initializer_list>

#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>

namespace veskel {

int addWindowsTrustedCertificates(X509_STORE* store) {
    int added = 0;
    // ROOT holds the trust anchors; CA the intermediates some servers leave out of their chains.
    for (const wchar_t* name : {L"ROOT", L"CA"}) {
        HCERTSTORE system = CertOpenSystemStoreW(0, name);
        if (system == nullptr) {
            continue;
        }
        PCCERT_CONTEXT context = nullptr;
        while ((context = CertEnumCertificatesInStore(system, context)) != nullptr) {
            if (context->dwCertEncodingType != X509_ASN_ENCODING) {
                continue;
            }
            const unsigned char* der = context->pbCertEncoded;
            X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(context->cbCertEncoded));
            if (certificate == nullptr) {
                continue;
            }
            // A certificate already in the store (the same one in ROOT and CA) is not an error worth keeping.
            if (X509_STORE_add_cert(store, certificate) == 1) {
                ++added;
            }
            X509_free(certificate);
        }
        CertCloseStore(system, 0);
    }
    ERR_clear_error();
    return added;
}

} // namespace veskel
