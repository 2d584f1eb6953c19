/*
 * Serves the non-API part of the development service over cpp-httplib: routing lists loaded once
 * at start, an address echo, a probe, small HTML pages and SVG badges, a payment page that also
 * settles orders, uploaded pictures and installer downloads. registerWebRoutes binds each path
 * pattern to a lambda that captures the context, upload store, upgrade offer and routing files by
 * reference, so all of them must outlive the server. The payment handlers find the order by the
 * pay token in the path and move it from created to paying to paid. Pages are built by string
 * concatenation, with escapeHtml applied to text taken from requests and order rows.
 */
#include "web_routes.h"

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "demo_data.h"
#include "png_writer.h"
#include "service_context.h"
#include "upgrade_offer.h"
#include "upload_store.h"

namespace {

// Opens in binary mode so the bytes come back unchanged, with no newline translation. When the
// file cannot be opened it throws std::runtime_error naming the path, so loadRoutingFiles fails at
// start instead of serving an empty list.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Drops only trailing line breaks, carriage returns and spaces; leading whitespace and inner lines
// stay. Example: "a\nb\r\n" becomes "a\nb", and an all-blank text becomes empty.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The title is escaped and appears both in the head and as the heading. The body is inserted as
// given, so callers must escape any request or database text they put into it.
std::string htmlPage(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
           escapeHtml(title) +
           "</title><style>body{font-family:'Microsoft YaHei','Noto Sans CJK SC',sans-serif;margin:24px;"
           "color:#222}h1{color:#5575fc;font-size:22px}button{background:#5575fc;color:#fff;border:0;"
           "border-radius:8px;padding:12px 32px;font-size:16px}td{padding:4px 12px}</style></head><body><h1>" +
           escapeHtml(title) + "</h1>" + body + "</body></html>\n";
}

// Static pages: path -> (title, body HTML).
const std::map<std::string, std::pair<std::string, std::string>>& staticPages() {
    // Built once on first call as a function-local static and returned by reference. The keys are
    // the names matched from /pages/<name>.html, and the bodies are fixed markup inserted
    // unescaped.
    static const std::map<std::string, std::pair<std::string, std::string>> pages = {
        {"terms",
         {"服务条款", "<p>本页面由本地开发服务提供，用于演示与测试 Quorine 客户端。</p>"
                      "<p>使用本服务即表示您同意遵守当地法律法规。</p>"}},
        {"privacy",
         {"隐私政策", "<p>Quorine 仅收集提供服务所必需的信息：账号邮箱、设备标识与设备名称。</p>"
                      "<p>本地开发服务不会向任何第三方发送数据。</p>"}},
        {"hot",
         {"热门网站", "<ul><li><a href=\"http://127.0.0.1:18080/\">本地测试页面</a></li>"
                      "<li><a href=\"/pages/website.html\">Quorine 官网</a></li></ul>"}},
        {"help",
         {"帮助中心", "<h3>如何连接？</h3><p>登录后在首页选择节点，点击电源按钮即可。</p>"
                      "<h3>连接失败怎么办？</h3><p>请更换节点或切换到全局模式后重试。</p>"}},
        {"service", {"在线客服", "<p>客服邮箱：support@quorine.dev（开发环境不会真正发送邮件）。</p>"}},
        {"website", {"Quorine 官网", "<p>欢迎下载 Quorine 客户端。开发环境中的安装包由升级接口提供。</p>"}},
        {"group", {"加入群组", "<p>开发环境没有真实的群组。</p>"}},
    };
    return pages;
}

// The label is escaped, but the colour goes into the attribute as given; the only caller passes
// one of two fixed values.
std::string svgBadge(const std::string& label, const std::string& colour) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">"
           "<circle cx=\"32\" cy=\"32\" r=\"30\" fill=\"" +
           colour +
           "\"/><text x=\"32\" y=\"40\" font-size=\"22\" font-family=\"sans-serif\" text-anchor=\"middle\" "
           "fill=\"#fff\">" +
           escapeHtml(label) + "</text></svg>";
}

// Unknown names get status 404 together with an HTML body, so the caller still receives a readable
// page.
void servePage(const std::string& name, httplib::Response& response) {
    const auto& pages = staticPages();
    const auto page = pages.find(name);
    if (page == pages.end()) {
        response.status = 404;
        response.set_content(htmlPage("页面不存在", "<p>找不到该页面。</p>"), "text/html; charset=utf-8");
        return;
    }
    response.set_content(htmlPage(page->second.first, page->second.second), "text/html; charset=utf-8");
}

void serveInvitePage(const httplib::Request& request, httplib::Response& response) {
    // A missing code parameter yields an empty string. The code is cut to its first 32 bytes
    // before escaping, which bounds how much request text lands in the page.
    const std::string code = request.get_param_value("code").substr(0, 32);
    response.set_content(htmlPage("邀请好友", "<p>您的邀请码：<b>" + escapeHtml(code) +
                                                  "</b></p><p>好友注册后在“免费使用”中填写此邀请码，"
                                                  "双方均可获得会员时长奖励。</p>"),
                         "text/html; charset=utf-8");
}

// Column 4 of an orderByPayToken row is the state. Only created and paying orders count as
// payable.
bool isPayable(const SqlRow& order) {
    return order.integer(4) == orderCreated || order.integer(4) == orderPaying;
}

// Callers read the row by index: 0 id, 1 order number, 2 plan name, 3 amount in cents, 4 state, 5
// plan days, 6 user id, 7 member coupon number. Only the first matching row is returned, and no
// match gives nullopt. The token is bound as a parameter and not spliced into the SQL.
std::optional<SqlRow> orderByPayToken(ServiceContext& context, const std::string& token) {
    const auto rows = context.database().query(
        "SELECT o.id, o.order_no, p.name, o.amount_cents, o.state, p.days, o.user_id, o.member_coupon_no FROM orders o "
        "JOIN plans p ON p.id = o.plan_id WHERE o.pay_token = ?",
        {token});
    if (rows.empty()) {
        return std::nullopt;
    }
    return rows[0];
}

void servePaymentPage(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    const auto order = orderByPayToken(context, request.matches[1]);
    if (!order) {
        response.status = 404;
        response.set_content(htmlPage("订单不存在", "<p>支付链接无效。</p>"), "text/html; charset=utf-8");
        return;
    }
    // This is decided from the state read before the update below. A created order therefore still
    // shows the pay button on the visit that marks it paying.
    const bool payable = isPayable(*order);
    // Opening the page moves a created order to paying. The extra state condition leaves the row
    // alone if its state changed after it was read.
    if (order->integer(4) == orderCreated) {
        context.database().execute("UPDATE orders SET state = ? WHERE id = ? AND state = ?",
                                   {orderPaying, order->integer(0), orderCreated});
    }
    const std::string table = "<table><tr><td>订单号</td><td>" + escapeHtml(order->text(1)) +
                              "</td></tr><tr><td>套餐</td><td>" + escapeHtml(order->text(2)) +
                              "</td></tr><tr><td>金额</td><td>$" + formatCents(order->integer(3)) +
                              "</td></tr></table>";
    // The form posts back to the same URL, which the POST route hands to payOrder.
    const std::string action = payable ? "<form method=\"post\"><button type=\"submit\">确认支付</button></form>"
                                       : "<p>该订单当前不可支付。</p>";
    response.set_content(htmlPage("Quorine 收银台", table + action), "text/html; charset=utf-8");
}

// The development stand-in of a payment provider: pressing the button pays the order.
void payOrder(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    auto& database = context.database();
    // The order is read and all three updates run inside this transaction, which is committed only
    // at the end, so the payable check and the changes belong together.
    SqlDatabase::Transaction transaction(database);
    const auto order = orderByPayToken(context, request.matches[1]);
    if (!order || !isPayable(*order)) {
        // An existing order that is no longer payable, for example one already paid, gets 409. An
        // unknown token gets 404.
        response.status = order ? 409 : 404;
        response.set_content(htmlPage("支付失败", "<p>该订单不存在或当前不可支付。</p>"), "text/html; charset=utf-8");
        return;
    }
    const std::int64_t now = context.now();
    database.execute("UPDATE orders SET state = ?, paid_at = ? WHERE id = ?", {orderPaid, now, order->integer(0)});
    // Marks the order's coupon as used only if it belongs to the order's user and is currently in
    // use. When nothing matches, for instance because the order has no coupon, no row changes.
    database.execute("UPDATE member_coupons SET state = ? WHERE member_coupon_no = ? AND user_id = ? AND state = ?",
                     {couponUsed, order->text(7), order->integer(6), couponInUse});
    // Extends from whichever is later, the current end or now. Example: a 30-day plan adds 30 * 24
    // * 3600 = 2,592,000 seconds. A membership ending in the future is lengthened from its end,
    // and an expired one starts from now.
    database.execute("UPDATE users SET member_until = MAX(member_until, ?) + ? WHERE id = ?",
                     {now, order->integer(5) * 24 * 3600, order->integer(6)});
    transaction.commit();
    context.log("order " + order->text(1) + " paid");
    response.set_content(
        htmlPage("支付成功", "<p>订单 " + escapeHtml(order->text(1)) + " 已支付，请返回 Quorine 客户端确认。</p>"),
        "text/html; charset=utf-8");
}

void serveFile(const std::filesystem::path& file, const std::string& contentType, httplib::Response& response) {
    std::error_code error;
    // The error_code overload keeps a missing or inaccessible path from throwing. Any path that is
    // not a regular file, a directory included, answers 404 with no body.
    if (!std::filesystem::is_regular_file(file, error)) {
        response.status = 404;
        return;
    }
    response.set_content(readFile(file), contentType);
}

// Sends the file in chunks: the answer carries no content length.
void serveChunked(const std::filesystem::path& file, httplib::Response& response) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        response.status = 404;
        return;
    }
    // The whole file is read up front and held in a shared_ptr that the lambda copies. The data
    // therefore stays alive while httplib keeps calling the provider after this function returns.
    auto content = std::make_shared<std::string>(readFile(file));
    response.set_chunked_content_provider(
        "application/octet-stream", [content](std::size_t offset, httplib::DataSink& sink) {
            constexpr std::size_t chunk = 16 * 1024;
            // offset is the count of bytes already sent, and each call writes at most 16 KiB.
            // Example: 40,000 bytes go out as 16,384, 16,384 and 7,232, and the call with offset
            // 40,000 ends the stream.
            if (offset < content->size()) {
                sink.write(content->data() + offset, std::min(chunk, content->size() - offset));
            } else {
                sink.done();
            }
            return true;
        });
}

} // namespace

// Replaces the five characters that are special in HTML text and quoted attributes. Every other
// byte, UTF-8 sequences included, is copied unchanged. Example: a<b"c becomes a&lt;b&quot;c.
std::string escapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

RoutingFiles loadRoutingFiles(const std::filesystem::path& resourceDir, const std::filesystem::path& chinaListFile) {
    RoutingFiles files;
    // An empty chinaListFile selects ipcn.txt in the resource directory, while the domains file
    // always comes from there. An unreadable file makes readFile throw out of this function.
    files.chinaList = trimmed(readFile(chinaListFile.empty() ? resourceDir / "ipcn.txt" : chinaListFile));
    files.domains = trimmed(readFile(resourceDir / "domains.txt"));
    return files;
}

void registerWebRoutes(httplib::Server& server, ServiceContext& context, const UploadStore& uploads,
                       const UpgradeOffer& upgrade, const RoutingFiles& routingFiles) {
    // Both lists are served from memory as read at start. Edits to the files take effect only
    // after loadRoutingFiles runs again.
    server.Get("/files/ipcn.txt", [&routingFiles](const httplib::Request&, httplib::Response& response) {
        response.set_content(routingFiles.chinaList, "text/plain");
    });
    server.Get("/files/domains.txt", [&routingFiles](const httplib::Request&, httplib::Response& response) {
        response.set_content(routingFiles.domains, "text/plain");
    });
    // The first service ends its answer with a line break, the second does not, as public services differ.
    server.Get(R"(/myip/([12]))", [&context](const httplib::Request& request, httplib::Response& response) {
        // A non-empty configured address is answered in place of the peer's address.
        const std::string& configured = context.options().myIp;
        const std::string address = configured.empty() ? request.remote_addr : configured;
        response.set_content(request.matches[1] == "1" ? address + "\n" : address, "text/plain");
    });
    server.Get("/probe", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<!DOCTYPE html><html><body>ok</body></html>", "text/html");
    });
    // \w+ admits only letters, digits and underscores, so names with dots or slashes never reach
    // servePage. The invite page is handled separately because its body depends on the query.
    server.Get(R"(/pages/(\w+)\.html)", [](const httplib::Request& request, httplib::Response& response) {
        if (request.matches[1] == "invite") {
            serveInvitePage(request, response);
        } else {
            servePage(request.matches[1], response);
        }
    });
    server.Get("/pages/anti-lost.png", [&context](const httplib::Request&, httplib::Response& response) {
        // The PNG is generated on every request from the context's absolute link to the website
        // page.
        response.set_content(codePicturePng(context.link("/pages/website.html")), "image/png");
    });
    server.Get("/pages/banner.svg", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1200\" height=\"300\">"
                             "<rect width=\"1200\" height=\"300\" fill=\"#5575fc\"/><text x=\"600\" y=\"170\" "
                             "font-size=\"64\" text-anchor=\"middle\" fill=\"#fff\">Quorine</text></svg>",
                             "image/svg+xml");
    });
    server.Get(R"(/pages/(flags|pay)/(\w+)\.svg)", [](const httplib::Request& request, httplib::Response& response) {
        // The second capture is upper-cased byte by byte through unsigned char, which keeps
        // std::toupper defined for every byte, and then cut to two characters. Example:
        // flags/usa.svg shows US in the flag colour.
        std::string label = request.matches[2];
        for (auto& c : label) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        response.set_content(svgBadge(label.substr(0, 2), request.matches[1] == "pay" ? "#1aad19" : "#5575fc"),
                             "image/svg+xml");
    });
    // Only exactly 32 lowercase hex digits match, so other paths never reach the database lookup.
    server.Get(R"(/pay/([0-9a-f]{32}))", [&context](const httplib::Request& request, httplib::Response& response) {
        servePaymentPage(context, request, response);
    });
    server.Post(R"(/pay/([0-9a-f]{32}))", [&context](const httplib::Request& request, httplib::Response& response) {
        payOrder(context, request, response);
    });
    server.Get(R"(/uploads/([0-9a-f]{32}\.(png|jpg|gif|bmp|webp)))",
               [&uploads](const httplib::Request& request, httplib::Response& response) {
                   const auto picture = uploads.find(request.matches[1]);
                   if (!picture) {
                       response.status = 404;
                       return;
                   }
                   serveFile(picture->file, picture->contentType, response);
               });
    server.Get(R"(/downloads/(Quorine-Setup-[0-9.]+\.exe(\.sig)?))",
               [&upgrade](const httplib::Request& request, httplib::Response& response) {
                   // matches[1] is the whole file name including any .sig suffix, and matches[2]
                   // is that suffix alone.
                   const std::filesystem::path file = upgrade.downloadFolder() / std::string(request.matches[1]);
                   // Only the installer itself goes out chunked, and only when the offer asks for
                   // no content length. The signature file is always sent with its length.
                   if (upgrade.withoutLength() && request.matches[2].length() == 0) {
                       serveChunked(file, response);
                   } else {
                       serveFile(file, "application/octet-stream", response);
                   }
               });
}
