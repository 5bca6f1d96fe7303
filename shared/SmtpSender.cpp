/*
 * Sends one finished message to an SMTP server through libcurl. The constructor takes the settings
 * and password and sees to curl's global start; each send then builds its own handle, sets the
 * options, and lets curl pull the text through readUpload while curl_easy_perform runs. An empty
 * result means success, anything else is a one-line reason in Polish for the operator.
 */
#include "SmtpSender.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {
namespace smtp_sender {

// The place reached in the text being sent. It only points at the text, which must outlive the
// transfer.
struct Upload {
    const std::string* text;
    std::size_t at = 0;
};

std::size_t readUpload(char* into, std::size_t size, std::size_t count, void* data) {
    auto* upload = static_cast<Upload*>(data);
    const std::size_t room = size * count;
    // Hands over what fits and moves on: with 20 bytes left and room for 16, the calls give 16,
    // then 4, then 0, which curl takes as the end.
    const std::size_t n = std::min(room, upload->text->size() - upload->at);
    std::memcpy(into, upload->text->data() + upload->at, n);
    upload->at += n;
    return n;
}

void initialiseOnce() {
    // curl_global_init is meant to run once per process, however many senders are made and on
    // whichever threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Frees the recipient list and the curl handle on every way out of send. Copying is forbidden
// because two owners would free them twice.
struct Handle {
    Handle() : curl(curl_easy_init()) {}
    ~Handle() {
        curl_slist_free_all(recipients);
        curl_easy_cleanup(curl);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    CURL* curl;
    curl_slist* recipients = nullptr;
};

} // namespace smtp_sender
} // namespace

using namespace smtp_sender;

SmtpSender::SmtpSender(MailSettings settings, std::string password)
    : m_settings(std::move(settings)), m_password(std::move(password)) {
    initialiseOnce();
}

SmtpSender::~SmtpSender() {
    // What held the password is not left for whatever takes the memory next.
    volatile char* p = m_password.data();
    for (std::size_t i = 0; i < m_password.size(); ++i)
        p[i] = 0;
}

std::string SmtpSender::send(const std::string& text) {
    Handle h;
    if (!h.curl) return "libcurl nie przygotował połączenia";
    char error[CURL_ERROR_SIZE] = {};
    Upload upload{&text};
    const std::string from = "<" + m_settings.from + ">";
    for (const std::string& to : m_settings.to)
        h.recipients = curl_slist_append(h.recipients, ("<" + to + ">").c_str());
    CURL* c = h.curl;
    curl_easy_setopt(c, CURLOPT_URL, m_settings.url().c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
    if (m_settings.encryption == MailSettings::Encryption::StartTls)
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (!m_settings.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, m_settings.caFile.c_str());
    if (!m_settings.verifyCertificate) {
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (!m_settings.user.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, m_settings.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, m_password.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    // curl keeps only the pointer to this list, so it is freed with the handle, after the
    // transfer.
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, h.recipients);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
    const CURLcode result = curl_easy_perform(c);
    if (result == CURLE_OK) return {};
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    std::string why = "serwer poczty " + m_settings.serverText() + ": " + curl_easy_strerror(result);
    // The buffer often holds more detail than the general text; it is added only when it is filled
    // and says something different.
    if (error[0] && std::strcmp(error, curl_easy_strerror(result)) != 0)
        why += " (" + std::string(error) + ")";
    // The code stays 0 when the server never answered, and is then left out.
    if (code > 0) why += ", odpowiedź " + std::to_string(code);
    // Line ends become spaces so that the reason stays on one line.
    for (char& ch : why)
        if (ch == '\r' || ch == '\n') ch = ' ';
    return why;
}
