// What a browser, a proxy or an edited file hands the fleet pages: the users file, a request's
// path and query, its Cookie, X-Forwarded-For and X-Forwarded-Proto, as the server reads them.
// Input: lines (path, query, cookie, forwarded for, forwarded proto), the rest the users file.
#include "ClientOrigin.h"
#include "WebRange.h"
#include "WebReply.h"
#include "WebRoutes.h"
#include "WebUsers.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::string_view nextLine(std::string_view& rest) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view pathLine = nextLine(rest);
    const std::string_view queryLine = nextLine(rest);
    const std::string_view cookieLine = nextLine(rest);
    const std::string_view forwardedLine = nextLine(rest);
    const std::string_view protoLine = nextLine(rest);

    // The users file: every user taken is one the commands could have written, and what is
    // written reads back the same.
    const WebUserList list = ParseWebUsers(rest);
    std::set<std::string> names;
    for (const WebUser& u : list.users) {
        check(WebUserNameProblem(u.name).empty());
        check(u.hash.rfind("$argon2id$", 0) == 0);
        check(u.hash.find('\n') == std::string::npos);
        check(names.insert(u.name).second);
    }
    const WebUserList again = ParseWebUsers(WebUsersText(list.users));
    check(again.users == list.users && again.problems.empty());

    const std::string value = CookieValue(QByteArray(cookieLine.data(), qsizetype(cookieLine.size())), "bh_sesja");
    check(value.find(';') == std::string::npos);

    // Only a trusted proxy moves the address.
    const QList<QHostAddress> proxies{QHostAddress(QStringLiteral("10.0.0.1"))};
    const QByteArray forwarded(forwardedLine.data(), qsizetype(forwardedLine.size()));
    const QByteArray proto(protoLine.data(), qsizetype(protoLine.size()));
    const ClientOrigin stranger = OriginOf(QHostAddress(QStringLiteral("192.0.2.7")), false, forwarded, proto, proxies);
    check(stranger.address == QHostAddress(QStringLiteral("192.0.2.7")) && !stranger.https);
    const ClientOrigin proxied = OriginOf(QHostAddress(QStringLiteral("10.0.0.1")), true, forwarded, proto, proxies);
    check(!proxied.address.isNull() && proxied.https);

    const WebRange range = ReadWebRange(QUrlQuery(QString::fromUtf8(queryLine.data(), qsizetype(queryLine.size()))));
    if (range.problem.empty()) {
        check(!range.vehicle.empty());
        check(range.to > range.from);
        check(range.to.secondsSinceEpoch() - range.from.secondsSinceEpoch() <= std::int64_t(MostRangeDays) * 86400);
    }

    for (const QByteArray& method : {QByteArray("GET"), QByteArray("POST")}) {
        const WebRouteMatch m = FindWebRoute(method, QString::fromUtf8(pathLine.data(), qsizetype(pathLine.size())));
        if (m.route && m.methodAllowed) check(m.route->method == method);
    }
    return 0;
}
