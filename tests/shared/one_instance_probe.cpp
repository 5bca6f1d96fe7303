// Holds the single-instance guard like the programs do. Prints "first" and waits until standard
// input closes when it is the first copy; ends at once with code 3 as a later copy.
#include "OneInstance.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QObject owner;
    owner.setObjectName("frmProbe");
    TOneInstance guard(&owner);
    guard.check("Probe");
    if (guard.endRequested()) return 3;
    std::cout << "first" << std::endl;
    while (std::getchar() != EOF) {
    }
    return 0;
}
