#include "Logs.h"

#include "FileIo.h"
#include "SafeFileName.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {
std::mutex& appendMutex() {
    static std::mutex mutex;
    return mutex;
}

int openForAppend(const std::string& fileName) {
    return ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

std::string concat(std::string_view a, std::string_view b) {
    return std::string(a).append(b);
}

// A download line of log.txt: its vehicle, a blank, the message as it always was.
std::string ofVehicle(std::string_view registration, std::string_view message) {
    return concat(registration, " ").append(message);
}

DownloadTextEntry textEntry(const char* file, std::string head, const std::vector<std::string_view>& text,
                            std::uint64_t full) {
    DownloadTextEntry e{file, std::move(head), {}, {}};
    std::size_t kept = 0;
    for (std::string_view piece : text) {
        piece = piece.substr(0, LoggedDownloadLimit - kept);
        if (piece.empty()) continue;
        e.text.push_back(piece);
        kept += piece.size();
    }
    e.tail = downloadTextNote(kept, full);
    return e;
}

void appendEntry(const DownloadTextEntry& e, LogSink& log) {
    std::string message = e.head;
    for (std::string_view piece : e.text)
        message.append(piece);
    log.append(e.file, message.append(e.tail));
}
} // namespace

void AppendLog(std::string_view message, const std::string& fileName, const Clock& clock) {
    const std::lock_guard<std::mutex> guard(appendMutex());
    // Stamped in the order of the appends, so a file's entries never go back in time.
    std::string entry = clock.now().logText();
    entry += '\n';
    entry.append(message);
    entry += "\r\n";

    int fd = openForAppend(fileName);
    if (fd < 0) fd = openForAppend(fileName);
    if (fd < 0) throw LogError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    const bool written = WriteAll(fd, entry);
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed)
        throw LogError("Cannot write file \"" + fileName + "\". " +
                       std::strerror(written ? errno : writeErrno));
}

std::string vehicleLogName(std::string_view registration) {
    return SafeFileName(registration) + "log.txt";
}

std::string pageNumberText(int page) {
    std::string digits = std::to_string(page < 0 ? -static_cast<long long>(page) : page);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return page < 0 ? "-" + digits : digits;
}

std::string downloadTextNote(std::size_t keptLength, std::uint64_t fullLength) {
    if (fullLength <= keptLength) return {};
    return " [obcieto, calosc " + std::to_string(fullLength) + " bajtow]";
}

void logPositionArrives(LogSink& log) {
    log.append(LogFiles::Log, "przychodzi pozycja");
}

void logRepeatPhaseStart(std::string_view registration, LogSink& log) {
    log.append(LogFiles::Log, ofVehicle(registration, "poczatek analizy"));
}

void logPageRepeat(std::string_view registration, int page, LogSink& log) {
    log.append(LogFiles::Log, ofVehicle(registration, "Repeta strony : " + pageNumberText(page)));
}

void logDeleteStart(std::string_view registration, int lastPage, LogSink& log) {
    log.append(LogFiles::Log, ofVehicle(registration, pageNumberText(lastPage)));
}

void logDeleteConfirmed(std::string_view registration, LogSink& log) {
    log.append(LogFiles::Log, ofVehicle(registration, "Mam potwierdzenie skasowania."));
}

void logRegistration(std::string_view registration, std::string_view rawRegistration, LogSink& log) {
    log.append(vehicleLogName(registration), concat("nrrej :", rawRegistration));
}

void logDataRequest(std::string_view registration, std::string_view rawRegistration, LogSink& log) {
    log.append(vehicleLogName(registration), concat("pytamy licencj\xB9 : ", rawRegistration));
}

void logArchiveSize(std::string_view registration, std::size_t size, LogSink& log) {
    log.append(vehicleLogName(registration),
               concat(registration, "zapisano " + std::to_string(size) + " bajtow danych w pliku sve"));
}

void logDisconnect(std::string_view registration, LogSink& log, bool vehicleLog) {
    log.append(vehicleLog ? vehicleLogName(registration) : std::string(LogFiles::Log),
               concat(registration, " rozlaczamy poloczenie"));
}

void logDownloadPostponed(std::string_view registration, LogSink& log) {
    log.append(vehicleLogName(registration),
               concat(registration, " odczyt odlozony: brak wolnej pamieci na pobieranie"));
}

void logDownloadPostponedForAddress(std::string_view registration, std::string_view address, LogSink& log) {
    log.append(vehicleLogName(registration),
               concat(registration, " odczyt odlozony: zbyt wiele pobieran z adresu ").append(address));
}

void logBadPosition(std::string_view unescapedFrame, LogSink& log) {
    log.append(LogFiles::Err, concat("Bledna pozycja  : ", unescapedFrame));
}

void logCloseProblem(std::string_view registration, std::string_view message, LogSink& log) {
    log.append(LogFiles::Err, concat(registration, "Problem : ").append(message));
}

void logNoFirstFrame(long long seconds, std::size_t received, LogSink& log) {
    log.append(LogFiles::Err, "brak pozycji po " + std::to_string(seconds) + " s od polaczenia (odebrano " +
                                  std::to_string(received) + " bajtow), rozlaczamy");
}

void logSessionFailure(std::string_view peer, std::string_view registration, std::string_view message,
                       LogSink& log) {
    std::string line = concat("sesja przerwana: ", message).append(" (adres ").append(peer);
    if (!registration.empty()) line.append(", nrrej ").append(registration);
    log.append(LogFiles::Err, line + ")");
}

void logHistoryBehind(long long boundMs, LogSink& log) {
    log.append(LogFiles::Err, "historia nie nad\xB9\xBF"
                              "a: pozycja potwierdzona po " +
                                  std::to_string(boundMs) +
                                  " ms czekania, zanim trafi\xB3"
                                  "a do historii (zapis trwa dalej)");
}

void logHistoryCaughtUp(std::uint64_t waitsCut, LogSink& log) {
    log.append(LogFiles::Err, "historia nad\xB9\xBF"
                              "a: trafi\xB3y do niej wszystkie pozycje potwierdzone przed "
                              "zapisem (" +
                                  std::to_string(waitsCut) + ")");
}

void logPostFailure(std::string_view message, LogSink& log) {
    log.append(LogFiles::Err2, message);
}

DownloadTextEntry rawDownloadEntry(std::string_view registration, const std::vector<std::string_view>& text,
                                   std::uint64_t fullLength) {
    return textEntry(LogFiles::Surowe, concat(registration, ":"), text, fullLength);
}

DownloadTextEntry incompleteDataEntry(std::string_view registration,
                                      const std::vector<std::string_view>& text, std::uint64_t fullLength) {
    return textEntry(LogFiles::Err2, concat(registration, " dane odebrane nie maja DCBA "), text, fullLength);
}

void logIncompleteData(std::string_view registration, std::string_view downloadText, std::uint64_t fullLength,
                       LogSink& log) {
    appendEntry(incompleteDataEntry(registration, {downloadText}, fullLength), log);
}

void logConnectionBroken(std::string_view registration, LogSink& log) {
    log.append(LogFiles::Err2, concat(registration, " przerwane polaczenie "));
}

void logDownloadStalled(std::string_view registration, long long seconds, LogSink& log) {
    log.append(LogFiles::Err2, concat(registration, " brak postepu odbioru danych przez " +
                                                        std::to_string(seconds) + " s, sesja przerwana"));
}

void logDownloadTooSlow(std::string_view registration, std::uint64_t bytes, long long seconds,
                        std::uint64_t rate, LogSink& log) {
    log.append(LogFiles::Err2,
               concat(registration, " pobieranie zbyt wolne: " + std::to_string(bytes) + " bajtow w " +
                                        std::to_string(seconds) + " s (najmniej " + std::to_string(rate) +
                                        " bajtow na sekunde), sesja przerwana"));
}

void logDownloadStages(std::string_view registration, std::string_view stages, LogSink& log) {
    log.append(LogFiles::Log, concat(registration, " czasy pobierania [ms od raportu]: ").append(stages));
}

void logLockEnter(std::string_view registration, LogSink& log) {
    log.append(LogFiles::Lock, concat(registration, " wejscie do blokady"));
}

void logLockLeave(std::string_view registration, LogSink& log) {
    log.append(LogFiles::Lock, concat(registration, " wyjscie z blokady"));
}

void logRawDownload(std::string_view registration, std::string_view downloadText, std::uint64_t fullLength,
                    LogSink& log) {
    appendEntry(rawDownloadEntry(registration, {downloadText}, fullLength), log);
}

void logRepeatReply(std::string_view registration, std::string_view reply, LogSink& log) {
    log.append(LogFiles::Powtorki, concat(registration, ":").append(reply));
}
