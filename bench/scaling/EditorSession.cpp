/*
 * Reads a log line's value: its seventh word, else 1 for ",T" and 0 otherwise.
 */
#include "EditorSession.h"

namespace tessarune::bench
{
double loggedValueOf (const testbench::StationLog::Line& line)
{
    if (line.words.size() > 6)
        return line.words[6].unquoted().getDoubleValue();

    return line.words[5] == ",T" ? 1.0 : 0.0;
}
} // namespace tessarune::bench
