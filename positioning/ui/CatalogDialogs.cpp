/*
 * Asks the operator for a place, a driver, a CSV file or a yes, through modal dialogs. The two
 * dialog classes fill their fields from a proposed value, keep OK disabled while a required text
 * is blank, and build the result from the fields on request. CatalogAsk::Dialogs wraps them and
 * Qt's own file and message boxes in functions, so a window calls those functions and can have
 * them replaced. Cancelling gives nothing, an empty file name or false.
 */
#include "CatalogDialogs.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

namespace {
namespace catalog_dialogs {
// The box is a child of the dialog, which deletes it; its two signals end the dialog's exec() with
// Accepted or Rejected.
QDialogButtonBox* okCancel(QDialog* d) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
    QObject::connect(buttons, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
    return buttons;
}

// A coordinate field that takes values from -limit to limit.
QDoubleSpinBox* degrees(QWidget* parent, double limit, double value, const char* name) {
    auto* box = new QDoubleSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setLocale(QLocale(QLocale::Polish, QLocale::Poland)); // the decimal comma
    // Decimals and range must be set before the value: a new box has two decimals and a range of 0
    // to 99.99, so 52.229676 would be rounded to 52.23 and -20 raised to 0.
    box->setDecimals(6);
    box->setRange(-limit, limit);
    box->setSingleStep(0.0001);
    box->setValue(value);
    return box;
}
} // namespace catalog_dialogs
} // namespace

using namespace catalog_dialogs;

PlaceDialog::PlaceDialog(const Place& place, const QString& title, QWidget* parent)
    : QDialog(parent), m_place(place) {
    setObjectName(QStringLiteral("PlaceDialog"));
    setWindowTitle(title);
    m_name = new QLineEdit(QString::fromStdString(place.name), this);
    m_name->setObjectName(QStringLiteral("edNazwa"));
    m_name->setMaxLength(200);
    m_lat = degrees(this, 90, place.latitude, "edSzerokosc");
    m_lon = degrees(this, 180, place.longitude, "edDlugosc");
    m_radius = new QSpinBox(this);
    m_radius->setObjectName(QStringLiteral("edPromien"));
    // The range comes before the value, since a new spin box stops at 99 and would cut a radius of
    // 500 to that.
    m_radius->setRange(int(Place::MinRadiusM), int(Place::MaxRadiusM));
    m_radius->setSingleStep(50);
    m_radius->setSuffix(QStringLiteral(" m"));
    // The field holds whole metres, so a fraction is dropped: 120.7 shows as 120.
    m_radius->setValue(int(place.radiusM));
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Nazwa:"), m_name);
    form->addRow(QStringLiteral("Szerokość:"), m_lat);
    form->addRow(QStringLiteral("Długość:"), m_lon);
    form->addRow(QStringLiteral("Promień:"), m_radius);
    auto* buttons = okCancel(this);
    form->addRow(buttons);
    // OK follows the trimmed name, so a name of spaces alone cannot be accepted.
    const auto named = [this, buttons] {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!m_name->text().trimmed().isEmpty());
    };
    connect(m_name, &QLineEdit::textChanged, this, named);
    // The text was set before the signal was connected, so the first state of OK has to be worked
    // out here.
    named();
}

// Starts from the place passed in, so what the dialog does not show, such as the id, comes back
// unchanged. The name is trimmed as in the check on OK.
Place PlaceDialog::place() const {
    Place p = m_place;
    p.name = m_name->text().trimmed().toStdString();
    p.latitude = m_lat->value();
    p.longitude = m_lon->value();
    p.radiusM = m_radius->value();
    return p;
}

DriverDialog::DriverDialog(const DriverName& driver, const QString& title, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("DriverDialog"));
    setWindowTitle(title);
    m_identifier = new QLineEdit(QString::fromStdString(driver.identifier), this);
    m_identifier->setObjectName(QStringLiteral("edIdentyfikator"));
    m_identifier->setMaxLength(3);
    // An identifier that came with the driver is fixed and just the name can be edited; it can be
    // typed only when none was given.
    m_identifier->setReadOnly(!driver.identifier.empty());
    m_name = new QLineEdit(QString::fromStdString(driver.name), this);
    m_name->setObjectName(QStringLiteral("edKierowca"));
    m_name->setMaxLength(200);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Identyfikator:"), m_identifier);
    form->addRow(QStringLiteral("Kierowca:"), m_name);
    auto* buttons = okCancel(this);
    form->addRow(buttons);
    // Both fields must hold more than spaces. It runs on a change of either and once at the end,
    // for the texts already there.
    const auto filled = [this, buttons] {
        buttons->button(QDialogButtonBox::Ok)
            ->setEnabled(!m_identifier->text().trimmed().isEmpty() && !m_name->text().trimmed().isEmpty());
    };
    connect(m_identifier, &QLineEdit::textChanged, this, filled);
    connect(m_name, &QLineEdit::textChanged, this, filled);
    filled();
}

// Trimmed like the check on OK, so an accepted dialog gives two texts that are not empty.
DriverName DriverDialog::driver() const {
    return {m_identifier->text().trimmed().toStdString(), m_name->text().trimmed().toStdString()};
}

// The functions keep the bare parent pointer, so they must not be called after that window is
// gone.
CatalogAsk CatalogAsk::Dialogs(QWidget* parent) {
    CatalogAsk ask;
    ask.place = [parent](const Place& proposed, const QString& title) -> std::optional<Place> {
        // The dialog lives on the stack for one question; its answer is taken out before it is
        // destroyed.
        PlaceDialog d(proposed, title, parent);
        if (d.exec() != QDialog::Accepted) return std::nullopt;
        return d.place();
    };
    ask.driver = [parent](const DriverName& proposed, const QString& title) -> std::optional<DriverName> {
        DriverDialog d(proposed, title, parent);
        if (d.exec() != QDialog::Accepted) return std::nullopt;
        return d.driver();
    };
    // Both Qt calls return an empty string on cancel, which is passed on as it is.
    ask.csvFile = [parent](const QString& proposed, bool save) {
        const QString filter = QStringLiteral("CSV (*.csv)");
        return save
                   ? QFileDialog::getSaveFileName(parent, QStringLiteral("Zapisz plik CSV"), proposed, filter)
                   : QFileDialog::getOpenFileName(parent, QStringLiteral("Wczytaj plik CSV"), proposed,
                                                  filter);
    };
    ask.yes = [parent](const QString& question) {
        // Closing the box without an answer is not Yes, so it counts as a refusal.
        return QMessageBox::question(parent, QStringLiteral("Potwierdzenie"), question) == QMessageBox::Yes;
    };
    return ask;
}
