// The benchmark program: the application object lives for the whole run, on the offscreen
// platform unless another is asked for, so that forms and views can be measured beside the
// engine.
#include "BenchSupport.h"
#include "Forms.h"

#include <QtGlobal>
#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    if (bench::PostingChild(argc, argv)) return 0;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* app = new TApplication(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete app;
    return 0;
}
