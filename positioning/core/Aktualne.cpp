#include "Aktualne.h"

#include "FileIo.h"

#include <thread>

std::filesystem::path AktualnePath(const std::filesystem::path& dataFolder) {
    return dataFolder / "Aktualne.txt";
}

std::string AktualneText(const VehicleTable& table) {
    return aktualne::AktualneText(table.rows());
}

void ReadAktualneText(std::string_view bytes, VehicleTable& table) {
    aktualne::ReadAktualneText(bytes, [&](VehicleRow&& row) { table.insertNew(std::move(row)); });
}

void SaveCurrentTable(const VehicleTable& table, const std::filesystem::path& dataFolder) {
    WriteFileAtomically(AktualnePath(dataFolder), AktualneText(table));
}

bool LoadCurrentTable(TableLock& lock, VehicleTable& table, const std::filesystem::path& dataFolder,
                      std::chrono::milliseconds pause, int attempts) {
    for (int waits = 0; lock.isLocked(); ++waits) {
        if (waits == attempts) return false;
        std::this_thread::sleep_for(pause);
    }
    const TableLock::Hold held = lock.tryHold();
    if (!held) return false;
    ReadAktualneText(ReadWholeFile(AktualnePath(dataFolder)), table);
    return true;
}
