#include "report/report_writers.h"

std::string ReportHtml(const RunReport&) {
    return {};
}
