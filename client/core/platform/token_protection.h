// Protects the login token at rest for the current user: DPAPI on Windows; on Linux AES-256-GCM under a per-user
// key kept by the Secret Service, or in an owner-only key file when no keyring answers. UI thread only.
#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>

class TokenProtection {
public:
    // `keyFolder` holds the fallback key file.
    explicit TokenProtection(QString keyFolder);

    // The protected form of the text, marked so that isProtected recognises it; nothing when protection failed.
    QCoro::Task<std::optional<QString>> protect(QString plain);
    // The text back; nothing when it was not protected by this user or was altered.
    QCoro::Task<std::optional<QString>> unprotect(QString stored);

    static bool isProtected(const QString& stored);

private:
    QCoro::Task<std::optional<QByteArray>> _userKey();

    QString _keyFolder;
    std::optional<QByteArray> _key;
};
