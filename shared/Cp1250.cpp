#include "Cp1250.h"

#include <QStringDecoder>
#include <QStringEncoder>

QString FromCp1250(std::string_view bytes) {
    QStringDecoder decoder("windows-1250");
    return decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string ToCp1250(const QString& text) {
    QStringEncoder encoder("windows-1250", QStringEncoder::Flag::Default);
    const QByteArray bytes = encoder.encode(text);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
