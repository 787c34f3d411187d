// SPDX-License-Identifier: Apache-2.0
// Serving the page from resources: nothing on disk is ever read for a client.
#include "HttpPage.h"

#include <QFile>
#include <QRegularExpression>

static void registerPage()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(page);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

// No inline script or style, no framing, no address leaked to another site, nothing sniffed.
void guard(HttpResponse &response)
{
    response.with("Content-Security-Policy",
                  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                  "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'")
        .with("X-Frame-Options", "DENY")
        .with("X-Content-Type-Options", "nosniff")
        .with("Referrer-Policy", "no-referrer");
}

QByteArray typeOf(QStringView name)
{
    if (name.endsWith(u".html"))
        return "text/html; charset=utf-8";
    if (name.endsWith(u".js"))
        return "text/javascript; charset=utf-8";
    if (name.endsWith(u".css"))
        return "text/css; charset=utf-8";
    if (name.endsWith(u".svg"))
        return "image/svg+xml";
    if (name.endsWith(u".png"))
        return "image/png";
    return "application/octet-stream";
}

std::optional<HttpResponse> resource(QStringView name)
{
    registerPage();
    QFile file(QStringLiteral(":/http/page/") + name.toString());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    HttpResponse response;
    response.body = file.readAll();
    response.with("Content-Type", typeOf(name)).with("Cache-Control", "no-cache");
    guard(response);
    return response;
}

}  // namespace

HttpResponse HttpPage::page()
{
    if (auto found = resource(u"index.html"))
        return *found;
    return HttpResponse::refusal(500, "The page is missing from this build.");
}

std::optional<HttpResponse> HttpPage::asset(QStringView name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9_.-]*$"));
    if (!plain.match(name).hasMatch())
        return std::nullopt;
    return resource(name);
}

HttpResponse HttpPage::noSuchFolder()
{
    HttpResponse response = HttpResponse::refusal(404, "There is no such folder here.");
    guard(response);
    return response;
}
