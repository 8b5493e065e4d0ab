#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessarune::stationsim
{

//==============================================================================
/** One typed OSC argument of a scripted message. */
struct Argument
{
    enum class Type
    {
        float32,
        int32,
        string
    };

    Type type = Type::float32;
    float floatValue = 0.0f;
    std::int32_t intValue = 0;
    std::string stringValue;
};

/** One entry of the station's target list. */
struct Target
{
    std::string name;
    std::string oscPrefix;
};

/** Something the station does on request: from the script, from stdin, or at start. */
struct Action
{
    enum class Kind
    {
        value,
        touch,
        targets,
        silent,
        resume,
        quit,
        note
    };

    Kind kind = Kind::note;
    std::string pluginName;          // empty: every linked plug-in
    std::string address;             // value, touch
    std::vector<Argument> arguments; // value; touch carries its one float32 here
    std::vector<Target> targets;     // targets
    std::string text;                // note
    std::string line;                // the line as written, for the log
};

/** When an action is due. */
struct TimedAction
{
    enum class Base
    {
        now,       // as soon as it is read
        start,     // seconds after the station started
        firstLink  // seconds after the first plug-in was linked
    };

    Base base = Base::now;
    double seconds = 0.0;
    Action action;
};

/** The outcome of reading one line of the script language. */
struct ParsedLine
{
    enum class Status
    {
        blank,
        action,
        error
    };

    Status status = Status::blank;
    TimedAction timed;
    std::string error;
};

//==============================================================================
/** Reads one line of the script language; blank lines and # comments give Status::blank. */
ParsedLine parseLine (const std::string& line);

/** Reads "name=prefix,name=prefix"; returns false and fills error if an item lacks its "=". */
bool parseTargetList (const std::string& text, std::vector<Target>& targets, std::string& error);

/** Returns the list in the form that parseTargetList reads. */
std::string describeTargetList (const std::vector<Target>& targets);

} // namespace tessarune::stationsim
