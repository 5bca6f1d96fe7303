#include "DeviceTrust.h"

#include "Cp1250.h"
#include "FileIo.h"
#include "FleetRules.h"
#include "Logs.h"
#include "RunOnPool.h"
#include "ServerSettings.h"

#include <algorithm>

namespace {
namespace device_trust {

std::string joined(const std::vector<std::string>& names, std::size_t most) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < most; ++i)
        out += (i ? ", " : "") + Utf8FromCp1250(names[i]);
    if (names.size() > most) out += ", …";
    return out;
}

} // namespace device_trust
} // namespace

using namespace device_trust;

CommandAnswer DecisionAnswer(const DeviceDecision& decision, const DeviceBindings::Decision& outcome) {
    using Outcome = DeviceBindings::Decision::Outcome;
    const std::string vehicle = Utf8FromCp1250(decision.vehicle);
    const bool accept = decision.kind == DeviceDecision::Kind::Accept;
    switch (outcome.outcome) {
    case Outcome::Done:
        if (accept)
            return {0, "Zatwierdzono urządzenie " + outcome.device + " dla pojazdu " + vehicle +
                           ": jego następny raport zostanie zapisany."};
        return {0, "Odrzucono urządzenie " + joined(outcome.candidates, 20) + " pojazdu " + vehicle +
                       ": jego raporty nie będą zapisywane."};
    case Outcome::Ambiguous:
        return {1, "Dla pojazdu " + vehicle + " czeka kilka urządzeń: " + joined(outcome.candidates, 20) +
                       ". Podaj numer urządzenia."};
    case Outcome::BadDevice:
        return {
            1,
            "„" + Utf8FromCp1250(decision.device) +
                "” nie jest numerem urządzenia (potrzebne 16 cyfr szesnastkowych, jak w kolumnie Licencja)."};
    case Outcome::NotWaiting:
        break;
    }
    if (!decision.device.empty())
        return {1, "Urządzenie " + DeviceNumberText(decision.device) + " pojazdu " + vehicle +
                       " nie czeka na zatwierdzenie."};
    return {1, "Pojazd " + vehicle + " nie czeka na zatwierdzenie urządzenia."};
}

CommandAnswer Decide(DeviceBindings& bindings, const DeviceDecision& decision, const DateTime& now) {
    const DeviceBindings::Decision outcome = decision.kind == DeviceDecision::Kind::Accept
                                                 ? bindings.accept(decision.vehicle, decision.device, now)
                                                 : bindings.refuse(decision.vehicle, decision.device, now);
    return DecisionAnswer(decision, outcome);
}

asio::awaitable<CommandAnswer> DecideDevice(ServerContext& context, DeviceDecision decision) {
    if (!context.bindingsOn)
        co_return CommandAnswer{1, "Powiązanie pojazdów z urządzeniami jest wyłączone (serwer.ini: "
                                   "PowiazanieUrzadzen=0)."};
    CommandAnswer answer;
    {
        const TableLock::Hold held = co_await context.lock.hold();
        answer = Decide(context.bindings, decision, context.clock.now());
        context.waitingNews = true;
    }
    if (answer.status == 0) {
        const bool accept = decision.kind == DeviceDecision::Kind::Accept;
        context.logs.append(LogFiles::Log,
                            decision.vehicle +
                                (accept ? " urzadzenie zatwierdzone" : " urzadzenie odrzucone") +
                                " przez operatora: " + ToCp1250(QString::fromStdString(answer.text)));
        try {
            co_await SaveBindingsIfChanged(context);
        } catch (const std::exception& e) {
            answer = {1, answer.text + " Nie zapisano jednak pliku " +
                             DeviceBindingsPath(context.dataFolder).string() + ": " + e.what()};
        }
    }
    TellWaitingDevices(context);
    co_return answer;
}

std::vector<std::string> SilentVehicles(const VehicleTable& table, const DateTime& now, int days) {
    std::vector<std::string> names;
    for (const VehicleRow& row : table.rows())
        if (NotReportedForDays(row, now, days)) names.push_back(row.NAZWA);
    return names;
}

asio::awaitable<SilentRemoval> RemoveSilentVehicles(ServerContext& context, int days) {
    SilentRemoval removal;
    removal.days = days;
    std::uint64_t change = 0;
    {
        const TableLock::Hold held = co_await context.lock.hold();
        const DateTime now = context.clock.now();
        // One pass over the table, however many go.
        context.table.eraseIf([&](const VehicleRow& row) {
            if (!NotReportedForDays(row, now, days)) return false;
            if (context.active.active(row.NAZWA)) {
                ++removal.connected;
                return false;
            }
            removal.removed.push_back(row.NAZWA);
            return true;
        });
        for (const std::string& name : removal.removed) {
            context.downloads.clear(name);
            if (context.bindingsOn && context.bindings.forget(name)) context.waitingNews = true;
        }
        if (!removal.removed.empty()) {
            context.grid.changed();
            change = context.saver.changed();
        }
    }
    if (removal.removed.empty()) co_return removal;
    for (const std::string& name : removal.removed)
        context.logs.append(LogFiles::Log, name +
                                               " usuniety z tabeli przez operatora (bez raportu od ponad " +
                                               std::to_string(days) + " dni)");
    try {
        co_await context.saver.saved(change);
        co_await SaveBindingsIfChanged(context);
    } catch (const std::exception& e) {
        removal.error = e.what();
    }
    TellWaitingDevices(context);
    co_return removal;
}

CommandAnswer SilentRemovalAnswer(const SilentRemoval& removal) {
    const std::string days = std::to_string(removal.days);
    CommandAnswer answer{0, {}};
    if (removal.removed.empty())
        answer.text = "Brak pojazdów bez raportu od ponad " + days + " dni do usunięcia.";
    else
        answer.text = "Usunięto z tabeli pojazdów bez raportu od ponad " + days +
                      " dni: " + std::to_string(removal.removed.size()) + " (" + joined(removal.removed, 20) +
                      ").";
    if (removal.connected)
        answer.text += " Pominięto połączone w tej chwili: " + std::to_string(removal.connected) + ".";
    if (!removal.error.empty()) {
        answer.status = 1;
        answer.text += " Zapis nie powiódł się: " + removal.error;
    }
    return answer;
}

std::optional<int> RemovalDays(const std::string& text) {
    const std::optional<int> days = WholeNumber(text);
    if (!days || *days < 1 || *days > 36500) return std::nullopt;
    return days;
}

asio::awaitable<void> SaveBindingsIfChanged(ServerContext& context) {
    if (!context.bindingsOn) co_return;
    std::string text;
    std::uint64_t covered = 0;
    {
        const TableLock::Hold held = co_await context.lock.hold();
        covered = context.bindings.changes();
        if (covered <= context.bindingsSavedThrough) co_return;
        text = context.bindings.text();
    }
    // The sessions' thread goes on meanwhile; saves of one thread are written in the order asked.
    co_await RunOnPool(context.saveThread,
                       [&] { WriteFileAtomically(DeviceBindingsPath(context.dataFolder), text); });
    context.bindingsSavedThrough = std::max(context.bindingsSavedThrough, covered);
}

void TellWaitingDevices(ServerContext& context) {
    if (!context.waitingNews || !context.observer) return;
    const TableLock::Hold held = context.lock.tryHold();
    if (!held) return; // the next round tells it
    context.waitingNews = false;
    context.observer->devicesWaitingChanged(
        std::make_shared<const std::vector<WaitingDevice>>(context.bindings.waiting()));
}

asio::awaitable<void> RunServerCommands(ServerContext& context) {
    for (ServerCommand& c : TakeCommands(context.dataFolder)) {
        CommandAnswer answer{1, "Nieznane polecenie „" + c.kind + "”."};
        if ((c.kind == "zatwierdz" || c.kind == "odrzuc") && !c.args.empty() && c.args.size() <= 2) {
            DeviceDecision d{c.kind == "zatwierdz" ? DeviceDecision::Kind::Accept
                                                   : DeviceDecision::Kind::Refuse,
                             c.args[0], c.args.size() > 1 ? c.args[1] : std::string()};
            answer = co_await DecideDevice(context, std::move(d));
        } else if (c.kind == "usun-bez-raportu" && c.args.size() == 1) {
            if (const auto days = RemovalDays(c.args[0]))
                answer = SilentRemovalAnswer(co_await RemoveSilentVehicles(context, *days));
            else
                answer = {1, "Liczba dni „" + c.args[0] + "” musi być liczbą całkowitą od 1 do 36500."};
        }
        WriteCommandAnswer(context.dataFolder, c.id, answer);
    }
}
