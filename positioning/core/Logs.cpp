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

void append(const char* fileName, std::string_view message, const Clock& clock) {
    AppendLog(message, fileName, clock);
}

std::string concat(std::string_view a, std::string_view b) {
    return std::string(a).append(b);
}
} // namespace

void AppendLog(std::string_view message, const std::string& fileName, const Clock& clock) {
    std::string entry = clock.now().logText();
    entry += '\n';
    entry.append(message);
    entry += "\r\n";

    const std::lock_guard<std::mutex> guard(appendMutex());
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

void logPositionArrives(const Clock& clock) {
    append(LogFiles::Log, "przychodzi pozycja", clock);
}

void logRepeatPhaseStart(const Clock& clock) {
    append(LogFiles::Log, "poczatek analizy", clock);
}

void logPageRepeat(int page, const Clock& clock) {
    append(LogFiles::Log, "Repeta strony : " + pageNumberText(page), clock);
}

void logDeleteStart(int lastPage, const Clock& clock) {
    append(LogFiles::Log, pageNumberText(lastPage), clock);
}

void logDeleteConfirmed(const Clock& clock) {
    append(LogFiles::Log, "Mam potwierdzenie skasowania.", clock);
}

void logRegistration(std::string_view registration, std::string_view rawRegistration, const Clock& clock) {
    AppendLog(concat("nrrej :", rawRegistration), vehicleLogName(registration), clock);
}

void logDataRequest(std::string_view registration, std::string_view rawRegistration, const Clock& clock) {
    AppendLog(concat("pytamy licencj\xB9 : ", rawRegistration), vehicleLogName(registration), clock);
}

void logArchiveSize(std::string_view registration, std::size_t size, const Clock& clock) {
    AppendLog(concat(registration, "zapisano " + std::to_string(size) + " bajtow danych w pliku sve"),
              vehicleLogName(registration), clock);
}

void logDisconnect(std::string_view registration, const Clock& clock) {
    AppendLog(concat(registration, " rozlaczamy poloczenie"), vehicleLogName(registration), clock);
}

void logBadPosition(std::string_view unescapedFrame, const Clock& clock) {
    append(LogFiles::Err, concat("Bledna pozycja  : ", unescapedFrame), clock);
}

void logCloseProblem(std::string_view registration, std::string_view message, const Clock& clock) {
    append(LogFiles::Err, concat(registration, "Problem : ").append(message), clock);
}

void logNoFirstFrame(long long seconds, std::size_t received, const Clock& clock) {
    append(LogFiles::Err,
           "brak pozycji po " + std::to_string(seconds) + " s od polaczenia (odebrano " +
               std::to_string(received) + " bajtow), rozlaczamy",
           clock);
}

void logPostFailure(std::string_view message, const Clock& clock) {
    append(LogFiles::Err2, message, clock);
}

void logIncompleteData(std::string_view registration, std::string_view downloadText, const Clock& clock) {
    append(LogFiles::Err2, concat(registration, " dane odebrane nie maja DCBA ").append(downloadText), clock);
}

void logConnectionBroken(std::string_view registration, const Clock& clock) {
    append(LogFiles::Err2, concat(registration, " przerwane polaczenie "), clock);
}

void logLockEnter(std::string_view registration, const Clock& clock) {
    append(LogFiles::Lock, concat(registration, " wejscie do blokady"), clock);
}

void logLockLeave(std::string_view registration, const Clock& clock) {
    append(LogFiles::Lock, concat(registration, " wyjscie z blokady"), clock);
}

void logRawDownload(std::string_view registration, std::string_view downloadText, const Clock& clock) {
    append(LogFiles::Surowe, concat(registration, ":").append(downloadText), clock);
}

void logRepeatReply(std::string_view reply, const Clock& clock) {
    append(LogFiles::Powtorki, reply, clock);
}
