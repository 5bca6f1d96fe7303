#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// The files the pages are made of, compiled into the program (folder www and Debian's Leaflet with
// its marker gathering): read once, each answered by its exact name only, so no address reaches
// another resource of the program. Their version (a hash of them all) goes into the addresses the
// page names them by, so a browser may keep them for a day and still never runs an old script
// against a newer server.
class WebAssets {
  public:
    struct Asset {
        QByteArray type;
        QByteArray body;
    };

    WebAssets();
    // nullptr when there is no such file.
    const Asset* find(const QString& name) const;
    const QByteArray& version() const { return m_version; }

  private:
    QHash<QString, Asset> m_assets;
    QByteArray m_version;
};
