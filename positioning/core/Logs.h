#pragma once

#include "Clock.h"

#include <stdexcept>
#include <string>
#include <string_view>

// Plain log files of the server, in the process's current folder. Every entry is the date-time
// text, LF, the message byte for byte, CR LF. Appends are serialised across the process.

namespace LogFiles {
inline constexpr const char* Log = "log.txt";
inline constexpr const char* Err = "err.txt";
inline constexpr const char* Err2 = "err2.txt";
inline constexpr const char* Lock = "lock.txt";
inline constexpr const char* Surowe = "surowe.txt";
inline constexpr const char* Powtorki = "powtorki.txt";
} // namespace LogFiles

class LogError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Appends one entry, creating the file when missing. Throws LogError when the file cannot be
// opened (after a second try) or written.
void AppendLog(std::string_view message, const std::string& fileName, const Clock& clock);

// The vehicle log: the registration number (made safe for a file name) followed by "log.txt";
// "log.txt" itself for an empty registration number.
std::string vehicleLogName(std::string_view registration);
// Page numbers are written with four digits at least ("%.4d").
std::string pageNumberText(int page);

// log.txt
void logPositionArrives(const Clock& clock);           // "przychodzi pozycja"
void logRepeatPhaseStart(const Clock& clock);          // "poczatek analizy"
void logPageRepeat(int page, const Clock& clock);      // "Repeta strony : 0037"
void logDeleteStart(int lastPage, const Clock& clock); // "0002"
void logDeleteConfirmed(const Clock& clock);           // "Mam potwierdzenie skasowania."

// The vehicle log of registration.
void logRegistration(std::string_view registration, std::string_view rawRegistration, const Clock& clock);
void logDataRequest(std::string_view registration, std::string_view rawRegistration, const Clock& clock);
void logArchiveSize(std::string_view registration, std::size_t size, const Clock& clock);
void logDisconnect(std::string_view registration, const Clock& clock);

// err.txt
void logBadPosition(std::string_view unescapedFrame, const Clock& clock);
void logCloseProblem(std::string_view registration, std::string_view message, const Clock& clock);
// "brak pozycji po 60 s od polaczenia (odebrano 5 bajtow), rozlaczamy"
void logNoFirstFrame(long long seconds, std::size_t received, const Clock& clock);

// err2.txt
void logPostFailure(std::string_view message, const Clock& clock);
void logIncompleteData(std::string_view registration, std::string_view downloadText, const Clock& clock);
void logConnectionBroken(std::string_view registration, const Clock& clock);

// lock.txt
void logLockEnter(std::string_view registration, const Clock& clock);
void logLockLeave(std::string_view registration, const Clock& clock);

// surowe.txt: the download text still link-escaped.
void logRawDownload(std::string_view registration, std::string_view downloadText, const Clock& clock);
// powtorki.txt: a repeat reply still link-escaped.
void logRepeatReply(std::string_view reply, const Clock& clock);
