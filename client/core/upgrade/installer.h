// The installer of an offered upgrade: its file name, the dialog text, where it is saved, the progress text and
// the check of its signature before anything opens it. UI thread only.
#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include <QString>

#include "core/base/deployment_settings.h"
#include "core/platform/code_signature.h"

class UpgradeService;
class UpgradeModel;

namespace Installer {

// The file name of an http or https address: its last path segment, decoded, without query or fragment. None
// when that is not a plain file name a Windows folder can hold (empty, ".", "..", a separator, ":", another
// character Windows refuses, a trailing dot or space, or a name Windows reserves such as "CON" or "com1.exe"), or
// not a plain installer's name: one ending in ".exe" or ".msi" (the service offers Windows installers only), with
// no leading dot and no control or format character (a right-to-left override can make "x<RLO>gpj.exe" show as
// "xexe.jpg").
std::optional<QString> fileName(const QString& downloadLink);

// "程序：…\n版本号：…\n安装包：…\n发布日期：…" with the date part of the release time; none when the offer lacks
// the release time's space.
std::optional<QString> offerMessage(const UpgradeModel& model, const QString& fileName);

// A path in `folder` for `fileName` that names no existing file and no part file of one: "name.exe", then
// "name (1).exe", … In the platform's separators; none when the folder does not exist or all are taken.
std::optional<QString> freeDestination(const QString& folder, const QString& fileName);

// Where a download into `destination` is written until it is complete.
QString partPath(const QString& destination);

// "正在下载：" and the percentage with two decimals.
QString progressText(double percentage);

// Whether the file at `path`, downloaded from `downloadLink`, carries the publisher's signature. Windows: its
// Authenticode signature names the publisher of the settings. Elsewhere: the detached signature at the
// address's path + ".sig" matches the publisher's public key of the settings. Never throws.
QCoro::Task<platform::SignatureCheck> verify(UpgradeService& service, QString path, QString downloadLink,
                                             DeploymentSettings settings);

} // namespace Installer
