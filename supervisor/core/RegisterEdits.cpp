/*
 * Keeps the register in memory, m_dane, in step with the vehicle folders under destfolder. Loading
 * replaces all rows from the disk, saving writes the rows' status back, and adding, editing or
 * deleting a vehicle changes its row together with its folder. Text from the dialog is converted
 * to Cp1250 before it goes into a row or a folder name, and back again for display. Adding,
 * editing and deleting run inside reportErrors, so an exception ends the step with a message, and
 * what was done before it stays done.
 */
#include "RingwardenCore.h"

#include "Clock.h"
#include "Cp1250.h"

#include <filesystem>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

void RingwardenCore::showGridIfRows() {
    // The flag is not cleared here, so the signal goes out once, with the first row, however often
    // rows are added later.
    if (m_dane.rowCount() > 0 && !m_gridShown) {
        m_gridShown = true;
        emit gridShownChanged(true);
    }
}

void RingwardenCore::LoadRegister() {
    std::vector<RegisterRow> rows;
    std::vector<std::string> errors;
    // With an unusable folder rows stays empty and still goes to setRows, which empties the list
    // instead of leaving old rows in it.
    if (m_dataFolderUsable) LoadRegisterRows(m_settings.destfolder, m_clock.now(), rows, errors);
    SortByStartTime(rows);
    m_dane.setRows(std::move(rows));
    m_dane.setOverdueRule(m_clock.now(), m_settings.dniBezOdczytu);
    m_dane.setAktualizowacTitle(QString());
    showGridIfRows();
    if (!errors.empty()) {
        QStringList lines;
        for (const std::string& e : errors)
            lines << FromCp1250(e);
        tellError(lines.join(QStringLiteral("\r\n")));
    }
}

void RingwardenCore::SaveStatus(bool unattended) {
    // Reads that ended since the last tick are taken into the rows first; otherwise the saved
    // status would lack them.
    CollectResults();
    const std::vector<std::string> errors = SaveStatusRows(m_settings.destfolder, m_dane.rows());
    if (unattended) {
        for (const std::string& e : errors)
            std::cerr << e << std::endl;
    } else if (!errors.empty()) {
        QStringList lines;
        for (const std::string& e : errors)
            lines << QString::fromUtf8(e);
        m_op.showError(lines.join(QStringLiteral("\r\n")));
    }
}

void RingwardenCore::AddAuto() {
    reportErrors([&] {
        const auto entry = m_op.vehicleDialog(std::nullopt, true);
        if (entry) {
            const std::string number = ToCp1250(entry->number);
            if (m_dane.findAuto(number) >= 0) {
                m_op.ShowInfoMessage(QStringLiteral("Podane Auto jest już na liście odczytow!"));
                return;
            }
            const std::string folder = JoinPath(m_settings.destfolder, number);
            std::error_code ec;
            // A folder that already exists is taken over as it is. A failed creation throws before
            // appendRow, so the list stays unchanged.
            if (!fs::is_directory(folder, ec) && !fs::create_directory(folder, ec))
                throw std::runtime_error("Błąd tworzenia katalogu dla : " + entry->number.toStdString());
            RegisterRow row;
            row.Auto = number;
            // The cut comes after the conversion, where one character is one byte.
            // WriteVehicleConfig below gets the whole number, not the shortened one.
            row.Telefon = ToCp1250(entry->phone).substr(0, TelefonWidth);
            row.days = entry->days;
            row.starttime = TimeOfDay(entry->startSeconds);
            row.PoczatekOdpytywania = row.starttime;
            row.status = CycleStatus::Begun;
            row.StatusKoncowy = Light::Red;
            row.addedOn = m_clock.now().date();
            m_dane.appendRow(row);
            WriteVehicleConfig(folder, ToCp1250(entry->phone), row.starttime, entry->days, row.addedOn);
        }
        showGridIfRows();
    });
}

void RingwardenCore::EditAuto(int rowIndex) {
    reportErrors([&] {
        if (rowIndex < 0 || rowIndex >= m_dane.rowCount()) return;
        // A copy, not a reference: rows may change while the dialog is open.
        const RegisterRow old = m_dane.row(rowIndex);
        VehicleEntry current;
        current.number = FromCp1250(old.Auto);
        current.phone = FromCp1250(old.Telefon);
        current.startSeconds = old.PoczatekOdpytywania.secondsOfDay();
        current.days = old.days;
        const auto entry = m_op.vehicleDialog(current, IsAdmin());
        if (!entry) return;
        const std::string number = ToCp1250(entry->number);
        // Two rows of one number would share one folder.
        if (number != old.Auto && m_dane.findAuto(number) >= 0) {
            m_op.ShowInfoMessage(QStringLiteral("Podane Auto jest już na liście odczytow!"));
            return;
        }
        // The index from before the dialog may be stale, so the row is found again by its old
        // number. A negative result means that the vehicle has gone meanwhile.
        const int r = m_dane.findAuto(old.Auto);
        if (r < 0) return;
        RegisterRow row = m_dane.row(r);
        row.Telefon = ToCp1250(entry->phone).substr(0, TelefonWidth);
        row.Port.clear();
        row.days = entry->days;
        row.PoczatekOdpytywania = TimeOfDay(entry->startSeconds);
        row.Auto = number;
        m_dane.replaceRow(r, row);
        const std::string oldFolder = JoinPath(m_settings.destfolder, old.Auto);
        const std::string newFolder = JoinPath(m_settings.destfolder, number);
        std::error_code ec;
        if (number != old.Auto && !fs::exists(fs::symlink_status(newFolder, ec)))
            fs::rename(oldFolder, newFolder, ec); // outcome ignored: the keys then go where they can
        WriteVehicleConfig(newFolder, ToCp1250(entry->phone), row.PoczatekOdpytywania, entry->days);
    });
}

void RingwardenCore::DeleteAuto(int rowIndex) {
    reportErrors([&] {
        if (rowIndex < 0 || rowIndex >= m_dane.rowCount()) return;
        Question q;
        q.caption = QStringLiteral("UWAGA...UWAGA...UWAGA...");
        q.text = QStringLiteral(
            "Usunięcie auta skasuje jego folder z danymi!\r\nWszystkie archiwalne dane zostaną "
            "skasowane!\r\n\r\nCzy napewno chcesz usunąć wybrane auto?");
        q.icon = Question::Icon::Question;
        q.defaultYes = true;
        // The name is taken before the question, because rowIndex may point at another vehicle
        // once it is answered.
        const std::string autoName = m_dane.row(rowIndex).Auto;
        if (!m_op.ask(q)) return;
        // Asked after the answer, since a read may have begun while the question stood open; the
        // deletion is then dropped.
        if (IsAutoBeingRead(autoName)) return;
        const std::string retired = RetiredFolderName(m_settings.destfolder, autoName);
        std::error_code ec;
        // This renames the folder within destfolder and erases nothing in it.
        fs::rename(JoinPath(m_settings.destfolder, autoName), JoinPath(m_settings.destfolder, retired), ec);
        const int r = m_dane.findAuto(autoName);
        if (r >= 0) m_dane.removeVehicle(r);
    });
}

void RingwardenCore::SetAllAktualizowac(bool value) {
    m_dane.setAllAktualizowac(value);
}

void RingwardenCore::toggleAktualizowac(int row) {
    if (row >= 0 && row < m_dane.rowCount()) m_dane.setAktualizowac(row, !m_dane.row(row).aktualizowac);
}

bool RingwardenCore::IsAutoBeingRead(const std::string& autoName) {
    return m_scheduler.IsAutoBeingRead(autoName);
}
