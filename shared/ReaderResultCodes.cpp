#include "ReaderResultCodes.h"

namespace readercodes {

namespace {

struct CodeTexts {
    ResultCode code;
    const char* name;
    const char* meaning;
};

// Short and plain: a clerk reads these in the read history and the fleet report.
constexpr CodeTexts CodeTable[] = {
    {ResultCode::Success, "SUCCESS", "Odczyt udany"},
    {ResultCode::Stopped, "STOPPED", "Odczyt przerwany, bez zmian"},
    {ResultCode::BadArguments, "BAD_ARGUMENTS", "Błędne dane auta dla czytnika"},
    {ResultCode::DriverMissing, "DRIVER_MISSING", "Brak pliku sterownika modemu"},
    {ResultCode::DriverInvalid, "DRIVER_INVALID", "Błędny plik sterownika modemu"},
    {ResultCode::PortMissing, "PORT_MISSING", "Port nie istnieje"},
    {ResultCode::PortBusy, "PORT_BUSY", "Port zajęty przez inny program"},
    {ResultCode::PortUnusable, "PORT_UNUSABLE", "Nie można otworzyć portu"},
    {ResultCode::ModemNotReady, "MODEM_NOT_READY", "Modem nie odpowiada"},
    {ResultCode::Busy, "BUSY", "Numer zajęty"},
    {ResultCode::NoCarrier, "NO_CARRIER", "Brak połączenia"},
    {ResultCode::NoAnswer, "NO_ANSWER", "Pojazd nie odbiera"},
    {ResultCode::NoDialtone, "NO_DIALTONE", "Brak sygnału sieci"},
    {ResultCode::DialError, "DIAL_ERROR", "Modem odrzucił numer"},
    {ResultCode::ConnectTimeout, "CONNECT_TIMEOUT", "Brak połączenia w wyznaczonym czasie"},
    {ResultCode::NoPosition, "NO_POSITION", "Rejestrator nie przysłał pozycji"},
    {ResultCode::CarrierLost, "CARRIER_LOST", "Połączenie przerwane w trakcie odczytu"},
    {ResultCode::BadDeviceData, "BAD_DEVICE_DATA", "Błędne dane z rejestratora"},
    {ResultCode::PageStaysBad, "PAGE_STAYS_BAD", "Strona pamięci wciąż błędna, nic nie zapisano"},
    {ResultCode::RepeatTimeout, "REPEAT_TIMEOUT", "Za długie powtarzanie stron"},
    {ResultCode::ArchiveFailed, "ARCHIVE_FAILED", "Nie udało się zapisać archiwum"},
    {ResultCode::TimeLimit, "TIME_LIMIT", "Odczyt trwał za długo"},
    {ResultCode::Internal, "INTERNAL", "Błąd wewnętrzny czytnika"},
    {ResultCode::NoPageProgress, "NO_PAGE_PROGRESS", "Rejestrator nie przysyła stron pamięci"},
};

const CodeTexts* find(ResultCode code) {
    for (const CodeTexts& t : CodeTable)
        if (t.code == code) return &t;
    return nullptr;
}

} // namespace

std::string ResultCodeName(ResultCode code) {
    const CodeTexts* t = find(code);
    return t ? t->name : "UNKNOWN";
}

std::string ResultCodeMeaning(ResultCode code) {
    const CodeTexts* t = find(code);
    return t ? t->meaning : "Nieznany kod";
}

std::optional<ResultCode> ResultCodeOf(int value) {
    const CodeTexts* t = find(static_cast<ResultCode>(value));
    if (!t) return std::nullopt;
    return t->code;
}

} // namespace readercodes
