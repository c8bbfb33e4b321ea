#include "report/report_time.h"

ReportTime ReportTimeOf(const SYSTEMTIME& timestamp) {
    ReportTime t{OleDate::FromSystemTime(timestamp), timestamp.wMilliseconds};
    if (t.milliseconds == kMaxReportMilliseconds) {
        t.milliseconds = 0;
        t.utc = t.utc + OleDateSpan::OneSecond();
    }
    return t;
}
