#pragma once

#ifndef Q_MOC_RUN // moc cannot read the standard library's concepts
#include "Catalog.h"
#include "HistoryStore.h"
#endif

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

// How the places, drivers and vehicles windows ask the operator; each has a dialog by default, and
// tests answer in advance.
struct CatalogAsk {
    using OpenStore = std::function<std::unique_ptr<HistoryStore>()>;
    // The place as the operator leaves it; nothing when cancelled.
    std::function<std::optional<Place>(const Place& proposed, const QString& title)> place;
    std::function<std::optional<DriverName>(const DriverName& proposed, const QString& title)> driver;
    // A file to read (save false) or write; empty when cancelled.
    std::function<QString(const QString& proposed, bool save)> csvFile;
    std::function<bool(const QString& question)> yes;

    // Dialogs over this window.
    static CatalogAsk Dialogs(QWidget* parent);
};

// "Miejsce": a place's name, centre and radius (50 to 5,000 m).
class PlaceDialog final : public QDialog {
    Q_OBJECT
  public:
    PlaceDialog(const Place& place, const QString& title, QWidget* parent = nullptr);
    Place place() const;

  private:
    Place m_place;
    QLineEdit* m_name;
    QDoubleSpinBox* m_lat;
    QDoubleSpinBox* m_lon;
    QSpinBox* m_radius;
};

// "Kierowca": an identifier (the three characters the device sends) and a name.
class DriverDialog final : public QDialog {
    Q_OBJECT
  public:
    DriverDialog(const DriverName& driver, const QString& title, QWidget* parent = nullptr);
    DriverName driver() const;

  private:
    QLineEdit* m_identifier;
    QLineEdit* m_name;
};
