/*
 * Names a run's result and counts its passed steps, working from the record alone.
 */
#include "report/run_report.h"

std::string_view RunResultText(RunResult result) {
    switch (result) {
    case RunResult::Passed:
        return "PASSED";
    case RunResult::Failed:
        return "FAILED";
    case RunResult::Aborted:
        return "ABORTED";
    }
    // Reached only by a value outside the enum.
    return "ABORTED";
}

int PassedSteps(const RunReport& report) {
    int passed = 0;
    for (const StepOutcome& step : report.steps)
        passed += step.passed ? 1 : 0;
    return passed;
}
