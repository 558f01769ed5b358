#pragma once

#include <nlohmann/json.hpp>

#include <QList>

// What a run of the command line printed with --json, read the same way whether it ran on a
// host of a private network (lab::LabHost) or on loopback (test::CliProcess): both keep the
// events in order and find the first that matches.
namespace quorvel::test {

using Json = nlohmann::ordered_json;

template <class Program>
bool hasEvent(const Program &program, const char *name)
{
    return program.find([name](const Json &e) { return e["event"] == name; }).has_value();
}

// Every event called name, in the order printed.
template <class Program>
QList<Json> eventsNamed(const Program &program, const char *name)
{
    QList<Json> found;
    for (const Json &event : program.events()) {
        if (event["event"] == name)
            found.append(event);
    }
    return found;
}

// The "file" event of the file called name, or an empty object.
template <class Program>
Json fileEvent(const Program &program, const char *name)
{
    return program.find([name](const Json &e) { return e["event"] == "file" && e["name"] == name; })
        .value_or(Json::object());
}

} // namespace quorvel::test
