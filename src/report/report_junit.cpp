#include "report/report_writers.h"

std::string ReportJUnit(const RunReport&) {
    return {};
}
