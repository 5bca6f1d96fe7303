#pragma once

#include "Clock.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Plain log files of the server, in the process's current folder. Every entry is the date-time
// text, LF, the message byte for byte, CR LF.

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

// Appends one entry at once, creating the file when missing. Throws LogError when the file cannot
// be opened (after a second try) or written. Appends are serialised across the process.
void AppendLog(std::string_view message, const std::string& fileName, const Clock& clock);

// Where entries go: written at once (DirectLog) or handed to the server's writer (LogWriter).
class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void append(std::string_view fileName, std::string_view message) = 0;
};

// Each entry written before append returns; a failure throws LogError.
class DirectLog final : public LogSink {
  public:
    explicit DirectLog(const Clock& clock) : m_clock(clock) {}
    void append(std::string_view fileName, std::string_view message) override {
        AppendLog(message, std::string(fileName), m_clock);
    }

  private:
    const Clock& m_clock;
};

// The vehicle log: the registration number (made safe for a file name) followed by "log.txt";
// "log.txt" itself for an empty registration number.
std::string vehicleLogName(std::string_view registration);
// Page numbers are written with four digits at least ("%.4d").
std::string pageNumberText(int page);

// A download's text as surowe.txt and err2.txt keep it: whole up to this many bytes (a full download
// of 1,024 pages, escaped, stays whole), the start of it beyond, with its full length noted.
inline constexpr std::size_t LoggedDownloadLimit = std::size_t(1) << 20;
// The note after a text cut short: " [obcieto, calosc 4194304 bajtow]"; empty for a whole text.
std::string downloadTextNote(std::size_t keptLength, std::uint64_t fullLength);

// log.txt
void logPositionArrives(LogSink& log); // "przychodzi pozycja"
// A download's lines name their vehicle first: "WX12345 poczatek analizy".
void logRepeatPhaseStart(std::string_view registration, LogSink& log);
void logPageRepeat(std::string_view registration, int page, LogSink& log);      // "... Repeta strony : 0037"
void logDeleteStart(std::string_view registration, int lastPage, LogSink& log); // "... 0002"
void logDeleteConfirmed(std::string_view registration, LogSink& log); // "... Mam potwierdzenie skasowania."
// "WX12345 czasy pobierania [ms od raportu]: przyjecie 3, ...": where a download's time went.
void logDownloadStages(std::string_view registration, std::string_view stages, LogSink& log);

// The vehicle log of registration.
void logRegistration(std::string_view registration, std::string_view rawRegistration, LogSink& log);
void logDataRequest(std::string_view registration, std::string_view rawRegistration, LogSink& log);
void logArchiveSize(std::string_view registration, std::size_t size, LogSink& log);
// In log.txt instead for a registration that got no row, so it makes no vehicle log.
void logDisconnect(std::string_view registration, LogSink& log, bool vehicleLog = true);
// A download not started for want of memory: it is tried at the vehicle's next report.
void logDownloadPostponed(std::string_view registration, LogSink& log);
// Nor one from an address that has as many downloads under way as it may.
void logDownloadPostponedForAddress(std::string_view registration, std::string_view address, LogSink& log);

// err.txt
void logBadPosition(std::string_view unescapedFrame, LogSink& log);
void logCloseProblem(std::string_view registration, std::string_view message, LogSink& log);
// "brak pozycji po 60 s od polaczenia (odebrano 5 bajtow), rozlaczamy"
void logNoFirstFrame(long long seconds, std::size_t received, LogSink& log);
// A session that ended in a failure: "sesja przerwana: <message> (adres 127.0.0.1:40412, nrrej WX12345)".
void logSessionFailure(std::string_view peer, std::string_view registration, std::string_view message,
                       LogSink& log);

// A history that lags behind the positions: "historia nie nadąża: ..." once, then once it has caught up.
void logHistoryBehind(long long boundMs, LogSink& log);
void logHistoryCaughtUp(std::uint64_t waitsCut, LogSink& log);

// err2.txt
void logPostFailure(std::string_view message, LogSink& log);
void logIncompleteData(std::string_view registration, std::string_view downloadText, std::uint64_t fullLength,
                       LogSink& log);
void logConnectionBroken(std::string_view registration, LogSink& log);
// "WX12345 brak postepu odbioru danych przez 120 s, sesja przerwana"
void logDownloadStalled(std::string_view registration, long long seconds, LogSink& log);
// "WX12345 pobieranie zbyt wolne: 40 bajtow w 31 s (najmniej 1024 bajtow na sekunde), sesja przerwana"
void logDownloadTooSlow(std::string_view registration, std::uint64_t bytes, long long seconds,
                        std::uint64_t rate, LogSink& log);

// lock.txt
void logLockEnter(std::string_view registration, LogSink& log);
void logLockLeave(std::string_view registration, LogSink& log);

// An entry holding a download's text, in parts, so a writer can take the text where it lies. The
// text is cut to LoggedDownloadLimit bytes, the note telling the full length goes into the tail.
struct DownloadTextEntry {
    const char* file;
    std::string head;
    std::vector<std::string_view> text;
    std::string tail;
};
// surowe.txt: "WX12345:" + the download text still link-escaped (given in pieces, in order).
DownloadTextEntry rawDownloadEntry(std::string_view registration, const std::vector<std::string_view>& text,
                                   std::uint64_t fullLength);
// err2.txt: "WX12345 dane odebrane nie maja DCBA " + the download text.
DownloadTextEntry incompleteDataEntry(std::string_view registration,
                                      const std::vector<std::string_view>& text, std::uint64_t fullLength);

// surowe.txt: the download text still link-escaped (its first LoggedDownloadLimit bytes, see above).
void logRawDownload(std::string_view registration, std::string_view downloadText, std::uint64_t fullLength,
                    LogSink& log);
// powtorki.txt: a repeat reply still link-escaped, after its vehicle: "WX12345:<reply>".
void logRepeatReply(std::string_view registration, std::string_view reply, LogSink& log);
