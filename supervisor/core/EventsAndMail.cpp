/*
 * Ties the event list to outgoing mail. openEvents sets m_eventsOpen, which checkOverdue tests,
 * then builds the mail queue and hooks m_events.onRaised, so an event raised afterwards becomes a
 * MailItem. News from the queue travels the other way and is raised as a "poczta" event. Errors
 * the list has collected are fetched with takeErrors after each operation.
 */
#include "RingwardenCore.h"

#include "Clock.h"
#include "Cp1250.h"
#include "MailSettings.h"

#include <QMetaObject>

#include <iostream>

void RingwardenCore::openEvents() {
    const DateTime now = m_clock.now();
    m_eventsOpen = m_dataFolderUsable;
    if (!m_eventsOpen) return;
    for (const std::string& problem : m_events.open(m_settings.destfolder, m_settings.dniPrzechowywania, now))
        std::cerr << problem << std::endl;
    m_overdueDue = true;
    // When the settings cannot be read, mail keeps its defaults and the queue is still built: the
    // onRaised handler dereferences m_mail without a null check.
    MailSettings mail;
    try {
        mail = ReadMailSettings(settingsFile());
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    }
    MailQueue::Options options;
    options.program = "Ringwarden";
    // The mail server's news come on the queue's thread: told on the window's, on standard error
    // and in the list.
    m_mail = std::make_unique<MailQueue>(mail, m_clock, options, [this](const std::string& text) {
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                std::cerr << text << std::endl;
                if (!m_eventsOpen) return;
                m_events.raise("poczta", "", ToCp1250(QString::fromStdString(text)), m_clock.now());
                emit eventsChanged();
            },
            Qt::QueuedConnection);
    });
    m_events.onRaised = [this](const SupervisorEvent& e) {
        // A "poczta" event is itself news of the mail; mailing it could raise another one, and so
        // on in a loop.
        if (e.kind == "poczta" || !m_mail->usable()) return;
        const std::string vehicle = Utf8FromCp1250(e.vehicle);
        const std::string text = Utf8FromCp1250(e.text);
        const std::string title = e.kind == "zalegly" ? "Zaległy odczyt" : "Odczyt nieudany";
        MailItem item;
        item.kind = e.kind;
        item.subject = "Ringwarden: " + vehicle + " – " + text;
        item.body = "Pojazd: " + vehicle + "\nZdarzenie: " + title + " (" + e.kind + ")\nOpis: " + text +
                    "\nCzas: " + e.time.isoDateTime() + "\nProgram: Ringwarden, " + m_programFolder + "\n";
        item.line = e.time.isoDateTime() + "  " + vehicle + ": " + title + " – " + text;
        m_mail->add(std::move(item));
    };
}

void RingwardenCore::checkOverdue(const DateTime& now) {
    // m_overdueDue forces the first check after openEvents; later calls on the same date return
    // here, and the first call after midnight passes again.
    if (!m_eventsOpen || (!m_overdueDue && now.date() == m_overdueDay)) return;
    m_overdueDue = false;
    m_overdueDay = now.date();
    if (!m_events.overdue(m_dane.rows(), now, m_settings.dniBezOdczytu).empty()) emit eventsChanged();
    tellEventErrors();
}

void RingwardenCore::tellEventErrors() {
    for (const std::string& error : m_events.takeErrors())
        reportOnce(error);
}

void RingwardenCore::acknowledgeEvents(const std::vector<std::int64_t>& ids, const std::string& note) {
    if (!m_events.acknowledge(ids, note, m_clock.now()).empty()) emit eventsChanged();
    // The operator asked for this, so errors go to a box, not through reportOnce as in
    // tellEventErrors.
    for (const std::string& error : m_events.takeErrors())
        m_op.showError(QString::fromStdString(error));
}
