/*
 * Loads the resources under one prefix into memory at construction and answers lookups from there.
 * The same pass feeds each name and body into one SHA-256, and the version is cut from its result.
 */
#include "WebAssets.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>

#include <algorithm>

namespace {
namespace web_assets {
const QString root = QStringLiteral(":/www/");

QByteArray typeOf(const QString& name) {
    if (name.endsWith(QLatin1String(".js"))) return "text/javascript; charset=utf-8";
    if (name.endsWith(QLatin1String(".css"))) return "text/css; charset=utf-8";
    if (name.endsWith(QLatin1String(".html"))) return "text/html; charset=utf-8";
    if (name.endsWith(QLatin1String(".png"))) return "image/png";
    if (name.endsWith(QLatin1String(".svg"))) return "image/svg+xml";
    return "application/octet-stream";
}
} // namespace web_assets
} // namespace

WebAssets::WebAssets() {
    using namespace web_assets;
    QStringList names;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        names.push_back(it.next().mid(root.size()));
    // The hash depends on the order of its input, so sorting gives the same files the same
    // version.
    std::sort(names.begin(), names.end());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& name : names) {
        QFile file(root + name);
        if (!file.open(QIODevice::ReadOnly)) continue;
        Asset asset{typeOf(name), file.readAll()};
        // The name is hashed too, so renaming a file changes the version even if its content
        // stays.
        hash.addData(name.toUtf8());
        hash.addData(asset.body);
        m_assets.insert(name, std::move(asset));
    }
    m_version = hash.result().toHex().left(12);
}

// The pointer leads into m_assets, which only the constructor fills.
const WebAssets::Asset* WebAssets::find(const QString& name) const {
    const auto it = m_assets.constFind(name);
    return it == m_assets.constEnd() ? nullptr : &*it;
}
