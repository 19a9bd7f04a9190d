// A parameterised test over OutputCase tables: each case runs once with
// standard output on a file and once on a terminal.
#ifndef QJLOG_TEST_OUTPUT_TABLE_H
#define QJLOG_TEST_OUTPUT_TABLE_H

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/capture.h"

namespace qjtest {

class OutputTable : public testing::TestWithParam<OutputCase> {};

inline void PrintTo(const OutputCase &c, std::ostream *os) { *os << c.name; }

inline std::string output_case_name(const testing::TestParamInfo<OutputCase> &info)
{
    return test_name(info.param.name);
}

} // namespace qjtest

#endif
