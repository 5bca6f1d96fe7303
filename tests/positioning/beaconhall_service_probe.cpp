// The service as Beaconhall runs it, with one test hook: SIGUSR1 holds the sessions' thread for two
// seconds, as a stuck server would hold it.
#include "BeaconhallServer.h"
#include "BeaconhallService.h"

#include <QCoreApplication>

#include <asio/post.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ServiceHooks hooks;
    hooks.onUser1 = [](BeaconhallServer& server) {
        asio::post(server.sessionsThread().context(), [] { std::this_thread::sleep_for(std::chrono::seconds(2)); });
    };
    return RunBeaconhallService(std::vector<std::string>(argv + 1, argv + argc), std::filesystem::current_path(),
                                hooks);
}
