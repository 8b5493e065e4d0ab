/*
 * Writes the station's log and renders OSC messages as text for it. EventLog writes to a FILE
 * pointer that starts as stdout and is replaced by openFile, closing only files it opened itself.
 * write stamps each line with local wall time to the millisecond and steady-clock seconds since
 * construction, then flushes. describeMessage and quote are static and produce the text the lines
 * carry: the address, the type tags and each argument formatted according to its tag.
 */
#include "EventLog.h"

#include "LoArgument.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>

namespace tessarune::stationsim
{
namespace
{

template <typename... Values>
std::string format (const char* pattern, Values... values)
{
    // Output longer than 63 characters is cut off by snprintf; a result of 0 or below gives "".
    char buffer[64];
    const int length = std::snprintf (buffer, sizeof (buffer), pattern, values...);
    return length > 0 ? std::string (buffer) : std::string();
}

std::string describeArgument (char type, const lo_arg* argument)
{
    // Each argument is formatted by its type tag. Floats use 9 significant digits and doubles 17,
    // enough for the text to read back to the same value.
    switch (type)
    {
        case LO_INT32:     return format ("%" PRId32, readArgument<int32_t> (argument));
        case LO_INT64:     return format ("%" PRId64, readArgument<int64_t> (argument));
        case LO_FLOAT:     return format ("%.9g", static_cast<double> (readArgument<float> (argument)));
        case LO_DOUBLE:    return format ("%.17g", readArgument<double> (argument));
        case LO_STRING:
        case LO_SYMBOL:    return EventLog::quote (stringArgument (argument));
        case LO_CHAR:      return format ("char:%u", static_cast<unsigned> (readArgument<unsigned char> (argument)));
        case LO_MIDI:
        {
            // MIDI arguments are four raw bytes, printed as eight hex digits.
            const auto* const midi = reinterpret_cast<const unsigned char*> (argument);
            return format ("midi:%02x%02x%02x%02x", midi[0], midi[1], midi[2], midi[3]);
        }
        case LO_TIMETAG:
        {
            const auto time = readArgument<lo_timetag> (argument);
            // A time tag is shown as its seconds and fraction fields in hex.
            return format ("time:%08" PRIx32 ".%08" PRIx32, time.sec, time.frac);
        }
        // Blobs show only their data size, not their bytes.
        case LO_BLOB:      return format ("blob:%" PRIu32, lo_blob_datasize (const_cast<lo_arg*> (argument)));
        case LO_TRUE:      return "true";
        case LO_FALSE:     return "false";
        case LO_NIL:       return "nil";
        case LO_INFINITUM: return "inf";
        default:           return "?";
    }
}

} // namespace

//==============================================================================
EventLog::EventLog() : start (std::chrono::steady_clock::now()) {}

EventLog::~EventLog()
{
    // stdout is never closed; only a file opened by openFile is.
    if (ownsFile)
        std::fclose (out);
}

bool EventLog::openFile (const std::string& path, std::string& error)
{
    // The new file is opened before the old one is closed, so a failing path leaves the previous
    // output in use.
    auto* const file = std::fopen (path.c_str(), "w");

    if (file == nullptr)
    {
        error = "cannot write the log file " + path + ": " + std::strerror (errno);
        return false;
    }

    if (ownsFile)
        std::fclose (out);

    out = file;
    ownsFile = true;
    return true;
}

double EventLog::secondsSinceStart() const
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

void EventLog::write (const std::string& text)
{
    timespec now {};
    clock_gettime (CLOCK_REALTIME, &now);

    tm local {};
    localtime_r (&now.tv_sec, &local);

    char wallClock[32];
    std::strftime (wallClock, sizeof (wallClock), "%Y-%m-%dT%H:%M:%S", &local);

    // Milliseconds come from tv_nsec, so 123456789 ns prints as ".123"; the second stamp prints
    // like "+12.345s".
    std::fprintf (out, "%s.%03ld +%.3fs %s\n", wallClock, now.tv_nsec / 1000000L, secondsSinceStart(), text.c_str());
    std::fflush (out);
}

std::string EventLog::describeMessage (const char* path, lo_message message)
{
    const char* const types = lo_message_get_types (message);
    const int count = lo_message_get_argc (message);
    lo_arg** const arguments = lo_message_get_argv (message);

    // A null path shows as "?"; the result reads like "/gain ,f 0.5".
    std::string text = path != nullptr ? path : "?";
    text += " ,";

    if (types != nullptr)
        text += types;

    // If the tags or the argument array are missing, only the address and tags are written.
    for (int i = 0; i < count && types != nullptr && arguments != nullptr; ++i)
        text += " " + describeArgument (types[i], arguments[i]);

    return text;
}

std::string EventLog::quote (const std::string& text)
{
    std::string quoted = "\"";

    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char> (c);

        // Other control bytes and 0x7f become \xNN, so byte 1 gives \x01; bytes from 0x80 up pass
        // through unchanged, which keeps UTF-8 readable.
        if (c == '"' || c == '\\')
            quoted += std::string ("\\") + c;
        else if (c == '\n')
            quoted += "\\n";
        else if (c == '\t')
            quoted += "\\t";
        else if (byte < 0x20 || byte == 0x7f)
            quoted += format ("\\x%02x", static_cast<unsigned> (byte));
        else
            quoted += c;
    }

    return quoted + "\"";
}

} // namespace tessarune::stationsim
