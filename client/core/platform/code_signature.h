// Checks that a downloaded installer carries its publisher's code signature before anything opens it.
// Only the standard library here, so that the Windows file compile-checks without Qt.
#pragma once

#include <string>

namespace platform {

struct SignatureCheck {
    bool valid = false;
    // Why the check failed, for the log; empty when valid.
    std::string reason;
};

// A detached signature over the whole file: SHA-256 signed with the private half of `publicKeyPem` (RSA with
// PKCS#1 v1.5 padding, or ECDSA), the form `openssl dgst -sha256 -sign KEY -out FILE.sig FILE` makes.
SignatureCheck verifyDetachedSignature(const std::string& filePath, const std::string& signature,
                                       const std::string& publicKeyPem);

#ifdef _WIN32
// Authenticode: a signature that Windows trusts (whole chain checked for revocation, no UI) and whose leaf
// signer's name equals `publisher` exactly.
SignatureCheck verifyAuthenticode(const std::wstring& filePath, const std::wstring& publisher);
#endif

} // namespace platform
