/*
 * Builds the benchmark's list of entries once and renders entries and needs as JSON text by plain
 * string appending. Routines and peers are flattened into one Entry shape, so later code need not
 * tell them apart. Both JSON writers take the CPU check as a function, so the output depends only
 * on their arguments. Text values pass through jsonString, while numbers, booleans and null are
 * appended bare.
 */
#include "entries.h"

#include "routines.h"

#include <cstdio>
#include <string>

namespace bench {

const std::vector<Entry>& allEntries()
{
    // Built on the first call and kept until exit, so returned references stay valid and each
    // peer's loop shape is the one read at that time.
    static const std::vector<Entry> list = [] {
        std::vector<Entry> entries;
        for (const Routine& routine : allRoutines()) {
            const peers::Needs needs = routine.needsPopcnt ? peers::Needs::popcnt : peers::Needs::baseline;
            entries.push_back({routine.name, Kind::routine, "", needs, true, routine.fn, std::nullopt});
        }
        for (const peers::Peer& peer : peers::allPeers()) {
            entries.push_back(
                {peer.name, Kind::peer, peer.title, peer.needs, peer.counts, peer.fn, peers::loopThisRun(peer)});
        }
        return entries;
    }();
    return list;
}

const char* kindName(Kind kind)
{
    return kind == Kind::routine ? "routine" : "peer";
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, byte 0xC3 would be -61 and pass the test below 0x20, so UTF-8 text
        // would be escaped as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string entriesJson(const std::vector<Entry>& entries, bool (*runs)(peers::Needs))
{
    std::string out = "[";
    for (const Entry& entry : entries) {
        // A length of 1 means only the bracket is there, so the first object gets no comma.
        if (out.size() > 1) {
            out += ", ";
        }
        out += "{\"name\": " + jsonString(entry.name);
        out += ", \"kind\": " + jsonString(kindName(entry.kind));
        out += ", \"title\": " + jsonString(entry.title);
        out += ", \"needs\": " + jsonString(peers::needsName(entry.needs));
        out += std::string(", \"counts\": ") + (entry.counts ? "true" : "false");
        out += std::string(", \"runs\": ") + (runs(entry.needs) ? "true" : "false");
        if (entry.loop) {
            out += ", \"loop\": {\"vector_bytes\": " + std::to_string(entry.loop->vectorBytes);
            out += ", \"vectors_per_block\": " + std::to_string(entry.loop->vectorsPerBlock);
            out +=
                ", \"vector_instructions_per_block\": " + std::to_string(entry.loop->vectorInstructionsPerBlock) + "}";
        }
        out += "}";
    }
    return out + "]";
}

namespace {
std::string jsonList(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (const std::string& item : items) {
        out += (out.size() > 1 ? ", " : "") + jsonString(item);
    }
    return out + "]";
}

// Tests the pointer first, because making a std::string from a null pointer is undefined; an empty
// string still gives "", not null.
std::string jsonStringOrNull(const char* text)
{
    return text != nullptr ? jsonString(text) : "null";
}
} // namespace

std::string needsJson(const std::vector<peers::Need>& needs, bool (*runs)(peers::Needs))
{
    std::string out = "[";
    for (const peers::Need& need : needs) {
        if (out.size() > 1) {
            out += ", ";
        }
        out += "{\"name\": " + jsonString(need.name);
        out += ", \"level\": " + jsonStringOrNull(need.level);
        out += ", \"builds_on\": " + jsonStringOrNull(need.buildsOn);
        out += ", \"skip\": " + jsonString(need.skip);
        out += ", \"cpuinfo_flags\": " + jsonList(need.cpuinfoFlags);
        out += ", \"instructions\": " + jsonList(need.instructions);
        out += std::string(", \"runs\": ") + (runs(need.needs) ? "true" : "false") + "}";
    }
    return out + "]";
}

} // namespace bench
