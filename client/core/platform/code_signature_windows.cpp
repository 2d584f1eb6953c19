#include "code_signature.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
// clang-format on

namespace platform {

namespace {

// The first signer of the file WinVerifyTrust has just checked, or null.
CRYPT_PROVIDER_SGNR* firstSigner(HANDLE stateData) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(stateData);
    return provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
}

// Whether the signer's chain passes the Authenticode policy, its root included. WinVerifyTrust already asks this;
// asked again because Wine's WinVerifyTrust lets a chain to an untrusted root through, which its chain policy
// (like Windows) refuses.
bool chainIsTrusted(const CRYPT_PROVIDER_SGNR* signer) {
    if (signer == nullptr || signer->pChainContext == nullptr) {
        return false;
    }
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof policy;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof status;
    return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, signer->pChainContext, &policy, &status) &&
           status.dwError == ERROR_SUCCESS;
}

// The simple display name of the signer's leaf certificate.
std::wstring leafSignerName(CRYPT_PROVIDER_SGNR* signer) {
    CRYPT_PROVIDER_CERT* leaf = signer != nullptr ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (leaf == nullptr || leaf->pCert == nullptr) {
        return {};
    }
    const DWORD size = CertGetNameStringW(leaf->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (size <= 1) {
        return {};
    }
    std::wstring name(size, L'\0');
    CertGetNameStringW(leaf->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), size);
    name.resize(size - 1);
    return name;
}

} // namespace

SignatureCheck verifyAuthenticode(const std::wstring& filePath, const std::wstring& publisher) {
    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = filePath.c_str();

    WINTRUST_DATA trust = {};
    trust.cbStruct = sizeof trust;
    trust.dwUIChoice = WTD_UI_NONE;
    trust.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    trust.dwUnionChoice = WTD_CHOICE_FILE;
    trust.pFile = &fileInfo;
    trust.dwStateAction = WTD_STATEACTION_VERIFY;
    trust.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(nullptr, &action, &trust);
    SignatureCheck check;
    if (status != ERROR_SUCCESS) {
        check.reason = "WinVerifyTrust refused the file (status " + std::to_string(status) + ")";
    } else if (CRYPT_PROVIDER_SGNR* signer = firstSigner(trust.hWVTStateData); !chainIsTrusted(signer)) {
        check.reason = "the signer's certificate chain is not trusted";
    } else if (leafSignerName(signer) != publisher) {
        check.reason = "the file is signed by another publisher";
    } else {
        check.valid = true;
    }
    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &trust);
    return check;
}

} // namespace platform
