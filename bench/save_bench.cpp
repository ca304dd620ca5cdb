// Times the history update after a successful send, with a history of the size given:
//   save_bench NAMES [ROUNDS]
// Prints the median time of one update in milliseconds. Runs on the offscreen platform.
#include "BenchSupport.h"
#include "frm_Main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int names = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 25;

    QTemporaryDir dir;
    QFile ini(dir.filePath("Velumo.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write("[Settings]\nAlwaysOnTop=0\n[Computers]\n");
    for (int i = 0; i < names; ++i)
        ini.write(QStringLiteral("Computer%1=workstation-%1.example.lan\n").arg(i).toUtf8());
    ini.close();

    TfrmMain form(dir.path());
    form.Create();
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        // Each round sends to a name from the middle of the history, so the file really changes.
        form.edtComputer->SetText(
            QStringLiteral("workstation-%1.example.lan").arg(names / 2 + round));
        QElapsedTimer timer;
        timer.start();
        form.SaveComputers();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("save with %d names: %.2f ms\n", names, bench::Median(times));
    return 0;
}
