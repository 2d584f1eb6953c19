/*
 * Builds and fills the service's SQLite database. createSchema runs a CREATE TABLE IF NOT EXISTS
 * script that can be repeated safely. seedDemoData inserts demo accounts, nodes, plans, payment
 * methods, coupons, a notice and an advert, and records a 'seeded' settings row that stops it from
 * running again. applyNodeSecrets rewrites the node passwords and VMess sni values. The calls go
 * in the order schema, seed, secrets, because seeded nodes start with an empty password and a
 * placeholder sni that the secrets step overwrites.
 */
#include "demo_data.h"

#include "crypto_util.h"
#include "sql_database.h"

namespace {

// Seconds in a day. Membership and coupon end times are now plus multiples of it.
constexpr std::int64_t day = 24 * 3600;

// Emails use COLLATE NOCASE, so the UNIQUE check and comparisons ignore case. verification_codes
// keeps one row per email and purpose, and tokens are stored only by hash. Money columns are
// integer cents. member_until defaults to 0, the value the guest account gets.
constexpr const char* schema = R"sql(
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    password_salt TEXT NOT NULL,
    password_hash TEXT NOT NULL,
    invite_code TEXT NOT NULL UNIQUE,
    digital_id TEXT NOT NULL UNIQUE,
    linked_digital_id TEXT,
    inviter_id INTEGER REFERENCES users(id),
    invite_num INTEGER NOT NULL DEFAULT 0,
    member_until INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS verification_codes (
    email TEXT NOT NULL COLLATE NOCASE,
    purpose INTEGER NOT NULL,
    code_hash TEXT NOT NULL,
    expires_at INTEGER NOT NULL,
    PRIMARY KEY (email, purpose)
);
CREATE TABLE IF NOT EXISTS tokens (
    token_hash TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id),
    device_id TEXT NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS devices (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id),
    device_id TEXT NOT NULL,
    device_name TEXT NOT NULL,
    device_model TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE (user_id, device_id)
);
CREATE TABLE IF NOT EXISTS nodes (
    id INTEGER PRIMARY KEY,
    node_no TEXT NOT NULL UNIQUE,
    region TEXT NOT NULL,
    country_icon TEXT NOT NULL,
    congestion TEXT NOT NULL,
    sort INTEGER NOT NULL,
    node_ip TEXT NOT NULL,
    node_port TEXT NOT NULL,
    sni TEXT NOT NULL,
    foreign_ip TEXT NOT NULL,
    foreign_port TEXT NOT NULL,
    foreign_sni TEXT NOT NULL,
    uses_vmess INTEGER NOT NULL,
    foreign_uses_vmess INTEGER NOT NULL,
    password TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS plans (
    id INTEGER PRIMARY KEY,
    set_meal_no TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    price_cents INTEGER NOT NULL,
    sale_price_cents INTEGER NOT NULL,
    mon_avg_price TEXT NOT NULL,
    days INTEGER NOT NULL,
    promote_type INTEGER NOT NULL,
    promote_desc TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS pay_methods (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    icon_path TEXT NOT NULL,
    busi_code TEXT NOT NULL UNIQUE,
    is_default INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS coupons (
    id INTEGER PRIMARY KEY,
    coupon_no TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    amount_cents INTEGER NOT NULL,
    threshold_cents INTEGER NOT NULL,
    rule TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS member_coupons (
    id INTEGER PRIMARY KEY,
    member_coupon_no TEXT NOT NULL UNIQUE,
    user_id INTEGER NOT NULL REFERENCES users(id),
    coupon_id INTEGER NOT NULL REFERENCES coupons(id),
    state INTEGER NOT NULL,
    end_time INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS orders (
    id INTEGER PRIMARY KEY,
    order_no TEXT NOT NULL UNIQUE,
    user_id INTEGER NOT NULL REFERENCES users(id),
    plan_id INTEGER NOT NULL REFERENCES plans(id),
    busi_code TEXT NOT NULL,
    member_coupon_no TEXT NOT NULL,
    amount_cents INTEGER NOT NULL,
    state INTEGER NOT NULL,
    pay_token TEXT NOT NULL UNIQUE,
    created_at INTEGER NOT NULL,
    paid_at INTEGER
);
CREATE TABLE IF NOT EXISTS feedback (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id),
    email TEXT NOT NULL,
    contact TEXT NOT NULL,
    advise TEXT NOT NULL,
    feedback_type TEXT NOT NULL,
    images TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS uploads (
    name TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id),
    content_type TEXT NOT NULL,
    size INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS notices (
    id INTEGER PRIMARY KEY,
    notice_type INTEGER NOT NULL,
    title TEXT NOT NULL,
    notice TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS adverts (
    id INTEGER PRIMARY KEY,
    advert_type INTEGER NOT NULL,
    img_path TEXT NOT NULL,
    jump_path TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

// Stores the password as clients send it, MD5 hex of the plain text, then hashes it with PBKDF2
// under a fresh 32-hex-character salt. Returns the id from insert, which seedDemoData uses as the
// coupon owner.
std::int64_t addAccount(SqlDatabase& database, const std::string& email, const std::string& password,
                        const std::string& inviteCode, const std::string& digitalId, std::int64_t memberUntil,
                        std::int64_t now) {
    const std::string salt = CryptoUtil::randomHex(16);
    const std::string digest = CryptoUtil::md5Hex(password);
    return database.insert(
        "INSERT INTO users (email, password_salt, password_hash, invite_code, digital_id, "
        "member_until, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {email, salt, CryptoUtil::passwordHash(digest, salt), inviteCode, digitalId, memberUntil, now});
}

// Every node points at loopback with ports stored as text. The two flags are stored as 0 or 1,
// which applyNodeSecrets tests with CASE ... WHEN 1.
void addNode(SqlDatabase& database, const char* nodeNo, const char* region, const char* icon, const char* congestion,
             std::int64_t sort, int port, bool vmess, int foreignPort, bool foreignVmess) {
    // The sni of a VMess endpoint carries the user id (the client uses it as the VMess user name); it is filled in
    // with the secrets.
    database.execute("INSERT INTO nodes (node_no, region, country_icon, congestion, sort, node_ip, node_port, sni, "
                     "foreign_ip, foreign_port, foreign_sni, uses_vmess, foreign_uses_vmess) "
                     "VALUES (?, ?, ?, ?, ?, '127.0.0.1', ?, 'localhost', '127.0.0.1', ?, 'localhost', ?, ?)",
                     {std::string(nodeNo), std::string(region), std::string(icon), std::string(congestion), sort,
                      std::to_string(port), std::to_string(foreignPort), std::int64_t{vmess},
                      std::int64_t{foreignVmess}});
}

void addMemberCoupon(SqlDatabase& database, std::int64_t userId, const char* couponNo, std::int64_t state,
                     std::int64_t endTime) {
    // INSERT ... SELECT resolves coupon_id from coupon_no, so an unknown coupon_no selects no row
    // and inserts nothing, without error. The member coupon number is "MC" plus 12 random digits,
    // and a repeat would violate the UNIQUE constraint.
    database.execute("INSERT INTO member_coupons (member_coupon_no, user_id, coupon_id, state, end_time) "
                     "SELECT ?, ?, id, ?, ? FROM coupons WHERE coupon_no = ?",
                     {"MC" + CryptoUtil::randomDigits(12), userId, state, endTime, std::string(couponNo)});
}

} // namespace

void createSchema(SqlDatabase& database) {
    database.executeScript(schema);
}

void seedDemoData(SqlDatabase& database, std::int64_t now) {
    // The seeded check and every insert share one transaction, committed only at the end.
    SqlDatabase::Transaction transaction(database);
    // An already seeded database returns here, so a restart neither duplicates rows nor overwrites
    // later changes.
    if (!database.query("SELECT 1 FROM settings WHERE key = 'seeded'").empty()) {
        return;
    }
    // The demo account is a member for 365 days from now. The guest account has member_until 0.
    const auto demoId = addAccount(database, demoEmail, demoPassword, "DEMO2024", "QR100001", now + 365 * day, now);
    addAccount(database, guestEmail, guestPassword, "GUEST777", "QR100002", 0, now);

    // JP-01 uses Trojan on both endpoints, TLS as main and WebSocket as foreign. US-01 uses VMess
    // on both, and SG-01 uses Trojan with the two ports swapped. The sort values are 1, 2 and 3.
    addNode(database, "JP-01", "日本 东京", "/pages/flags/jp.svg", "空闲", 1, trojanTlsPort, false, trojanWebSocketPort,
            false);
    addNode(database, "US-01", "美国 洛杉矶", "/pages/flags/us.svg", "空闲", 2, vmessWebSocketPort, true,
            vmessWebSocketPort, true);
    addNode(database, "SG-01", "新加坡", "/pages/flags/sg.svg", "繁忙", 3, trojanWebSocketPort, false, trojanTlsPort,
            false);

    database.executeScript(R"sql(
INSERT INTO plans (set_meal_no, name, price_cents, sale_price_cents, mon_avg_price, days, promote_type, promote_desc)
VALUES ('SM-MONTH', '月度会员', 1299, 999, '$9.99/月', 30, 0, ''),
       ('SM-QUARTER', '季度会员', 3897, 2699, '$9.00/月', 90, 1, '限时优惠'),
       ('SM-YEAR', '年度会员', 15588, 8999, '$7.50/月', 365, 2, '最受欢迎');
INSERT INTO pay_methods (name, icon_path, busi_code, is_default)
VALUES ('支付宝', '/pages/pay/alipay.svg', 'ALIPAY', 1),
       ('微信支付', '/pages/pay/wechat.svg', 'WECHAT', 0);
INSERT INTO coupons (coupon_no, name, amount_cents, threshold_cents, rule)
VALUES ('CP-NEW2', '新人立减券', 200, 500, '满5美元可用'),
       ('CP-QUARTER5', '季度满减券', 500, 2000, '满20美元可用'),
       ('CP-OLD3', '老用户回馈券', 300, 0, '无门槛');
INSERT INTO notices (notice_type, title, notice)
VALUES (1, '欢迎使用 Quorine', '这是本地开发服务的演示公告：所有节点均运行在本机，仅供开发与测试。');
INSERT INTO adverts (advert_type, img_path, jump_path)
VALUES (2, '/pages/banner.svg', '/pages/hot.html');
)sql");
    // The demo account gets two unused coupons valid for 30 days, one used CP-OLD3, and one unused
    // CP-OLD3 whose end time is a day past.
    addMemberCoupon(database, demoId, "CP-NEW2", couponUnused, now + 30 * day);
    addMemberCoupon(database, demoId, "CP-QUARTER5", couponUnused, now + 30 * day);
    addMemberCoupon(database, demoId, "CP-OLD3", couponUsed, now + 30 * day);
    addMemberCoupon(database, demoId, "CP-OLD3", couponUnused, now - day);
    // Written last inside the transaction, so the marker is committed together with all the rows
    // before it.
    database.execute("INSERT INTO settings (key, value) VALUES ('seeded', '1')");
    transaction.commit();
}

void applyNodeSecrets(SqlDatabase& database, const NodeSecrets& secrets) {
    // Every node gets the Trojan password. An endpoint's sni becomes the VMess id only when its
    // flag is 1 and is otherwise reset to 'localhost', so repeating the call with the same secrets
    // changes nothing.
    database.execute("UPDATE nodes SET password = ?, "
                     "sni = CASE uses_vmess WHEN 1 THEN ? ELSE 'localhost' END, "
                     "foreign_sni = CASE foreign_uses_vmess WHEN 1 THEN ? ELSE 'localhost' END",
                     {secrets.trojanPassword, secrets.vmessId, secrets.vmessId});
}
