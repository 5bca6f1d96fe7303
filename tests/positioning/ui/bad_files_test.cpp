// Beaconhall started on damaged serwer.ini and Aktualne.txt files: never a crash; a file not read
// whole is kept under a new name before anything is written over it, and the operator is told.
#include "FileIo.h"
#include "utestserver2.h"

#include "positioning_FakeOperator.h"

#include <QLabel>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include "QtTestRegistry.h"

namespace {
namespace bad_files_test {

namespace fs = std::filesystem;

const std::string kTitles =
    "\"Nazwa\";\"Grupa Kategoria Infomation\";\"Data-godzina\";\"Kierowca\";\"Pr\xEA"
    "dko\x9C\xE6\";\"GPS\";\"Silnik\";\"Punkty\";\"Vgraniczna\";\"Licencja\";\"Paliwo\";"
    "\"Licznik\";\"Szeroko\x9C\xE6 geograficzna Latitude\";\"D\xB3ugo\x9C\xE6 geograficzna "
    "Longitude\";\"Odczyt\";\"PROBA_ODCZYTU\"\r\n";
// The same titles as an editor saving in UTF-8 leaves them.
const std::string kUtf8Titles =
    "\"Nazwa\";\"Grupa Kategoria Infomation\";\"Data-godzina\";\"Kierowca\";\"Prędkość\";\"GPS\";"
    "\"Silnik\";\"Punkty\";\"Vgraniczna\";\"Licencja\";\"Paliwo\";\"Licznik\";\"Szerokość geograficzna "
    "Latitude\";\"Długość geograficzna Longitude\";\"Odczyt\";\"PROBA_ODCZYTU\"\r\n";
const std::string kRowA = "\"A\";\"Jazda\";;;\"55.00 Km/h\";;;;;;;\"2\";;;\"23/05/2024 09:30:00\";\r\n";
const std::string kRowB = "\"B\";\"Jazda\";;;;;;;;;;\"0\";;;;\r\n";
const std::string kRowC = "\"C\";\"Jazda\";;;;;;;;;;\"1\";;;;\r\n";
const char* const kSetAside = "Aktualne.txt.2024-05-24_10-30-00.bad";
const char* const kIniSetAside = "serwer.ini.2024-05-24_10-30-00.bad";

std::string fileBytes(const fs::path& p) {
    return fs::is_regular_file(p) ? ReadWholeFile(p) : std::string();
}

class BadFilesTest : public QObject {
    Q_OBJECT

    fs::path m_dir;
    fs::path m_old;
    FakeServerOperator m_op;
    FakeClock m_clock{DateTime::fromParts(2024, 5, 24, 10, 30, 0)};

    std::unique_ptr<TfrmMain> makeWindow() {
        ServerSetup setup;
        setup.programFolder = m_dir;
        setup.clock = &m_clock;
        setup.op = &m_op;
        return std::make_unique<TfrmMain>(QStringList{}, setup);
    }

    // Shows the window and waits for its start-up to finish; the note, if any, comes last.
    void showAndSettle(TfrmMain& w) {
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE(w.findChild<QLabel*>(QStringLiteral("lbWersja"))->text(), QStringLiteral("1.1"));
    }

    static void write(const fs::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }

  private slots:
    void init() {
        m_old = fs::current_path();
        m_dir = fs::temp_directory_path() / ("bad_files_test_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "data");
        fs::current_path(m_dir);
        m_op = FakeServerOperator();
    }

    void cleanup() {
        fs::current_path(m_old);
        fs::remove_all(m_dir);
    }

    void aktualne_data() {
        QTest::addColumn<QByteArray>("bytes");
        // A load that ends at an error keeps the rows before it in the table, but the grid shows them
        // only from the first change on.
        QTest::addColumn<int>("shownRows");
        QTest::addColumn<QString>("why"); // empty: read whole, nothing set aside, nothing shown
        auto row = [](const char* name, const std::string& bytes, int rows, const char* why) {
            QTest::newRow(name) << QByteArray::fromStdString(bytes) << rows << QString::fromUtf8(why);
        };
        row("whole", kTitles + kRowA + kRowB, 2, "");
        row("empty", "", 0, "");
        // Read by the reader's rules: one row without a name.
        row("garbage text", "to nie jest tabela\r\nani; to\r\n", 1, "brak kolumny Nazwa");
        row("binary with zero bytes", std::string("\x01\x02\0\xFF\xFE\0\"\";;\x80\r\n\0", 14), 0,
            "bajty zerowe");
        row("bad value keeps the rows before it", kTitles + kRowA + "\"B\";;;;;;;;;;;\"x\";;;;\r\n" + kRowC,
            0, "is not a valid integer");
        row("repeated NAZWA", kTitles + kRowA + kRowA + kRowC, 0, "NAZWA A");
        row("cut off in a row", kTitles + kRowA + kRowB.substr(0, 9), 2, "ostatni wiersz urwany");
        row("titles in UTF-8", kUtf8Titles + kRowA, 1, "nieznana kolumna Prędkość");
        row("line of several MB", kTitles + "\"D\";;;\"" + std::string(4 << 20, 'k') + "\"\r\n" + kRowA, 2,
            "");
        row("several MB without a line end", kTitles + kRowA + std::string(4 << 20, '\x9C'), 2,
            "ostatni wiersz urwany");
    }

    // The rows that could be read are shown; a file not read whole is kept byte for byte under the
    // set-aside name and the operator is told where, after start-up.
    void aktualne() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, shownRows);
        QFETCH(QString, why);
        write(m_dir / "serwer.ini", "[Ustawienia]\r\nKatalog=data\r\n");
        write(m_dir / "data" / "Aktualne.txt", bytes.toStdString());
        auto w = makeWindow();
        QVERIFY(!w->endRequested());
        showAndSettle(*w);
        QCOMPARE(w->gridModel()->rowCount(), shownRows);
        const fs::path kept = m_dir / "data" / kSetAside;
        if (why.isEmpty()) {
            QVERIFY(m_op.messages.isEmpty());
            QVERIFY(!fs::exists(kept));
            return;
        }
        QTRY_COMPARE(m_op.messages.size(), 1);
        const QString& note = m_op.messages[0];
        QVERIFY2(note.startsWith(QStringLiteral("Plik data/Aktualne.txt nie został odczytany w całości (")),
                 qPrintable(note));
        QVERIFY2(note.contains(why), qPrintable(note));
        QVERIFY2(note.endsWith(QStringLiteral("Zachowano go jako data/%1.").arg(kSetAside)),
                 qPrintable(note));
        QCOMPARE(QByteArray::fromStdString(fileBytes(kept)), bytes);
    }

    // A folder in the file's place cannot be read: it is moved aside, so the first save can write.
    void aktualneThatIsNoFileIsMovedAside() {
        write(m_dir / "serwer.ini", "[Ustawienia]\r\nKatalog=data\r\n");
        fs::create_directories(m_dir / "data" / "Aktualne.txt" / "inside");
        auto w = makeWindow();
        showAndSettle(*w);
        QTRY_COMPARE(m_op.messages.size(), 1);
        QVERIFY2(m_op.messages[0].contains(QStringLiteral("not a file")), qPrintable(m_op.messages[0]));
        QVERIFY(fs::is_directory(m_dir / "data" / kSetAside / "inside"));
        QVERIFY(!fs::exists(m_dir / "data" / "Aktualne.txt"));
    }

    void settings_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("hourItem");
        QTest::addColumn<QString>("why");
        auto row = [](const char* name, const std::string& bytes, int hourItem, const char* why) {
            QTest::newRow(name) << QByteArray::fromStdString(bytes) << hourItem << QString::fromUtf8(why);
        };
        row("whole", "[Ustawienia]\r\nGodzina=5\r\n", 5, "");
        row("byte order mark of UTF-8", "\xEF\xBB\xBF[Ustawienia]\r\nGodzina=5\r\n", 5, "");
        row("a line of several MB", "[Ustawienia]\r\n" + std::string(4 << 20, 'x') + "\r\nGodzina=5\r\n", 5,
            "");
        row("hour that is no number", "[Ustawienia]\r\nGodzina=pi\xEA\xE6\r\n", 0, "zła wartość Godzina=");
        row("delete flag that is no number", "[Ustawienia]\r\nKasowac=tak\r\nGodzina=5\r\n", 5,
            "zła wartość Kasowac=tak");
        row("repeated key", "[Ustawienia]\r\nGodzina=5\r\nGodzina=7\r\n", 5,
            "klucz Godzina w sekcji [Ustawienia] powtórzony");
        row("zero bytes", std::string("[Ustawienia]\r\nGodzina=5\r\n\0\0\0\0", 29), 5, "bajty zerowe");
    }

    // The settings that could be read are used, the others take their defaults; the file as it was is
    // kept before the close writes the window's settings over it.
    void settings() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, hourItem);
        QFETCH(QString, why);
        write(m_dir / "serwer.ini", bytes.toStdString());
        auto w = makeWindow();
        QVERIFY(!w->endRequested());
        QCOMPARE(w->selectedHourItem(), hourItem);
        showAndSettle(*w);
        QVERIFY(w->close());
        w.reset();
        const fs::path kept = m_dir / kIniSetAside;
        if (why.isEmpty()) {
            QVERIFY(m_op.messages.isEmpty());
            QVERIFY(!fs::exists(kept));
            return;
        }
        QCOMPARE(m_op.messages.size(), 1);
        const QString& note = m_op.messages[0];
        QVERIFY2(note.contains(why), qPrintable(note));
        QVERIFY2(note.endsWith(QStringLiteral("Zachowano go jako %1.")
                                   .arg(QString::fromStdString((m_dir / kIniSetAside).string()))),
                 qPrintable(note));
        QCOMPARE(QByteArray::fromStdString(fileBytes(kept)), bytes);
        QVERIFY(fileBytes(m_dir / "serwer.ini") != bytes.toStdString());
    }

    // Notepad's "Unicode" would read as no settings at all: the program ends as for an unreadable
    // file, and the file stays as it was.
    void settingsInUtf16EndTheProgram() {
        const std::string utf16("\xFF\xFE[\0U\0]\0\r\0\n\0", 12);
        write(m_dir / "serwer.ini", utf16);
        auto w = makeWindow();
        QVERIFY(w->endRequested());
        QCOMPARE(m_op.messages.size(), 1);
        QVERIFY(m_op.messages[0].startsWith(QStringLiteral("Nie można odczytać pliku serwer.ini: ")));
        w.reset();
        QCOMPARE(fileBytes(m_dir / "serwer.ini"), utf16);
    }
};

KESTA_QTEST(BadFilesTest)
} // namespace bad_files_test
} // namespace
#include "bad_files_test.moc"
