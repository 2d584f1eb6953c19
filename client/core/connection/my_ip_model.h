// Where the user is, and the China routing lists: downloads the address list and the domain lists, learns the
// public address and stores the results for the connection controller. Shared through the model registry;
// UI thread only. It never notifies.
#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include <QString>

#include "core/base/base_model.h"
#include "core/base/deployment_settings.h"

class PictureLoader;
class SharedPreferencesUtil;

class MyIpModel : public BaseModel {
    Q_OBJECT
public:
    // Downloads the China address list and the domains file at most this many redirects deep.
    static constexpr int listRedirectLimit = 2;
    // Connection and receive limit of every download, in milliseconds.
    static constexpr int downloadTimeLimitMs = 6000;

    // The process-wide store, settings and API client; certificates are checked as the API client checks them.
    MyIpModel(SharedPreferencesUtil& preferences, const DeploymentSettings& settings, PictureLoader& pictures,
              QObject* parent = nullptr);
    ~MyIpModel() override;

    // Downloads the lists, locates the user and stores what it learned; returns whether the user is in China.
    // Never fails: any error counts as being in China.
    QCoro::Task<bool> getIPInfo();
    // The China address list file's body, or "" unless the answer is 200.
    QCoro::Task<QString> getIPCN();
    // The domains file's body, or "" unless the answer is 200.
    QCoro::Task<QString> getDomains();
    // The public address as one what-is-my-IP service says it (service 1 falls back to service 2), or "".
    QCoro::Task<QString> getMyIP(QString serviceUrl);

    // Whether `ip` lies inside one block of `list` (";"-separated CIDR blocks of both families). Only blocks of the
    // address's own `version` (4 or 6) are compared; empty and malformed entries are skipped.
    static bool isIpInCidr(const QString& ip, const QString& list, int version);
    // The address as a text of "0" and "1" (32 or 128 characters); "" when it is not a well-formed address.
    static QString ipToBinStr(const QString& ip, int version);

    QString myIp() const { return _myIp; }
    bool inChina() const { return _inChina; }
    QString ipcn() const { return _ipcn; }
    QString domains() const { return _domains; }

private:
    QCoro::Task<> _loadChinaList();
    QCoro::Task<> _locate();
    QCoro::Task<> _storeDomains();
    // The body of a GET, or nullopt when the status is not 200; throws NetworkError when nothing arrived.
    QCoro::Task<std::optional<QByteArray>> _download(QString url, std::optional<int> redirectLimit);

    SharedPreferencesUtil& _preferences;
    DeploymentSettings _settings;
    PictureLoader& _pictures;
    QString _myIp;
    bool _inChina = true;
    QString _ipcn;
    QString _domains;
};
