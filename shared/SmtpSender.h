#pragma once

#include "MailSettings.h"

#include <string>
#include <vector>

// Hands messages to the SMTP server of the settings through libcurl: plain, STARTTLS (required, not
// tried) or TLS from the first byte, certificates checked against the system's or the settings' CA
// unless told not to, the login when a user is set. One connection a message; every wait bounded.
class SmtpSender {
  public:
    // password: from the settings' password file; empty when there is no login.
    SmtpSender(MailSettings settings, std::string password);
    ~SmtpSender();
    SmtpSender(const SmtpSender&) = delete;
    SmtpSender& operator=(const SmtpSender&) = delete;

    // Empty when the server took the message for every recipient, else why not (Polish, UTF-8; the
    // server's and libcurl's words, never the password).
    std::string send(const std::string& text);

  private:
    MailSettings m_settings;
    std::string m_password;
};
