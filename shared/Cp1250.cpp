#include "Cp1250.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {
// The first half of the code page is ASCII: most texts (registrations, numbers, "Brak ID") need no
// converter, which ICU looks up by its name each time one is made.
bool ascii(std::string_view bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}
} // namespace

QString FromCp1250(std::string_view bytes) {
    if (ascii(bytes)) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QStringDecoder decoder("windows-1250");
    return decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string ToCp1250(const QString& text) {
    QStringEncoder encoder("windows-1250", QStringEncoder::Flag::Default);
    const QByteArray bytes = encoder.encode(text);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string Utf8FromCp1250(std::string_view bytes) {
    if (ascii(bytes)) return std::string(bytes);
    return FromCp1250(bytes).toStdString();
}

QString NameFromCp1250(std::string_view bytes) {
    QString name;
    std::size_t plain = 0;
    const auto flush = [&](std::size_t end) {
        name += FromCp1250(bytes.substr(plain, end - plain));
        plain = end + 1;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // The decoder gives these five a C1 control character of the same number: nothing to see.
        const bool undefined = b == 0x81 || b == 0x83 || b == 0x88 || b == 0x90 || b == 0x98;
        if (b >= 0x20 && b != 0x7F && !undefined) continue;
        flush(i);
        name += QString::asprintf("\\x%02X", b);
    }
    flush(bytes.size());
    return name;
}
