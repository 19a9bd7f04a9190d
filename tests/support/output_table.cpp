/*
 * Checks each table case on a file and on a terminal, comparing texts that visible() converted.
 */
#include "support/output_table.h"

namespace qjtest {

TEST_P(OutputTable, Redirected)
{
    EXPECT_EQ(visible(capture_file(GetParam().call)), visible(GetParam().file));
}

TEST_P(OutputTable, OnTerminal)
{
    EXPECT_EQ(visible(capture_tty(GetParam().call)), visible(GetParam().terminal));
}

} // namespace qjtest
