// Windows: the certificates the system trusts, for OpenSSL, whose default paths mean nothing there.
#pragma once

#include <openssl/x509.h>

namespace veskel {

// Adds the certificates of the ROOT and CA system stores (the user's view, which takes in the machine's) to
// `store`; returns how many.
int addWindowsTrustedCertificates(X509_STORE* store);

} // namespace veskel
