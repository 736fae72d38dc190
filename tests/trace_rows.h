// Every row of a trace file as shmwatch writes it, the header left out.
#ifndef TRACE_ROWS_H
#define TRACE_ROWS_H

#include "harness.h"
#include "trace.h"

#include <string>
#include <vector>

inline std::vector<evenement_trace> trace_rows(const std::string &path)
{
    std::vector<evenement_trace> rows;
    for (const std::string &line : harness::split_lines(harness::read_file(path))) {
        evenement_trace e = {};
        if (trace_lire(line.c_str(), &e))
            rows.push_back(e);
    }
    return rows;
}

#endif
