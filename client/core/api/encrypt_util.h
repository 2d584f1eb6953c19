// Decryption of the node-connect answer: an RSA-encrypted AES key in the "xxr" header and the AES-CBC payload
// in the body's "data". Stateless; safe from any thread. Every failure throws CryptoError.
#pragma once

#include <QByteArray>
#include <QString>

class EncryptUtils {
public:
    // Base64 of one RSAES-PKCS1-v1_5 block, decrypted with the PKCS#8 PEM private key; the result decoded as
    // UTF-8 with malformed sequences replaced.
    static QString decryptRsa(const QString& headerValue, const QByteArray& privateKeyPem);

    // Base64 payload decrypted with AES-CBC: key bytes and the IV (its first 16) are the low 8 bits of the key
    // text's UTF-16 code units. The plaintext must be valid UTF-8; padding bytes are kept.
    static QString decryptAesV2(const QString& payload, const QString& keyText);

    // Every 16-byte block decrypted in CBC mode, no padding check or removal: the output has the input's length.
    static QByteArray aesCbcDecrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& cipherText);
};
