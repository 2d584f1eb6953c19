/*
 * Decides whether the user counts as in China and keeps the routing data for later connects. First
 * it loads the China address list, taking a fresh download over the stored list and the stored
 * list over the built-in one. Then it fetches the public address from one of two services and
 * checks it against the list's CIDR blocks. Last it stores the four sections of the domains file.
 * Results go to preferences, and any failure thrown along the way counts the user as in China.
 */
#include "my_ip_model.h"

#include <array>
#include <memory>

#include <QDebug>
#include <QHostAddress>

#include "core/api/picture_loader.h"
#include "core/connection/routing_lists.h"
#include "core/base/errors.h"
#include "core/prefs/shared_preferences_util.h"
#include "core/prefs/preferences.h"

namespace {

// A downloaded China list this short is not a real list; the stored one stays in force.
constexpr qsizetype shortestChinaList = 1000;
// The routing files are plain text of a few hundred kilobytes; anything far larger is not ours.
constexpr qint64 largestDownload = 16 * 1024 * 1024;
// The domains file splits on "|" into this many sections, stored in order as osDomains,
// osDomainKeys, cnDomains and cnDomainKeys.
constexpr int domainSections = 4;

// A decimal octet as eight binary digits, e.g. "10" gives "00001010"; a non-number or a value
// above 255 gives empty.
QString binaryOctet(const QString& part) {
    bool ok = false;
    const uint value = part.trimmed().toUInt(&ok, 10);
    if (!ok || value > 255) {
        return {};
    }
    return QString::number(value, 2).rightJustified(8, u'0');
}

QString ipv4Bits(const QString& ip) {
    const QStringList parts = ip.split(u'.');
    if (parts.size() != 4) {
        return {};
    }
    QString bits;
    for (const QString& part : parts) {
        const QString octet = binaryOctet(part);
        if (octet.isEmpty()) {
            return {};
        }
        bits += octet;
    }
    return bits;
}

// Only text with ":" that parses as IPv6 gives 128 digits, one per bit; anything else gives empty.
QString ipv6Bits(const QString& ip) {
    const QString text = ip.trimmed();
    QHostAddress address;
    if (!text.contains(u':') || !address.setAddress(text) || address.protocol() != QAbstractSocket::IPv6Protocol) {
        return {};
    }
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    QString bits;
    for (quint8 byte : bytes.c) {
        bits += QString::number(byte, 2).rightJustified(8, u'0');
    }
    return bits;
}

// True when `base` is written in the family of `version`: IPv6 blocks contain ":", IPv4 blocks do not.
bool isOfFamily(const QString& base, int version) {
    return base.contains(u':') == (version == 6);
}

// Query and user info are removed before a URL is logged.
QString urlForLog(const QString& url) {
    return QUrl(url).toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
}

} // namespace

MyIpModel::MyIpModel(SharedPreferencesUtil& preferences, const DeploymentSettings& settings, PictureLoader& pictures,
                     QObject* parent)
    : BaseModel(parent), _preferences(preferences), _settings(settings), _pictures(pictures) {}

MyIpModel::~MyIpModel() = default;

QCoro::Task<bool> MyIpModel::getIPInfo() {
    // The order matters: _locate() reads the list that _loadChinaList() set. A throw in a later
    // step keeps what earlier steps stored.
    try {
        co_await _loadChinaList();
        co_await _locate();
        co_await _storeDomains();
    } catch (const std::exception& error) {
        qWarning() << "location lookup failed, counting the user as in China:" << error.what();
        _inChina = true;
    }
    co_return _inChina;
}

QCoro::Task<> MyIpModel::_loadChinaList() {
    _ipcn = RoutingLists::normalized(co_await getIPCN());
    // Only a download longer than 1000 characters replaces the stored list; one of exactly 1000
    // does not.
    if (_ipcn.size() > shortestChinaList) {
        Prefs::ipcn.set(_preferences, _ipcn);
        co_return;
    }
    const std::optional<QString> stored = Prefs::ipcn.get(_preferences);
    if (stored && !stored->isEmpty()) {
        _ipcn = *stored;
        co_return;
    }
    // Nothing usable stored: downloads once more and keeps whatever comes back, however short,
    // unless it is empty.
    _ipcn = RoutingLists::normalized(co_await getIPCN());
    if (_ipcn.isEmpty()) {
        // Nothing downloaded and nothing stored: without a list every address would count as abroad.
        _ipcn = RoutingLists::chinaIpList();
    }
}

QCoro::Task<> MyIpModel::_locate() {
    _myIp = co_await getMyIP(_settings.myIpServiceUrl1);
    const QString ip = _myIp.trimmed();
    // An empty address, when both services failed, counts as in China; the family is chosen by the
    // presence of ":".
    _inChina = ip.isEmpty() || isIpInCidr(ip, _ipcn, ip.contains(u':') ? 6 : 4);
    Prefs::isCnip.set(_preferences, _inChina);
}

QCoro::Task<> MyIpModel::_storeDomains() {
    _domains = co_await getDomains();
    // An empty download leaves all four stored sections as they were.
    if (_domains.isEmpty()) {
        co_return;
    }
    static const std::array<const Pref<QString>*, domainSections> prefs{&Prefs::osDomains, &Prefs::osDomainKeys,
                                                                        &Prefs::cnDomains, &Prefs::cnDomainKeys};
    // Sections beyond four are ignored. With fewer, the ones present are stored before the throw,
    // e.g. two sections store osDomains and osDomainKeys, then a DecodeError is thrown.
    const QStringList sections = _domains.split(u'|');
    for (qsizetype index = 0; index < domainSections; ++index) {
        if (index >= sections.size()) {
            throw DecodeError("the domains file has " + std::to_string(sections.size()) + " sections, not 4");
        }
        prefs[static_cast<size_t>(index)]->set(_preferences, RoutingLists::normalized(sections[index]));
    }
}

QCoro::Task<QString> MyIpModel::getIPCN() {
    const auto body = co_await _download(_settings.chinaIpListUrl, listRedirectLimit);
    // A failed download gives empty text, which _loadChinaList() treats as a list too short to
    // keep.
    co_return body ? QString::fromUtf8(*body) : QString();
}

QCoro::Task<QString> MyIpModel::getDomains() {
    const auto body = co_await _download(_settings.routingDomainsUrl, listRedirectLimit);
    co_return body ? QString::fromUtf8(*body) : QString();
}

QCoro::Task<QString> MyIpModel::getMyIP(QString serviceUrl) {
    const auto body = co_await _download(serviceUrl, std::nullopt);
    if (body) {
        co_return QString::fromUtf8(*body);
    }
    // The second service is the fallback for the first; when it fails too the recursion ends with
    // empty text.
    if (serviceUrl == _settings.myIpServiceUrl2) {
        co_return QString();
    }
    co_return co_await getMyIP(_settings.myIpServiceUrl2);
}

QCoro::Task<std::optional<QByteArray>> MyIpModel::_download(QString url, std::optional<int> redirectLimit) {
    // Nothing of the API client's parameters, headers or limits; the transfer stops at its size limit.
    // Named, not a braced temporary: GCC 12 does not keep those alive across a suspension.
    PictureLoader::Limits limits;
    limits.maxBytes = largestDownload;
    limits.timeLimitMs = downloadTimeLimitMs;
    limits.maxRedirects = redirectLimit;
    const PictureLoader::Download answer = co_await _pictures.download(QUrl(url), limits);
    // Any status other than 200 gives nothing, whatever the body held.
    if (answer.status != 200) {
        qInfo() << "download of" << urlForLog(url) << "answered" << answer.status;
        co_return std::nullopt;
    }
    co_return answer.body;
}

bool MyIpModel::isIpInCidr(const QString& ip, const QString& list, int version) {
    const QString ipBits = ipToBinStr(ip, version);
    if (ipBits.isEmpty()) {
        return false;
    }
    // Entries are separated by ";". Entries without "/", with a prefix that is not a number, or of
    // the other family are skipped.
    for (const QStringView entry : QStringView(list).split(u';')) {
        const qsizetype slash = entry.indexOf(u'/');
        if (slash < 0) {
            continue;
        }
        const QString base = entry.left(slash).trimmed().toString();
        bool ok = false;
        const int prefix = entry.mid(slash + 1).trimmed().toInt(&ok, 10);
        if (!ok || !isOfFamily(base, version)) {
            continue;
        }
        const QString netBits = ipToBinStr(base, version);
        if (netBits.isEmpty() || prefix < 0 || prefix > netBits.size()) {
            continue;
        }
        if (QStringView(netBits).left(prefix) == QStringView(ipBits).left(prefix)) {
            return true;
        }
    }
    return false;
}

// Any version other than 4 or 6 gives empty, which makes isIpInCidr() false.
QString MyIpModel::ipToBinStr(const QString& ip, int version) {
    if (version == 4) {
        return ipv4Bits(ip);
    }
    if (version == 6) {
        return ipv6Bits(ip);
    }
    return {};
}
