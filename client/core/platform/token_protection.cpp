/*
 * Turns a token into a stored text and back. The stored text starts with a marker naming the
 * method: on Windows it holds DPAPI bytes for the current user, and elsewhere it holds AES-256-GCM
 * output under a 32-byte key. _userKey supplies that key and caches it in _key. It tries the
 * keychain first, then a token.key file in the key folder, and makes a fresh random key only when
 * both yield nothing. unprotect reverses protect and returns nothing for a wrong marker, short
 * data, a missing key or failed authentication.
 */
#include "token_protection.h"

#include <memory>

#include <QDebug>

#ifdef Q_OS_WIN
#include "core/platform/dpapi_windows.h"
#else
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <qt6keychain/keychain.h>
#include <qcoro/qcorosignal.h>

#include <QDir>
#include <QFile>
#endif

namespace {

#ifdef Q_OS_WIN
const QString marker = QStringLiteral("dpapi:");
#else
const QString marker = QStringLiteral("aes-gcm:");
constexpr int keySize = 32;
constexpr int nonceSize = 12;
constexpr int tagSize = 16;
#endif

} // namespace

TokenProtection::TokenProtection(QString keyFolder) : _keyFolder(std::move(keyFolder)) {}

// Either marker counts, whatever the platform, so a value carrying the other platform's prefix is
// still seen as protected.
bool TokenProtection::isProtected(const QString& stored) {
    return stored.startsWith(QStringLiteral("dpapi:")) || stored.startsWith(QStringLiteral("aes-gcm:"));
}

#ifdef Q_OS_WIN

QCoro::Task<std::optional<QString>> TokenProtection::protect(QString plain) {
    const auto blob = platform::dpapiProtect(plain.toStdString());
    if (!blob) {
        co_return std::nullopt;
    }
    co_return marker + QString::fromLatin1(QByteArray::fromStdString(*blob).toBase64());
}

QCoro::Task<std::optional<QString>> TokenProtection::unprotect(QString stored) {
    if (!stored.startsWith(marker)) {
        co_return std::nullopt;
    }
    const QByteArray blob = QByteArray::fromBase64(stored.mid(marker.size()).toLatin1());
    const auto plain = platform::dpapiUnprotect(blob.toStdString());
    if (!plain) {
        co_return std::nullopt;
    }
    co_return QString::fromStdString(*plain);
}

// DPAPI needs no key of its own, so there is none to give.
QCoro::Task<std::optional<QByteArray>> TokenProtection::_userKey() {
    co_return std::nullopt;
}

#else

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const QString keychainService = QStringLiteral("Quorine");
const QString keychainEntry = QStringLiteral("token-key");

// keyringAnswered is set only when the keychain worked: the entry was read, or it does not exist
// yet. This tells _userKey that a write is worth trying. A stored value of the wrong size counts
// as no key.
QCoro::Task<std::optional<QByteArray>> readKeychain(bool& keyringAnswered) {
    QKeychain::ReadPasswordJob job(keychainService);
    job.setAutoDelete(false);
    job.setKey(keychainEntry);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    keyringAnswered = job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
    if (job.error() != QKeychain::NoError || job.binaryData().size() != keySize) {
        co_return std::nullopt;
    }
    co_return job.binaryData();
}

QCoro::Task<bool> writeKeychain(const QByteArray& key) {
    QKeychain::WritePasswordJob job(keychainService);
    job.setAutoDelete(false);
    job.setKey(keychainEntry);
    job.setBinaryData(key);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    co_return job.error() == QKeychain::NoError;
}

std::optional<QByteArray> readKeyFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QByteArray key = file.readAll();
    if (key.size() != keySize) {
        return std::nullopt;
    }
    return key;
}

bool writeKeyFile(const QString& path, const QByteArray& key) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(key) == key.size() && file.flush();
}

} // namespace

// QCoro 0.8 moves from the operand of co_return, so the cached key is returned as a copy.
QCoro::Task<std::optional<QByteArray>> TokenProtection::_userKey() {
    // Once a key exists, the keychain and the file are not consulted again for this object.
    if (_key) {
        co_return std::optional<QByteArray>(_key);
    }
    const QString keyFile = QDir(_keyFolder).filePath(QStringLiteral("token.key"));
    bool keyringAnswered = false;
    _key = co_await readKeychain(keyringAnswered);
    if (!_key) {
        _key = readKeyFile(keyFile);
    }
    if (_key) {
        co_return std::optional<QByteArray>(_key);
    }
    QByteArray fresh(keySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), keySize) != 1) {
        co_return std::nullopt;
    }
    // A fresh key goes to the keychain only when the keychain answered; otherwise, or when that
    // write fails, it goes to the file. If neither keeps it, nothing is returned, because an
    // unstored key could not decrypt later.
    const bool kept = (keyringAnswered && co_await writeKeychain(fresh)) || writeKeyFile(keyFile, fresh);
    if (!kept) {
        qWarning() << "token protection: no keyring and no key file; the token cannot be protected";
        co_return std::nullopt;
    }
    _key = fresh;
    co_return fresh;
}

QCoro::Task<std::optional<QString>> TokenProtection::protect(QString plain) {
    const std::optional<QByteArray> key = co_await _userKey();
    if (!key) {
        co_return std::nullopt;
    }
    const QByteArray text = plain.toUtf8();
    // Layout: a 12-byte nonce, then ciphertext as long as the UTF-8 text, then a 16-byte tag. A
    // 5-byte token gives 12 + 5 + 16 = 33 bytes before Base64.
    QByteArray out(nonceSize + text.size() + tagSize, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    auto* cipher = nonce + nonceSize;
    // A new random nonce for each call, stored in front so unprotect can read it back.
    if (RAND_bytes(nonce, nonceSize) != 1) {
        co_return std::nullopt;
    }
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    const bool ok =
        ctx &&
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key->constData()), nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), cipher, &length, reinterpret_cast<const unsigned char*>(text.constData()),
                          int(text.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), cipher + length, &length) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, cipher + text.size()) == 1;
    if (!ok) {
        co_return std::nullopt;
    }
    co_return marker + QString::fromLatin1(out.toBase64());
}

QCoro::Task<std::optional<QString>> TokenProtection::unprotect(QString stored) {
    if (!stored.startsWith(marker)) {
        co_return std::nullopt;
    }
    const QByteArray data = QByteArray::fromBase64(stored.mid(marker.size()).toLatin1());
    // Checked before the key is fetched, so a malformed value never leads to a key being created.
    if (data.size() < nonceSize + tagSize) {
        co_return std::nullopt;
    }
    const std::optional<QByteArray> key = co_await _userKey();
    if (!key) {
        co_return std::nullopt;
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(data.constData());
    const auto* cipher = nonce + nonceSize;
    // Everything between the nonce and the trailing tag is ciphertext: 33 bytes give 33 - 12 - 16
    // = 5.
    const int cipherSize = int(data.size()) - nonceSize - tagSize;
    QByteArray plain(cipherSize, '\0');
    auto* tag = const_cast<unsigned char*>(cipher + cipherSize);
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    // The tag is set after the update and before the final step. The final step fails when the tag
    // does not match, so altered data or a different key yields nothing.
    const bool ok =
        ctx &&
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key->constData()), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &length, cipher, cipherSize) ==
            1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &length) == 1;
    if (!ok) {
        co_return std::nullopt;
    }
    co_return QString::fromUtf8(plain);
}

#endif
