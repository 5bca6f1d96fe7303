#include "RowRemoval.h"

#include "Logs.h"

asio::awaitable<RowRemoval> RemoveVehicleRow(ServerContext& context, std::string name) {
    RowRemoval result;
    std::uint64_t change = 0;
    {
        const TableLock::Hold held = co_await context.lock.hold();
        try {
            if (context.active.active(name)) {
                result.outcome = RowRemoval::Outcome::Active;
            } else if (context.table.erase(name)) {
                result.outcome = RowRemoval::Outcome::Removed;
                context.downloads.clear(name); // a vehicle that comes back starts without its old outcome
                // A vehicle that comes back is a new one: bound to the device it then reports from.
                if (context.bindingsOn && context.bindings.forget(name)) context.waitingNews = true;
                context.grid.changed();
                change = context.saver.changed();
            }
        } catch (const std::exception& e) {
            result = {RowRemoval::Outcome::SaveFailed, e.what()};
        }
    }
    if (result.outcome != RowRemoval::Outcome::Removed) co_return result;
    context.logs.append(LogFiles::Log, name + " usuniety z tabeli przez operatora");
    try {
        co_await context.saver.saved(change);
    } catch (const std::exception& e) {
        result = {RowRemoval::Outcome::SaveFailed, e.what()};
    }
    co_return result;
}
