// What one child start costs: a short program run to its end, one after another, with the app's
// memory as it is and with a ballast that makes this process the size of a busy app (a start copies
// the process's page tables). Run by hand:  childstart_bench [runs=300] [ballast megabytes=300]
#include "ChildProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

double millisecondsPerStart(int runs)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < runs; ++i) {
        if (!ChildProcess::runBlocking({.program = QStringLiteral("/bin/true")}).succeeded()) {
            std::fprintf(stderr, "a run failed\n");
            return -1;
        }
    }
    return double(clock.nsecsElapsed()) / 1e6 / runs;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 300;
    const int ballast = argc > 2 ? std::atoi(argv[2]) : 300;
    millisecondsPerStart(20); // warm-up
    std::printf("bare process:      %.3f ms per start\n", millisecondsPerStart(runs));
    std::vector<char> memory(size_t(ballast) * 1024 * 1024);
    std::memset(memory.data(), 1, memory.size());
    std::printf("with %4d MB used: %.3f ms per start\n", ballast, millisecondsPerStart(runs));
    return memory[memory.size() / 2] == 1 ? 0 : 1;
}
